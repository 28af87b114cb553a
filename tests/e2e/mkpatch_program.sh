#!/bin/bash
# mkpatch for patch authors, with the real patch program: a patch made from two versions of a game
# and proven by --check; a table of release pairs, each built and proven; --check failing, with each difference named, on a patch whose payload was
# altered and on a patch program that fails; the same end to end with flare-game's tree as the old
# game. Under wine in a wine prefix of its own: the patch program must see no registry entry for
# the game (another test sets one), and its wineserver is ended at the end.
# Usage: mkpatch_program.sh MKPATCH PATCHER KWV KWVPACK [RUNNER]
set -u
mkpatch=$1 patcher=$2 kwv=$3 kwvpack=$4
runner=${5:-}
name=mkpatch_program
source "$(dirname "$0")/check.sh"
run() { $runner "$@"; }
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

# Two versions of a small game: loose files, the language archive, the two merged archives.
mkdir -p content/menu/ui content/game/maps old
printf 'menu layout v1' >content/menu/layout.txt
printf 'button v1' >content/menu/ui/button.txt
printf 'units v1' >content/game/units.txt
printf 'start map' >content/game/maps/start.map
printf 'english' >content/lng.txt
run "$kwvpack" -q old/lng.kwv content/lng.txt >/dev/null
pack old/menu_common.kwv content/menu
pack old/game_common.kwv content/game
printf 'game 1.0' >old/version.txt
mkdir -p old/maps && printf 'campaign' >old/maps/campaign.txt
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
check "from/to --check: the plan" grep -qx 'merge  new      menu_common.kwv: credits.txt (7 bytes)' out.txt
check "from/to --check: passed" [ "$(tail -1 out.txt)" = "check: passed; the patched copy of old matches new" ]
check "from/to --check: old game untouched" [ "$(cat old/version.txt)" = "game 1.0" ]
run "$kwv" list out/qvrt_uk_patch1.exe >list.txt
check "from/to: the payload's layout" [ "$(sed 's/\r$//' list.txt | sed -n '/  name$/,$p' | sed 's/.*  //; 1d; $d' | sort | tr '\n' ' ')" = '_game_common.kwv\units.txt _menu_common.kwv\credits.txt _menu_common.kwv\layout.txt maps\campaign\act2.txt version.txt ' ]
check "from/to: the manifest" grep -qx 'out/qvrt_uk_patch1.exe: manifest "old to new": 1 file and 2 entries replaced, 1 file and 1 entry added, 0 entries removed, 0 removed files kept' <(sed 's/\r$//' list.txt)
run "$kwv" list --json out/qvrt_uk_patch1.exe | sed 's/\r$//' >list.json
check "from/to: the manifest in JSON" grep -q '^{"archive": "out/qvrt_uk_patch1.exe", "offset": 1114112, "signed": [a-z]*, "signer": null, "signature_problem": null, "manifest": {"label": "old to new", "items": \[$' list.json
check "from/to: a file in the manifest" grep -qx "  {\"path\": \"version.txt\", \"entry\": null, \"old\": {\"size\": 8, \"crc32\": $((0x$(printf 'game 1.0' | gzip -c | tail -c8 | od -An -tx4 -N4 | tr -d ' ')))}, \"new\": {\"size\": 8, \"crc32\": $((0x$(printf 'game 1.1' | gzip -c | tail -c8 | od -An -tx4 -N4 | tr -d ' ')))}}" list.json
check "from/to: an entry in the manifest" grep -q '^  {"path": "game_common.kwv", "entry": "units.txt", "old": {"size": 8, ' list.json

