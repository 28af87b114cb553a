#!/bin/bash
# mkpatch for patch authors, with the real patch program: a patch made from two versions of a game
# and proven by --check; a table of release pairs, each built and proven; a table of games each
# patch is run on (the old release, mods of what it changes and of what it leaves alone, a stream
# damaged after the build); --check failing, with each difference named, on a patch that does not
# make the new release and on a patch program that fails; the same end to end with flare-game's
# tree as the old game. Under wine in a wine prefix of its own: the patch program must see no
# registry entry for the game (another test sets one), and its wineserver is ended at the end.
# Usage: mkpatch_program.sh MKPATCH PATCHER KWV KWVPACK MANIFEST_OF_BEFORE [RUNNER]
set -u
mkpatch=$1 patcher=$2 kwv=$3 kwvpack=$4 manifest_of_before=$5
runner=${6:-}
name=mkpatch_program
source "$(dirname "$0")/check.sh"
run() { $runner "$@"; }
skip_unless_program_fits "$patcher"
if [ -n "$wine" ]; then
    export WINEPREFIX=$here/wineprefix
    trap '"$runner" --stop; rm -rf "$WINEPREFIX"' EXIT  # the prefix is large
    "$runner" --boot || exit 1
fi
unset PATCH_REGISTRY

pack() {  # pack ARCHIVE FOLDER [SWITCH]: the folder's files as the archive's entries
    run "$kwvpack" -q ${3:-} "$1" "$2/" >/dev/null || echo "pack $1 failed"
}
mkpatch() {  # mkpatch ARGUMENTS...: status, standard output and error in out.txt and err.txt
    run "$mkpatch" "$@" >"$here/out.txt" 2>"$here/err.txt"; status=$?
    sed -i 's/\r$//' "$here/out.txt" "$here/err.txt"
}

# noise PREFIX: 12,400 bytes that deflate shrinks little, in 400 lines: "PREFIX 0001 ", 20 letters.
noise() {
    awk -v prefix="$1" 'BEGIN { srand(7); for (i = 1; i <= 400; i++) { s = ""
        for (j = 0; j < 20; j++) s = s sprintf("%c", 97 + int(rand() * 26))
        printf "%s %04d %s\n", prefix, i, s } }'
}
crc32() { gzip -c <"$1" | tail -c8 | od -An -tx4 -N4 | tr -d ' '; }  # a file's CRC-32, in hex
u32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }  # u32 FILE POSITION: little-endian
# A patch program's parts, as src/patchfile/patch_layout.h lays them out: the image to the payload
# offset, the payload to the end of its third table, then the manifest's stream, zero bytes that end
# its footer on a multiple of 8, and its 20-byte footer, which ends the file.
payload_end() {  # payload_end PATCH: where its payload's third table ends
    local end=$((1114112 + 8 + $(u32 "$1" $((1114112 + 4))))) table
    for table in 1 2 3; do end=$((end + 12 + $(u32 "$1" $end))); done
    echo $end
}
stream_size() { u32 "$1" $(($(stat -c %s "$1") - 12)); }  # stream_size PATCH: as its footer says
manifest_stream() {  # manifest_stream PATCH: the manifest's stream
    tail -c +$(($(payload_end "$1") + 1)) "$1" | head -c "$(stream_size "$1")"
}
with_payload() {  # with_payload PATCH PAYLOAD: PATCH's image and manifest around another payload
    local manifest_end=$((1114112 + $(stat -c %s "$2") + $(stream_size "$1") + 20))
    head -c 1114112 "$1" && cat "$2" && manifest_stream "$1"
    head -c $(((8 - manifest_end % 8) % 8)) /dev/zero && tail -c 20 "$1"
}
# made_before PATCH OUT: PATCH as a patch made before held it, its manifest the padding's last
# bytes (format 3, no zero bytes before its footer) and nothing after the payload; with
# --after-third first, as the first patches with the manifest after the payload held it.
made_before() {
    local place=--padding
    [ "$1" != --after-third ] || { place=$1; shift; }
    run "$manifest_of_before" "$place" "$1" "$2" || echo "manifest_of_before failed"
    chmod +x "$2"
}

# Two versions of a small game: loose files, the language archive, the two merged archives; a
# large file and a large entry deep in a folder, where a few bytes changed make a small delta.
mkdir -p content/menu/ui content/game/maps/deep old/data
printf 'menu layout v1' >content/menu/layout.txt
printf 'button v1' >content/menu/ui/button.txt
printf 'units v1' >content/game/units.txt
printf 'start map' >content/game/maps/start.map
noise line >content/game/maps/deep/log.txt
printf 'english' >content/lng.txt
run "$kwvpack" -q old/lng.kwv content/lng.txt >/dev/null
pack old/menu_common.kwv content/menu
pack old/game_common.kwv content/game
printf 'game 1.0' >old/version.txt
noise cell >old/data/terrain.dat
mkdir -p old/maps && printf 'campaign' >old/maps/campaign.txt
printf 'summer' >old/data/Été.txt  # a name beyond ASCII, which Windows folds as it folds ASCII
cp -r old new && cp -r content content2
printf 'game 1.1' >new/version.txt
mkdir -p new/maps/campaign && printf 'act two' >new/maps/campaign/act2.txt
printf 'menu layout v2' >content2/menu/layout.txt && printf 'credits' >content2/menu/credits.txt
printf 'units v2' >content2/game/units.txt
pack new/menu_common.kwv content2/menu -m0  # other switches: the archives compare by entries
pack new/game_common.kwv content2/game -b100

mkdir -p out
mkpatch --check --from old --to new out/qvrt_uk_patch1.exe
check "from/to --check: status 0" [ "$status" -eq 0 ]
check "from/to --check: the plan" grep -qx 'whole   menu_common.kwv\\credits.txt ([0-9]* bytes for 7)' out.txt
check "from/to --check: passed" [ "$(tail -1 out.txt)" = "check: passed; the patched copy of old matches new" ]
check "from/to --check: old game untouched" [ "$(cat old/version.txt)" = "game 1.0" ]
run "$kwv" list out/qvrt_uk_patch1.exe >list.txt
payload_layout() {  # payload_layout LISTING: the payload's entry names, sorted, on one line
    sed 's/\r$//' "$1" | sed -n '/  name$/,$p' | sed 's/.*  //; 1d; $d' | sort | tr '\n' ' '
}
check "from/to: the payload's layout" [ "$(payload_layout list.txt)" = '__qvrt_uk_patch1.dlt ' ]
check "from/to: the manifest" grep -qx 'out/qvrt_uk_patch1.exe: manifest "old to new": 1 file and 2 entries replaced, 1 file and 1 entry added, 0 entries removed, 0 removed files kept, 0 items rebuilt from deltas' <(sed 's/\r$//' list.txt)
check "from/to: an item the stream carries whole" grep -qx 'out/qvrt_uk_patch1.exe: whole menu_common.kwv\\credits.txt: [0-9]* bytes for 7' <(sed 's/\r$//' list.txt)
run "$kwv" list --json out/qvrt_uk_patch1.exe | sed 's/\r$//' >list.json
check "from/to: the manifest in JSON" grep -q '^{"archive": "out/qvrt_uk_patch1.exe", "offset": 1114112, "signed": [a-z]*, "signer": null, "signature_problem": null, "manifest": {"label": "old to new", "items": \[$' list.json
check "from/to: a file in the manifest" grep -qx "  {\"path\": \"version.txt\", \"entry\": null, \"old\": {\"size\": 8, \"crc32\": $((0x$(printf 'game 1.0' | gzip -c | tail -c8 | od -An -tx4 -N4 | tr -d ' ')))}, \"new\": {\"size\": 8, \"crc32\": $((0x$(printf 'game 1.1' | gzip -c | tail -c8 | od -An -tx4 -N4 | tr -d ' ')))}}" list.json
check "from/to: an entry in the manifest" grep -q '^  {"path": "game_common.kwv", "entry": "units.txt", "old": {"size": 8, ' list.json
check "from/to: the stream in the manifest, drawing on no old content, files first" grep -q '"deltas": {"size": [0-9]*, "sources": \[\], "targets": \[{"item": 1, "delta_size": [0-9]*, "draws_on": \[\]}, ' list.json
# The manifest follows the payload and ends the file. A patch made before, its manifest in the
# padding, still lists, checks and runs (in the table of games below); damage after the payload is
# named, never taken for no manifest.
check "from/to: the manifest ends the file" [ "$(tail -c 20 out/qvrt_uk_patch1.exe | head -c 8)" = KWVMNF05 ]
mkdir -p made-before appended cut-short both-places
made_before out/qvrt_uk_patch1.exe made-before/qvrt_uk_patch1.exe
{ cat out/qvrt_uk_patch1.exe; printf 'tail'; } >appended/qvrt_uk_patch1.exe
head -c -30 out/qvrt_uk_patch1.exe >cut-short/qvrt_uk_patch1.exe
{ cat made-before/qvrt_uk_patch1.exe; tail -c +$(($(payload_end out/qvrt_uk_patch1.exe) + 1)) out/qvrt_uk_patch1.exe; } >both-places/qvrt_uk_patch1.exe
chmod +x made-before/qvrt_uk_patch1.exe appended/qvrt_uk_patch1.exe both-places/qvrt_uk_patch1.exe
check "made before: the payload ends the file" [ "$(stat -c %s made-before/qvrt_uk_patch1.exe)" -eq "$(payload_end out/qvrt_uk_patch1.exe)" ]
run "$kwv" list made-before/qvrt_uk_patch1.exe >list.txt; status=$?
check "made before: listed" [ "$status" -eq 0 ]
check "made before: its manifest" grep -qx 'made-before/qvrt_uk_patch1.exe: manifest "old to new": 1 file and 2 entries replaced, 1 file and 1 entry added, 0 entries removed, 0 removed files kept, 0 items rebuilt from deltas' <(sed 's/\r$//' list.txt)
check "made before: its manifest in JSON" grep -q '"manifest": {"label": "old to new", "items": \[$' <(run "$kwv" list --json made-before/qvrt_uk_patch1.exe | sed 's/\r$//')
mkpatch --check old new made-before/qvrt_uk_patch1.exe
check "made before: --check passed" [ "$status" -eq 0 -a "$(tail -1 out.txt)" = "check: passed; the patched copy of old matches new" ]
# The first patches with the manifest after the payload carried it in the third format.
mkdir -p first-after
made_before --after-third out/qvrt_uk_patch1.exe first-after/qvrt_uk_patch1.exe
check "third format after the payload: its footer" [ "$(tail -c 20 first-after/qvrt_uk_patch1.exe | head -c 8)" = KWVMNF04 ]
check "third format after the payload: its manifest" grep -qx 'first-after/qvrt_uk_patch1.exe: manifest "old to new": 1 file and 2 entries replaced, 1 file and 1 entry added, 0 entries removed, 0 removed files kept, 0 items rebuilt from deltas' <(run "$kwv" list first-after/qvrt_uk_patch1.exe | sed 's/\r$//')
mkpatch --check old new first-after/qvrt_uk_patch1.exe
check "third format after the payload: --check passed" [ "$status" -eq 0 -a "$(tail -1 out.txt)" = "check: passed; the patched copy of old matches new" ]
while IFS='|' read -r what problem; do
    run "$kwv" list $what/qvrt_uk_patch1.exe >list.txt 2>err.txt; status=$?
    check "$what: kwv list fails" [ "$status" -eq 1 ]
    check "$what: kwv list names it" grep -qF "ERROR: the manifest of $what/qvrt_uk_patch1.exe cannot be read: $problem" <(sed 's/\r$//' err.txt)