# Release pairs. Each row describes a new release as changes to the old one (made by `release`),
# builds a patch for it with --check, and names what it expects: mkpatch's status and a line of
# its output (standard output or error; `{ARCHIVE}` stands for the new release's archive's size).
# A patch that is built must pass its check.
release() {  # release FOLDER CHANGE...: a copy of old with the changes, its archives packed again
    local folder=$1 change path; shift
    rm -rf "$folder" "$folder.content" && mkdir -p "$(dirname "$folder")"
    cp -r old "$folder" && cp -r content "$folder.content"
    for change in "$@"; do
        path=${change#-} path=${path%%=*}
        case $path in  # an entry of a merged archive, or a file of the game
            menu_common.kwv/*) path=$folder.content/menu/${path#*/} ;;
            game_common.kwv/*) path=$folder.content/game/${path#*/} ;;
            *) path=$folder/$path ;;
        esac
        if [ "${change#-}" != "$change" ]; then
            rm -r "$path"
        else
            mkdir -p "$(dirname "$path")" && printf '%s' "${change#*=}" >"$path"
        fi
    done
    rm "$folder/menu_common.kwv" "$folder/game_common.kwv"
    pack "$folder/menu_common.kwv" "$folder.content/menu"
    pack "$folder/game_common.kwv" "$folder.content/game"
}
grouped() { sed ':a; s/\B[0-9]\{3\}\>/,&/; ta' <<<"$1"; }  # 1234567 as 1,234,567
while IFS='|' read -r row options expected_status expected changes; do
    [ -n "$row" ] || continue
    # shellcheck disable=SC2086  # the changes and options are words (values without blanks)
    release "releases/$row" $changes
    for archive in menu_common.kwv game_common.kwv; do
        expected=${expected//"{$archive}"/$(grouped "$(stat -c %s "releases/$row/$archive")")}
    done
    mkdir -p "out/$row"
    # shellcheck disable=SC2086
    mkpatch --check $options --from old --to "releases/$row" "out/$row/qvrt_uk_patch1.exe"
    check "$row: status $expected_status" [ "$status" -eq "$expected_status" ]
    check "$row: says '$expected'" grep -qxF -- "$expected" out.txt err.txt
    if [ "$expected_status" -eq 0 ]; then
        check "$row: passed" [ "$(tail -1 out.txt)" = "check: passed; the patched copy of old matches releases/$row" ]
    fi
done <<'ROWS'
folder-entry-changed||0|ship   whole    menu_common.kwv ({menu_common.kwv} bytes): entry ui\button.txt is in a folder|menu_common.kwv/ui/button.txt=button-v2
folder-entry-added||0|ship   whole    game_common.kwv ({game_common.kwv} bytes): entry maps\second.map is in a folder|game_common.kwv/maps/second.map=second-map
folder-entry-removed||0|ship   whole    game_common.kwv ({game_common.kwv} bytes): entry maps\start.map was removed|-game_common.kwv/maps/start.map
top-level-entry-removed||0|ship   whole    menu_common.kwv ({menu_common.kwv} bytes): entry layout.txt was removed|-menu_common.kwv/layout.txt
whole-and-merged||0|merge  changed  game_common.kwv: units.txt (8 bytes)|menu_common.kwv/ui/button.txt=button-v2 menu_common.kwv/layout.txt=layout-v2 game_common.kwv/units.txt=units-v2 version.txt=game-1.1
file-removed||1|  deleted file maps\campaign.txt: the patch run deletes nothing|-maps/campaign.txt version.txt=game-1.1
file-kept|--keep-removed|0|keep   removed  maps\campaign.txt (8 bytes): the patch run deletes nothing|-maps/campaign.txt version.txt=game-1.1
folder-kept|--keep-removed|0|keep   removed  maps\campaign.txt (8 bytes): the patch run deletes nothing|-maps version.txt=game-1.1
ROWS
# A whole archive goes to the payload's top under the game's name, with no merge folder of its own.
run "$kwv" list out/whole-and-merged/qvrt_uk_patch1.exe >list.txt
check "whole and merged: the payload's layout" [ "$(sed 's/\r$//' list.txt | sed -n '/  name$/,$p' | sed 's/.*  //; 1d; $d' | sort | tr '\n' ' ')" = '_game_common.kwv\units.txt menu_common.kwv version.txt ' ]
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

# The patch knows the release it was made for: it patches only a game whose every replaced file and
# entry is as there, and whose every archive it ships whole holds just the old release's entries;
# it finds a game already patched only when all it replaces and adds is in place. Each row: how the
# game differs from old, the patch program run there (made from old and new, one that ships
# menu_common.kwv whole, or its payload assembled alone, which carries no manifest and patches as
# before), the expected status and last line. A refused game is left byte for byte.
run "$kwv" extract out/qvrt_uk_patch1.exe -o alone-payload >/dev/null
mkdir -p alone && run "$mkpatch" "$patcher" alone-payload alone/qvrt_uk_patch1.exe >/dev/null
as_old() { :; }
file_differs() { printf 'game 1.0, modded' >"$1/version.txt"; }
entry_differs() {
    rm -rf modded && cp -r content modded && printf 'menu layout, modded' >modded/menu/layout.txt
    rm "$1/menu_common.kwv" && pack "$1/menu_common.kwv" modded/menu
}
both_differ() { file_differs "$1" && entry_differs "$1"; }
entry_added() {  # a player's own entry
    rm -rf modded && cp -r content modded && printf 'mine' >modded/menu/mine.txt
    rm "$1/menu_common.kwv" && pack "$1/menu_common.kwv" modded/menu
}
as_new() { rm -rf "$1" && cp -r new "$1"; }
new_without_added_file() { as_new "$1" && rm "$1/maps/campaign/act2.txt"; }
whole_without_shared_entry() {  # the release the whole-archive patch makes, one entry both share gone
    rm -rf "$1" && cp -r releases/folder-entry-changed "$1"
    rm -rf modded && cp -r releases/folder-entry-changed.content modded && rm modded/menu/layout.txt
    rm "$1/menu_common.kwv" && pack "$1/menu_common.kwv" modded/menu
}
new_without_added_entry() {
    as_new "$1" && rm -rf modded && cp -r content2 modded && rm modded/menu/credits.txt
    rm "$1/menu_common.kwv" && pack "$1/menu_common.kwv" modded/menu
}
while IFS='|' read -r what step program expected last; do
    rm -rf game && cp -r old game && $step game && cp "$program" game/qvrt_uk_patch1.exe
    before=$(cd game && find . -type f -exec md5sum {} + | sort)
    (cd game && run ./qvrt_uk_patch1.exe </dev/null >"$here/out.txt" 2>&1); status=$?
    sed -i 's/\r$//' out.txt
    check "manifest, $what: status $expected" [ "$status" -eq "$expected" ]
    # Its last words, wherever the console's noise (wine's own lines) puts them; all of the output
    # when they are not there.
    check "manifest, $what: last line" grep -qxF -- "$last" out.txt
    grep -qxF -- "$last" out.txt || sed 's/^/  output: /' out.txt
    if [ "$expected" -ne 0 ] || [ "$step" = as_new ]; then
        check "manifest, $what: nothing changed" [ "$(cd game && find . -type f ! -name log.txt -exec md5sum {} + | sort)" = "$(grep -v ' ./log.txt$' <<<"$before")" ]
    fi
done <<'ROWS'
as the old release|as_old|out/qvrt_uk_patch1.exe|0|Patch finished. Press any key... 
a replaced file differs|file_differs|out/qvrt_uk_patch1.exe|1|Check failed: this patch is for old to new, and version.txt differs from it. Nothing was changed. 
a replaced entry differs|entry_differs|out/qvrt_uk_patch1.exe|1|Check failed: this patch is for old to new, and entry layout.txt of menu_common.kwv differs from it. Nothing was changed. 
both differ|both_differ|out/qvrt_uk_patch1.exe|1|Check failed: this patch is for old to new, and entry layout.txt of menu_common.kwv (and also version.txt) differs from it. Nothing was changed. 
the new release installed|as_new|out/qvrt_uk_patch1.exe|0|The game is already patched. Nothing was changed. 
the new release without a file the patch adds|new_without_added_file|out/qvrt_uk_patch1.exe|1|Check failed: this patch is for old to new, and the game is neither that release nor the patched one: maps\campaign\act2.txt is not as the patch leaves it. Nothing was changed. 
the new release without an entry the patch adds|new_without_added_entry|out/qvrt_uk_patch1.exe|1|Check failed: this patch is for old to new, and the game is neither that release nor the patched one: entry credits.txt of menu_common.kwv is not as the patch leaves it. Nothing was changed. 
a mod in an archive shipped whole|entry_differs|out/folder-entry-changed/qvrt_uk_patch1.exe|1|Check failed: this patch is for old to folder-entry-changed, and entry layout.txt of menu_common.kwv differs from it. Nothing was changed. 
an entry added to an archive shipped whole|entry_added|out/folder-entry-changed/qvrt_uk_patch1.exe|1|Check failed: this patch is for old to folder-entry-changed, and entry mine.txt of menu_common.kwv differs from it. Nothing was changed. 
an archive shipped whole, patched but an entry both releases share gone|whole_without_shared_entry|out/folder-entry-changed/qvrt_uk_patch1.exe|1|Check failed: this patch is for old to folder-entry-changed, and the game is neither that release nor the patched one: entry layout.txt of menu_common.kwv is not as the patch leaves it. Nothing was changed. 
an archive shipped whole, as the old release|as_old|out/folder-entry-changed/qvrt_uk_patch1.exe|0|Patch finished. Press any key... 
no manifest, a file differs|file_differs|alone/qvrt_uk_patch1.exe|0|Patch finished. Press any key... 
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

# A payload altered after the build: --check names each difference and fails.
run "$kwv" extract out/qvrt_uk_patch1.exe -o payload >/dev/null
printf 'game 1.1 with a typo' >payload/version.txt && rm payload/_menu_common.kwv/credits.txt
mkdir -p bad && run "$mkpatch" "$patcher" payload bad/qvrt_uk_patch1.exe >/dev/null
mkpatch --check old new bad/qvrt_uk_patch1.exe
check "altered payload: status 1" [ "$status" -eq 1 ]
check "altered payload: changed file named" grep -qx 'check: differs from the new game: version.txt' out.txt
check "altered payload: missing entry named" grep -qx 'check: missing after the patch: entry credits.txt of menu_common.kwv' out.txt
check "altered payload: summary" grep -qx 'ERROR: the patched copy of old differs from new in 2 places' err.txt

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
    button=$(cd menus/buttons && ls | head -1)  # an entry in a folder: the archive ships whole
    { cat "menus/buttons/$button"; printf 'v2'; } >menus/button.new && mv menus/button.new "menus/buttons/$button"
    { cat tilesets/tileset_cave.png; printf 'v2'; } >tilesets/cave.new && mv tilesets/cave.new tilesets/tileset_cave.png
    rm new/menu_common.kwv new/game_common.kwv
    pack new/menu_common.kwv menus
    pack new/game_common.kwv tilesets -b8192
    mkdir -p out
    mkpatch --check --from old --to new out/qvrt_uk_patch1.exe
    check "flare: status 0" [ "$status" -eq 0 ]
    check "flare: plan" [ "$(grep -c '^copy \|^merge ' "$here/out.txt")" -eq 4 ]
    check "flare: menu_common.kwv whole" grep -qxF "ship   whole    menu_common.kwv ($(grouped "$(stat -c %s new/menu_common.kwv)") bytes): entry buttons\\$button is in a folder" "$here/out.txt"
    check "flare: passed" [ "$(tail -1 "$here/out.txt")" = "check: passed; the patched copy of old matches new" ]
    cd "$here"
fi

finish