done <<'DAMAGE'
appended|4 bytes follow its footer
cut-short|it is cut short, or bytes were added to the patch: the
both-places|it lies both in the padding before the payload and after it
DAMAGE

# Release pairs. Each row describes a new release as changes to the old one (made by `release`),
# builds a patch for it with --check, and names what it expects: mkpatch's status and a line of
# its output (standard output or error; `{n}` stands for any number, `{small}` for one below 100:
# the stream's bytes for an item, which only the encoder knows). A patch that is built must pass
# its check, which runs it on a copy of old and compares the result with the new release.
located() {  # located FOLDER PATH: where an entry of a merged archive, or a file of the game, lies
    case $2 in
        menu_common.kwv/*) echo "$1.content/menu/${2#*/}" ;;
        game_common.kwv/*) echo "$1.content/game/${2#*/}" ;;
        *) echo "$1/$2" ;;
    esac
}
# release FOLDER CHANGE...: a copy of old with the changes, its archives packed again. A change is
# PATH=CONTENT (written), -PATH (removed), PATH~SED (edited by the sed command) or PATH>PATH (moved).
release() {
    local folder=$1 change to; shift
    rm -rf "$folder" "$folder.content" && mkdir -p "$(dirname "$folder")"
    cp -r old "$folder" && cp -r content "$folder.content"
    for change in "$@"; do
        case $change in
            -*) rm -r "$(located "$folder" "${change#-}")" ;;
            *'>'*)
                to=$(located "$folder" "${change#*>}")
                mkdir -p "$(dirname "$to")" && mv "$(located "$folder" "${change%%>*}")" "$to" ;;
            *'~'*) sed -i "${change#*~}" "$(located "$folder" "${change%%~*}")" ;;
            *)
                to=$(located "$folder" "${change%%=*}")
                mkdir -p "$(dirname "$to")" && printf '%s' "${change#*=}" >"$to" ;;
        esac
    done
    rm "$folder/menu_common.kwv" "$folder/game_common.kwv"
    pack "$folder/menu_common.kwv" "$folder.content/menu"
    pack "$folder/game_common.kwv" "$folder.content/game"
}
pattern() {  # pattern LINE: the row's expected line as a regular expression
    local text
    text=$(sed 's/[][\.*^$]/\\&/g' <<<"$1")
    text=${text//'{n}'/'[0-9,]*'}
    printf '%s' "${text//'{small}'/'[0-9]\{1,2\}'}"
}
while IFS='|' read -r row options expected_status expected changes; do
    [ -n "$row" ] || continue
    # shellcheck disable=SC2086  # the changes and options are words (values without blanks)
    release "releases/$row" $changes
    mkdir -p "out/$row"
    # shellcheck disable=SC2086
    mkpatch --check $options --from old --to "releases/$row" "out/$row/qvrt_uk_patch1.exe"
    check "$row: status $expected_status" [ "$status" -eq "$expected_status" ]
    check "$row: says '$expected'" grep -qx -- "$(pattern "$expected")" out.txt err.txt
    if [ "$expected_status" -eq 0 ]; then
        check "$row: passed" [ "$(tail -1 out.txt)" = "check: passed; the patched copy of old matches releases/$row" ]
    fi
done <<'ROWS'
folder-entry-changed||0|whole   menu_common.kwv\ui\button.txt ({n} bytes for 9)|menu_common.kwv/ui/button.txt=button-v2
folder-entry-added||0|whole   game_common.kwv\maps\second.map ({n} bytes for 10)|game_common.kwv/maps/second.map=second-map
folder-entry-removed||0|remove  game_common.kwv\maps\start.map|-game_common.kwv/maps/start.map
top-level-entry-removed||0|remove  menu_common.kwv\layout.txt|-menu_common.kwv/layout.txt
deep-entry-changed||0|delta   game_common.kwv\maps\deep\log.txt ({small} bytes for 12,377)|game_common.kwv/maps/deep/log.txt~s/^line.0200.*/changed/
file-changed||0|delta   data\terrain.dat ({small} bytes for 12,377)|data/terrain.dat~s/^cell.0100.*/altered/
content-moved||0|delta   menu_common.kwv\logs\log.txt ({small} bytes for 12,400)|game_common.kwv/maps/deep/log.txt>menu_common.kwv/logs/log.txt
content-moved-and-changed||0|delta   data\log.txt ({small} bytes for 12,377)|game_common.kwv/maps/deep/log.txt>data/log.txt data/log.txt~s/^line.0399.*/changed/
entry-becomes-folder||0|whole   game_common.kwv\units.txt\stats.txt ({n} bytes for 5)|-game_common.kwv/units.txt game_common.kwv/units.txt/stats.txt=stats
folder-becomes-entry||0|whole   game_common.kwv\maps ({n} bytes for 10)|-game_common.kwv/maps game_common.kwv/maps=now-a-file
one-stream-for-all||0|payload: 0 items from deltas and 4 whole (a stream of {n} bytes for 34)|menu_common.kwv/ui/button.txt=button-v2 menu_common.kwv/layout.txt=layout-v2 game_common.kwv/units.txt=units-v2 version.txt=game-1.1
file-removed||1|  deleted file maps\campaign.txt: the patch run deletes nothing|-maps/campaign.txt version.txt=game-1.1
file-kept|--keep-removed|0|keep   removed  maps\campaign.txt (8 bytes): the patch run deletes nothing|-maps/campaign.txt version.txt=game-1.1
folder-kept|--keep-removed|0|keep   removed  maps\campaign.txt (8 bytes): the patch run deletes nothing|-maps version.txt=game-1.1
case-only-rename||0|whole   Version.txt ({n} bytes for 8)|version.txt>Version.txt Version.txt=game-1.1
rename-beyond-ascii||0|manifest: "old to rename-beyond-ascii": 1 file and 0 entries replaced, 0 files and 0 entries added, 0 entries removed, 0 removed files kept, {n} items rebuilt from deltas|data/Été.txt>data/été.txt data/été.txt=summer-v2
entry-case-only-rename||0|whole   menu_common.kwv\Layout.txt ({n} bytes for 9)|menu_common.kwv/layout.txt>menu_common.kwv/Layout.txt menu_common.kwv/Layout.txt=layout-v2
new-folders-in-mixed-case||0|whole   game_common.kwv\LC_MESSAGES\de.mo ({n} bytes for 5)|doc/LC_MESSAGES/de.mo=hallo game_common.kwv/LC_MESSAGES/de.mo=hallo
twin-entries-alike||0|whole   menu_common.kwv\ui\button.txt ({n} bytes for 9)|menu_common.kwv/ui/Shadow.png=shadow menu_common.kwv/ui/shadow.png=shadow menu_common.kwv/ui/button.txt=button-v2
ROWS
# --check names each item the patch adds or replaces under another spelling than the new release's
# (here the patches of two rows above, checked against releases that spell their items otherwise).
while IFS='|' read -r row patch named changes; do
    # shellcheck disable=SC2086
    release "releases/$row" $changes
    mkpatch --check old "releases/$row" "out/$patch/qvrt_uk_patch1.exe"
    check "$row: status 1" [ "$status" -eq 1 ]
    check "$row: named" grep -qxF "check: named in another case than in the new game: $named" out.txt
    check "$row: counted" grep -qx "ERROR: the patched copy of old differs from releases/$row in 1 places" err.txt
done <<'ROWS'
file-spelt-otherwise|case-only-rename|Version.txt, which the new game names VERSION.TXT|version.txt>VERSION.TXT VERSION.TXT=game-1.1
entry-spelt-otherwise|entry-case-only-rename|entry Layout.txt of menu_common.kwv, which the new game names LAYOUT.TXT|menu_common.kwv/layout.txt>menu_common.kwv/LAYOUT.TXT menu_common.kwv/LAYOUT.TXT=layout-v2
ROWS
# One stream rebuilds every item, at every depth, in both archives and in the game folder: the
# payload holds it alone.
run "$kwv" list out/one-stream-for-all/qvrt_uk_patch1.exe >list.txt
check "one stream for all: the payload's layout" [ "$(payload_layout list.txt)" = '__qvrt_uk_patch1.dlt ' ]
# Moved content draws on the entry the patch removes, which the run checks as it reads it.
run "$kwv" list out/content-moved/qvrt_uk_patch1.exe >list.txt
check "content moved: what its delta applies to" grep -qx "out/content-moved/qvrt_uk_patch1.exe: delta menu_common.kwv\\\\logs\\\\log.txt: [0-9]* bytes for 12400, applies to game_common.kwv\\\\maps\\\\deep\\\\log.txt (CRC-32 $(crc32 content/game/maps/deep/log.txt))" <(sed 's/\r$//' list.txt)
mkpatch --dry-run --from old --to releases/content-moved out/qvrt_uk_patch1.exe
check "content moved: the old entry removed" grep -qx 'remove  game_common.kwv\\maps\\deep\\log.txt' out.txt
run "$kwv" list --json out/deep-entry-changed/qvrt_uk_patch1.exe | sed 's/\r$//' >list.json
check "deep entry changed: its delta in JSON" grep -q '"deltas": {"size": [0-9]*, "sources": \[0\], "targets": \[{"item": 0, "delta_size": [0-9]\{1,2\}, "draws_on": \[0\]}\]}' list.json
# The check alone learns what the patch keeps from its manifest, or from --keep-removed.
mkpatch --check old releases/file-kept out/file-kept/qvrt_uk_patch1.exe
check "check alone: the manifest's kept file stays" [ "$status" -eq 0 ]
mkpatch --check --keep-removed old releases/file-kept out/file-kept/qvrt_uk_patch1.exe
check "check alone, --keep-removed: passed" [ "$status" -eq 0 ]
# So does an empty folder the patch keeps.
cp -r old old-music && mkdir old-music/music && mkdir -p out/empty-folder-kept
mkpatch --keep-removed --from old-music --to releases/file-kept out/empty-folder-kept/qvrt_uk_patch1.exe
check "empty folder kept: made" [ "$status" -eq 0 ]
mkpatch --check old-music releases/file-kept out/empty-folder-kept/qvrt_uk_patch1.exe
check "empty folder kept: the check alone passes" [ "$status" -eq 0 ]
check "empty folder kept: passed" [ "$(tail -1 out.txt)" = "check: passed; the patched copy of old-music matches releases/file-kept" ]

# The patch knows the release it was made for: it patches only a game whose every file and entry it
# replaces or removes is as there (all the old content its deltas draw on among them), and looks
# at nothing else, so that a player's mod of an entry it leaves alone, or an entry of the player's
# own, stays; it finds a game already patched when all it replaces, removes and adds is in place.
# Each row: how the game differs from old, the patch program run there (one of the release pairs'
# patches, one whose stream was damaged after the build, or a payload assembled alone, which
# carries no manifest and patches as the run always has), the expected status and last line, and
# what else is to be checked there. A refused game is left byte for byte, and so is one the patch
# finds already patched or fails on.
mkdir -p alone-payload/_menu_common.kwv alone-payload/_game_common.kwv alone-payload/maps/campaign
printf 'game 1.1' >alone-payload/version.txt
printf 'act two' >alone-payload/maps/campaign/act2.txt
printf 'menu layout v2' >alone-payload/_menu_common.kwv/layout.txt
printf 'credits' >alone-payload/_menu_common.kwv/credits.txt
printf 'units v2' >alone-payload/_game_common.kwv/units.txt
mkdir -p alone && run "$mkpatch" "$patcher" alone-payload alone/qvrt_uk_patch1.exe >/dev/null
# The deep entry's patch, its stream's last byte flipped: the payload packed again around it and
# put behind the same program image and manifest. The payload reads; the stream does not rebuild.
run "$kwv" extract out/deep-entry-changed/qvrt_uk_patch1.exe -o damaged-payload >/dev/null
stream=damaged-payload/__qvrt_uk_patch1.dlt
last_byte=$(tail -c 1 "$stream" | od -An -tu1 | tr -d ' ')
{ head -c $(($(stat -c %s "$stream") - 1)) "$stream"; printf '%b' "\\0$(printf %o $((last_byte ^ 255)))"; } >flipped
mv flipped "$stream" && run "$kwvpack" -q damaged-payload.kwv damaged-payload/ >/dev/null
mkdir -p damaged
with_payload out/deep-entry-changed/qvrt_uk_patch1.exe damaged-payload.kwv >damaged/qvrt_uk_patch1.exe
chmod +x damaged/qvrt_uk_patch1.exe

as_old() { :; }
file_differs() { printf 'game 1.0, modded' >"$1/version.txt"; }
repacked() {  # repacked GAME menu|game: the game's archive packed again from modded/
    rm "$1/$2_common.kwv" && pack "$1/$2_common.kwv" "modded/$2"
}
entry_differs() {
    rm -rf modded && cp -r content modded && printf 'menu-layout-modded' >modded/menu/layout.txt
    repacked "$1" menu
}
both_differ() { file_differs "$1" && entry_differs "$1"; }
entry_added() {  # a player's own entry
    rm -rf modded && cp -r content modded && printf 'mine' >modded/menu/mine.txt
    repacked "$1" menu
}
log_differs() {  # the old content of the deep entry
    rm -rf modded && cp -r content modded && sed -i 's/^line 0300 .*/modded/' modded/game/maps/deep/log.txt
    repacked "$1" game
}
units_differ() {
    rm -rf modded && cp -r content modded && printf 'units-modded' >modded/game/units.txt
    repacked "$1" game
}
player_map() {  # a player's entry in the folder folder-becomes-entry makes a file
    rm -rf modded && cp -r content modded && printf 'mine' >modded/game/maps/mine.map
    repacked "$1" game
}
player_logs() {  # a player's entry where content-moved puts a folder
    rm -rf modded && cp -r content modded && printf 'mine' >modded/menu/logs
    repacked "$1" menu
}
as_new() { rm -rf "$1" && cp -r new "$1"; }
new_without_added_file() { as_new "$1" && rm "$1/maps/campaign/act2.txt"; }
patched_without_untouched_entry() {  # the release the folder entry's patch makes, layout.txt gone
    rm -rf "$1" && cp -r releases/folder-entry-changed "$1"
    rm -rf modded && cp -r releases/folder-entry-changed.content modded && rm modded/menu/layout.txt
    repacked "$1" menu
}
new_without_added_entry() {
    as_new "$1" && rm -rf modded && cp -r content2 modded && rm modded/menu/credits.txt
    repacked "$1" menu
}
holds() {  # holds ARCHIVE ENTRY=CONTENT|ENTRY@FILE...: the patched game's archive serves each so
    local archive=$1 wanted entry; shift
    for wanted in "$@"; do
        case $wanted in
            *=*) entry=${wanted%%=*} && printf '%s' "${wanted#*=}" >expected.bin ;;
            *) entry=${wanted%%@*} && cp "${wanted#*@}" expected.bin ;;
        esac
        run "$kwv" cat "game/$archive" "$entry" >served.bin
        check "manifest, $what: $archive serves $entry as wanted" cmp -s served.bin expected.bin
    done
}
says() { check "manifest, $what: says '$1'" grep -qF -- "$1" out.txt; }  # says TEXT: a line holds it
while IFS='|' read -r what step program expected last also; do
    rm -rf game && cp -r old game && $step game && cp "$program" game/qvrt_uk_patch1.exe
    before=$(cd game && find . -type f -exec md5sum {} + | sort)
    (cd game && run ./qvrt_uk_patch1.exe </dev/null >"$here/out.txt" 2>&1); status=$?
    sed -i 's/\r$//' out.txt
    check "manifest, $what: status $expected" [ "$status" -eq "$expected" ]
    # Its last words, wherever the console's noise (wine's own lines) puts them; all of the output
    # when they are not there.
    check "manifest, $what: last line" grep -qxF -- "$last" out.txt
    grep -qxF -- "$last" out.txt || sed 's/^/  output: /' out.txt
    if [ "$expected" -ne 0 ] || [ "${last%Nothing was changed. }" != "$last" ]; then
        check "manifest, $what: nothing changed" [ "$(cd game && find . -type f ! -name log.txt -exec md5sum {} + | sort)" = "$(grep -v ' ./log.txt$' <<<"$before")" ]
    fi
    eval "$also"
done <<'ROWS'
as the old release|as_old|out/qvrt_uk_patch1.exe|0|Patch finished. Press any key... 
a replaced file differs|file_differs|out/qvrt_uk_patch1.exe|1|Check failed: this patch is for old to new, and version.txt differs from it. Nothing was changed. 
a replaced entry differs|entry_differs|out/qvrt_uk_patch1.exe|1|Check failed: this patch is for old to new, and entry layout.txt of menu_common.kwv differs from it. Nothing was changed. 
both differ|both_differ|out/qvrt_uk_patch1.exe|1|Check failed: this patch is for old to new, and entry layout.txt of menu_common.kwv (and also version.txt) differs from it. Nothing was changed. 
the new release installed|as_new|out/qvrt_uk_patch1.exe|0|The game is already patched. Nothing was changed. 
the new release without a file the patch adds|new_without_added_file|out/qvrt_uk_patch1.exe|1|Check failed: this patch is for old to new, and the game is neither that release nor the patched one: maps\campaign\act2.txt is not as the patch leaves it. Nothing was changed. 
the new release without an entry the patch adds|new_without_added_entry|out/qvrt_uk_patch1.exe|1|Check failed: this patch is for old to new, and the game is neither that release nor the patched one: entry credits.txt of menu_common.kwv is not as the patch leaves it. Nothing was changed. 
a mod of an entry the patch leaves alone|entry_differs|out/folder-entry-changed/qvrt_uk_patch1.exe|0|Patch finished. Press any key... |holds menu_common.kwv layout.txt=menu-layout-modded ui/button.txt=button-v2
an entry the player added|entry_added|out/folder-entry-changed/qvrt_uk_patch1.exe|0|Patch finished. Press any key... |holds menu_common.kwv mine.txt=mine ui/button.txt=button-v2 layout.txt@content/menu/layout.txt
patched, an entry the patch leaves alone gone|patched_without_untouched_entry|out/folder-entry-changed/qvrt_uk_patch1.exe|0|The game is already patched. Nothing was changed. 
an entry in a folder, as the old release|as_old|out/folder-entry-changed/qvrt_uk_patch1.exe|0|Patch finished. Press any key... |holds menu_common.kwv ui/button.txt=button-v2 layout.txt@content/menu/layout.txt
the old content a delta applies to modded|log_differs|out/deep-entry-changed/qvrt_uk_patch1.exe|1|Check failed: this patch is for old to deep-entry-changed, and entry maps\deep\log.txt of game_common.kwv differs from it. Nothing was changed. 
the old content of moved content modded|log_differs|out/content-moved/qvrt_uk_patch1.exe|1|Check failed: this patch is for old to content-moved, and entry maps\deep\log.txt of game_common.kwv differs from it. Nothing was changed. 
a mod beside a delta|units_differ|out/deep-entry-changed/qvrt_uk_patch1.exe|0|Patch finished. Press any key... |holds game_common.kwv units.txt=units-modded maps/deep/log.txt@releases/deep-entry-changed.content/game/maps/deep/log.txt
a player's entry in a folder the patch makes a file|player_map|out/folder-becomes-entry/qvrt_uk_patch1.exe|1|Check failed: entry maps\mine.map of game_common.kwv lies in the folder maps, where the patch puts a file. Repair or reinstall the game, then start the patch again. Nothing was changed. 
a player's entry where the patch puts a folder|player_logs|out/content-moved/qvrt_uk_patch1.exe|1|Check failed: entry logs of menu_common.kwv is a file where the patch puts a folder. Repair or reinstall the game, then start the patch again. Nothing was changed. 
a damaged delta|as_old|damaged/qvrt_uk_patch1.exe|1|The patch was not applied; the game is as it was. |says 'The patch can not be applied: the delta for entry maps\deep\log.txt of game_common.kwv does not rebuild it'
no manifest, a file differs|file_differs|alone/qvrt_uk_patch1.exe|0|Patch finished. Press any key... |holds menu_common.kwv credits.txt=credits
a patch made before, as the old release|as_old|made-before/qvrt_uk_patch1.exe|0|Patch finished. Press any key... |holds menu_common.kwv credits.txt=credits
bytes added to the patch|as_old|appended/qvrt_uk_patch1.exe|1|Check failed: the patch's manifest is damaged (4 bytes follow its footer). Get the patch program again. Nothing was changed. 
a manifest in both places|as_old|both-places/qvrt_uk_patch1.exe|1|Check failed: the patch's manifest is damaged (it lies both in the padding before the payload and after it). Get the patch program again. Nothing was changed. 
ROWS

# Standard output that takes nothing: the plan cannot be shown, and the failure is named; a patch
# program is written all the same.
for target in to_full_device to_closed_pipe; do
    $target run "$mkpatch" --dry-run --from old --to new out/qvrt_uk_patch1.exe
    output_failure_reported "--dry-run, standard output ($target)"
    rm -rf out2 && mkdir out2
    $target run "$mkpatch" --program "$patcher" --from old --to new out2/qvrt_uk_patch1.exe
    output_failure_reported "from/to, standard output ($target)"
    check "from/to, standard output ($target): written" [ -s out2/qvrt_uk_patch1.exe ]
done

# A patch that does not make the new release (its payload assembled alone, one file altered and one
# entry left out): --check names each difference and fails.
cp -r alone-payload payload
printf 'game 1.1 with a typo' >payload/version.txt && rm payload/_menu_common.kwv/credits.txt
mkdir -p bad && run "$mkpatch" "$patcher" payload bad/qvrt_uk_patch1.exe >/dev/null
mkpatch --check old new bad/qvrt_uk_patch1.exe
check "altered payload: status 1" [ "$status" -eq 1 ]
check "altered payload: changed file named" grep -qx 'check: differs from the new game: version.txt' out.txt
check "altered payload: missing entry named" grep -qx 'check: missing after the patch: entry credits.txt of menu_common.kwv' out.txt
check "altered payload: summary" grep -qx 'ERROR: the patched copy of old differs from new in 2 places' err.txt
# A patch whose stream was altered after the build: the patch program fails at the rebuild, and
# --check gives its status and its words.
mkpatch --check old releases/deep-entry-changed damaged/qvrt_uk_patch1.exe
check "altered stream: status 1" [ "$status" -eq 1 ]
check "altered stream: the program's status" grep -qx 'ERROR: the patch program ended with status 1' err.txt
check "altered stream: the item named" grep -q '^  The patch can not be applied: the delta for entry maps\\deep\\log.txt of game_common.kwv does not rebuild it' out.txt

# A patch program that fails (no lng.kwv where it runs): its status and its last words.
cp -r old nolng && rm nolng/lng.kwv
mkpatch --check nolng new out/qvrt_uk_patch1.exe
check "failing patch program: status 1" [ "$status" -eq 1 ]
check "failing patch program: its status" grep -qx 'ERROR: the patch program ended with status 1' err.txt
check "failing patch program: its output" grep -qx '  Can not find file. Press any key ' out.txt

# Folders that hold nothing count: a patch that lacks one fails the check, --from/--to carries one
# new to the game and refuses one gone from it.
mkdir -p new/saves
mkpatch --check old new out/qvrt_uk_patch1.exe
check "empty folder: a patch without it fails" [ "$status" -eq 1 ]
check "empty folder: named" grep -qx 'check: missing after the patch: folder saves' out.txt
mkpatch --check --from old --to new out/qvrt_uk_patch1.exe
check "empty folder: carried" grep -qx 'copy   new      saves (empty folder)' out.txt
check "empty folder: passed" [ "$(tail -1 out.txt)" = "check: passed; the patched copy of old matches new" ]
mkdir -p old/music
mkpatch --dry-run --from old --to new out/qvrt_uk_patch1.exe
check "deleted folder: refused" [ "$status" -eq 1 ]
check "deleted folder: named" grep -qx '  deleted folder music: the patch run deletes nothing' err.txt
rmdir old/music new/saves
mkpatch --from old --to new out/qvrt_uk_patch1.exe  # the patch again, without the folder

# Two names that differ only in case, made by the Linux file system (a wine folder listing shows
# both): refused by --from/--to, and a check against them fails.
cp -r new twins && printf 'GAME 1.1' >twins/VERSION.txt
twins='twins holds VERSION.txt and version.txt, names that differ only in case: Windows cannot hold both in one folder'
mkpatch --check --from old --to twins out/qvrt_uk_patch1.exe
check "twins: refused" [ "$status" -eq 1 -a ! -s out.txt ]
check "twins: both named" grep -qxF "  $twins" err.txt
mkpatch --check old twins out/qvrt_uk_patch1.exe
check "twins: the check fails" [ "$status" -eq 1 ]
check "twins: the check names them" grep -qxF "check: cannot be compared: $twins" out.txt

if [ -z "$wine" ]; then
    # A registry entry would lead the patch program away from the scratch copy.
    printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ostrevan\\Kellmarsh Front\\English]\r\n"target folder"="C:\\\\Games"\r\n' >registry.reg
    PATCH_REGISTRY=$here/registry.reg mkpatch --check old new out/qvrt_uk_patch1.exe
    check "registry entry: refused" [ "$status" -eq 1 -a ! -s out.txt ]
    check "registry entry: says why" grep -q '^ERROR: the registry names a game folder (C:\\Games)' err.txt
    # A stand-in that cannot be read (a folder) names no game folder: the check goes on.
    PATCH_REGISTRY=$here/old mkpatch --check old new out/qvrt_uk_patch1.exe
    check "unreadable registry: checked" [ "$status" -eq 0 -a "$(tail -1 out.txt)" = "check: passed; the patched copy of old matches new" ]
fi

# End to end: flare-game's tree as the old game (with the three archives the patch run needs,
# made from its images), a changed copy as the new one.
flare=/usr/share/games/flare
if [ -d "$flare/mods/fantasycore/images/menus" ]; then
    mkdir -p flare && cd flare
    cp -r "$flare" old && find old -xtype l -delete  # links to fonts that are not installed
    images=$flare/mods/fantasycore/images
    cp -r "$images/menus" menus && cp -r "$images/tilesets" tilesets
    run "$kwvpack" -q old/lng.kwv old/mods/mods.txt >/dev/null
    pack old/menu_common.kwv menus
    pack old/game_common.kwv tilesets
    cp -al old new  # linked: every change below writes a new file
    rm new/mods/mods.txt && printf 'default\nfantasycore\n' >new/mods/mods.txt
    mkdir -p new/mods/fantasycore/patches && printf 'balance 2' >new/mods/fantasycore/patches/balance.txt
    png=mods/fantasycore/images/menus/inventory.png
    rm "new/$png" && { cat "old/$png"; printf 'patched'; } >"new/$png"
    { cat menus/log.png; printf 'v2'; } >menus/log.png.new && mv menus/log.png.new menus/log.png
    printf 'credits' >menus/credits.txt
    button=$(cd menus/buttons && ls | head -1)  # an entry in a folder
    { cat "menus/buttons/$button"; printf 'v2'; } >menus/button.new && mv menus/button.new "menus/buttons/$button"
    { cat tilesets/tileset_cave.png; printf 'v2'; } >tilesets/cave.new && mv tilesets/cave.new tilesets/tileset_cave.png
    rm new/menu_common.kwv new/game_common.kwv
    pack new/menu_common.kwv menus
    pack new/game_common.kwv tilesets -b8192
    mkdir -p out
    mkpatch --check --from old --to new out/qvrt_uk_patch1.exe
    check "flare: status 0" [ "$status" -eq 0 ]
    # Each changed image by a delta, the new texts whole.
    check "flare: plan" grep -q '^payload: 4 items from deltas and 3 whole (a stream of [0-9,]* bytes for ' "$here/out.txt"
    check "flare: an entry in a folder by a delta" grep -qF "delta   menu_common.kwv\\buttons\\$button (" "$here/out.txt"
    check "flare: passed" [ "$(tail -1 "$here/out.txt")" = "check: passed; the patched copy of old matches new" ]
    cd "$here"
fi

finish
