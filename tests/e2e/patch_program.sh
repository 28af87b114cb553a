#!/bin/bash
# The patch program end to end: assembled with mkpatch, run against sample game folders with and
# without the registry value, on Linux (registry stand-in: PATCH_REGISTRY) or as the Windows program
# under wine (registry set with wine's own "reg add").
# Usage: [PATCH_CASE=read-only] patch_program.sh PATCHER MKPATCH KWVPACK KWVUNPACK [RUNNER]
set -u
patcher=$1 mkpatch=$2 kwvpack=$3 kwvunpack=$4
runner=${5:-}
name=patch_program
source "$(dirname "$0")/check.sh"
run() { $runner "$@"; }
skip_unless_program_fits "$patcher"
key="SOFTWARE\\Ostrevan\\Kellmarsh Front\\English"

# A folder as the program sees it: a Windows path under wine.
program_path() { if [ -n "$wine" ]; then echo "Z:$1" | tr / '\\'; else echo "$1"; fi; }

set_registry() {  # set_registry VALUE
    if [ -n "$wine" ]; then
        run reg add "HKLM\\$key" /v "target folder" /d "$1" /f >/dev/null 2>&1
    else
        local escaped=${1//\\/\\\\}
        printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\%s]\r\n"target folder"="%s"\r\n' "$key" "$escaped" >"$here/registry.reg"
        export PATCH_REGISTRY=$here/registry.reg
    fi
}
clear_registry() {
    if [ -n "$wine" ]; then run reg delete "HKLM\\SOFTWARE\\Ostrevan" /f >/dev/null 2>&1; fi
    unset PATCH_REGISTRY
    return 0
}

# The sample game: the language archive, the two merged archives, other files.
make_game() {  # make_game DIR
    mkdir -p "$1" content/menu/ui content/game/maps
    printf 'menu layout v1' >content/menu/layout.txt
    printf 'button v1' >content/menu/ui/button.txt
    printf 'units v1' >content/game/units.txt
    printf 'start map' >content/game/maps/start.map
    printf 'english' >content/lng.txt
    run "$kwvpack" -q "$1/lng.kwv" content/lng.txt
    run "$kwvpack" -q "$1/menu_common.kwv" content/menu/
    run "$kwvpack" -q "$1/game_common.kwv" content/game/
    printf 'game 1.0' >"$1/version.txt"
}
# The sample payload; a variant name leaves something out or adds a quirk.
make_payload() {  # make_payload DIR [no-menu|odd-folders|no-archive-whole]
    rm -rf "$1" && mkdir -p "$1/maps/campaign" "$1/_menu_common.kwv/plain" "$1/_game_common.kwv"
    printf 'game 1.1' >"$1/version.txt"
    printf 'act two' >"$1/maps/campaign/act2.txt"
    printf 'menu layout v2' >"$1/_menu_common.kwv/layout.txt"
    printf 'credits' >"$1/_menu_common.kwv/credits.txt"
    printf 'not merged' >"$1/_menu_common.kwv/plain/inner.txt"
    printf 'units v2' >"$1/_game_common.kwv/units.txt"
    printf 'balance' >"$1/_game_common.kwv/balance.txt"
    # Names beyond ASCII: UTF-8 on this disk, Windows-1252 in the payload, UTF-8 again when installed.
    printf 'accent' >"$1/café.txt"
    printf 'sharp s' >"$1/_game_common.kwv/größe.txt"
    case "${2:-}" in
        no-menu) rm -rf "$1/_menu_common.kwv" ;;
        odd-folders) mkdir -p "$1/_menu_common.kwv/.hidden" "$1/.cache" \
            && printf 'x' >"$1/_menu_common.kwv/.hidden/x.txt" && printf 'y' >"$1/.cache/y.txt" ;;
        no-archive-whole) printf 'no archive' >"$1/game_common.kwv" ;;
    esac
}
assemble() {  # assemble START_DIR [PAYLOAD_VARIANT]: the patch program in START_DIR
    make_payload payload "${2:-}"
    run "$mkpatch" "$patcher" payload "$1/qvrt_uk_patch1.exe" >/dev/null || echo "mkpatch failed"
}
patch() {  # patch DIR [PROGRAM]: runs the patch program in DIR, no key available
    (cd "$1" && run "./${2:-qvrt_uk_patch1.exe}" </dev/null >"$here/out.txt" 2>"$here/err.txt"); status=$?
    sed -i 's/\r$//' "$here/out.txt" "$here/err.txt"
}
entries() {  # entries ARCHIVE: "name=content" per entry, sorted
    rm -rf "$here/listing" && run "$kwvunpack" -q "$1" "$here/listing" >/dev/null
    (cd "$here/listing" && for f in $(find . -type f | LC_ALL=C sort); do printf '%s=%s\n' "${f#./}" "$(cat "$f")"; done | tr '\n' ' ')
}
line() { sed -n "${1}p" "$here/out.txt"; }
snapshot() { (cd "$1" && find . -printf '%p %s\n' | grep -v '^./log.txt ' | sort); }
# Every file's bytes and every folder, for "byte for byte" (log.txt is rewritten by every start).
state() { (cd "$1" && find . ! -name log.txt \( -type d -printf '%p/\n' -o -type f -exec md5sum {} + \) | sort); }
# The same with the two merged archives by their entries: a patch applied again appends its
# entries again, to the same content.
content_state() {
    (cd "$1" && find . ! -name log.txt ! -name menu_common.kwv ! -name game_common.kwv \( -type d -printf '%p/\n' -o -type f -exec md5sum {} + \) | sort)
    local archive listing
    for archive in menu_common.kwv game_common.kwv; do
        listing=$(mktemp -d) && run "$kwvunpack" -q "$1/$archive" "$listing/x" >/dev/null
        echo "$archive:" && (cd "$listing/x" && find . -type f -exec md5sum {} + | sort)
        rm -rf "$listing"
    done
}

# A read-only file in the game folder cannot be replaced, and a read-only archive cannot be updated
# where it lies: refused before anything changes.
read_only_case() {
    mkdir -p case9 && cd case9 && make_game game && assemble game
    local what file said
    while IFS='|' read -r what file said; do
        chmod a-w "game/$file"
        before=$(state game)
        patch game
        check "$what: status 1" [ "$status" -eq 1 ]
        check "$what: refused up front" [ "$(tail -1 "$here/out.txt")" = "$said" ]
        check "$what: nothing changed" [ "$(state game)" = "$before" ]
        chmod u+w "game/$file"
    done <<'READ_ONLY'
read-only|version.txt|Check failed: version.txt can not be replaced (it is read-only or in use). Make it writable and close the programs that use it, then start the patch again. Nothing was changed. 
read-only archive|menu_common.kwv|Check failed: menu_common.kwv can not be updated (it is read-only or in use). Make it writable and close the programs that use it, then start the patch again. Nothing was changed. 
READ_ONLY
    cd "$here"
}
# PATCH_CASE=read-only runs that case alone.
if [ "${PATCH_CASE:-}" = read-only ]; then read_only_case; finish; exit; fi

# A complete run, the game folder from the registry, started from another folder. The registry
# value holds 79 characters at most, so the game lives in a short folder, not under the build tree.
install=$(mktemp -d /tmp/kwv.XXXXXX) || exit 1
trap 'rm -rf "$install"' EXIT
mkdir -p case1/start "$install/Run" && cd case1
make_game "$install/Run"
assemble start
set_registry "$(program_path "$install")"
patch start
game=$install/Run
check "complete: status 0" [ "$status" -eq 0 ]
check "complete: game folder from the registry" [ "$(line 1)" = "Game in $(program_path "$install")\\Run " ]
check "complete: start folder" [ "$(line 2)" = "Patch starting in $(program_path "$here/case1/start") " ]
check "complete: last message" [ "$(tail -1 "$here/out.txt")" = "Patch finished. Press any key... " ]
check "complete: payload copied" [ "$(cat "$game/version.txt")" = "game 1.1" -a "$(cat "$game/maps/campaign/act2.txt")" = "act two" ]
check "complete: merge folders not copied" [ ! -e "$game/_menu_common.kwv" -a ! -e "$game/_game_common.kwv" ]
check "complete: menu merged" [ "$(entries "$game/menu_common.kwv")" = "credits.txt=credits layout.txt=menu layout v2 ui/button.txt=button v1 " ]
check "complete: game merged" [ "$(entries "$game/game_common.kwv")" = "balance.txt=balance größe.txt=sharp s maps/start.map=start map units.txt=units v2 " ]
check "complete: a name beyond ASCII installed as it was made" [ "$(cat "$game/café.txt")" = "accent" ]
check "complete: Editor folders" [ -d "$game/Editor/maps.src" ]
check "complete: work folders gone" [ -z "$(find "$game" -maxdepth 1 -name '__*')" ]
check "complete: empty log.txt in the start folder" [ -f start/log.txt -a ! -s start/log.txt ]
check "complete: copies reported" grep -qx "File act2.txt copied to .*act2.txt " "$here/out.txt"
check "complete: merge copies reported" grep -qx "File credits.txt copied to .*.menu_common.kwv.credits.txt " "$here/out.txt"
check "complete: the entries written reported" grep -qx ".*_menu_common.kwv.credits.txt->credits.txt 7->[0-9]*" "$here/out.txt"
check "complete: archives updated where they lie" [ -z "$(grep -e '^Extracting' -e 'button.txt' "$here/out.txt")" ]
check "complete: messages in order" [ "$(grep -n 'Compressing to menu_common.kwv' "$here/out.txt" | cut -d: -f1)" -lt "$(grep -n 'Compressing to game_common.kwv' "$here/out.txt" | cut -d: -f1)" ]
clear_registry
cd "$here"

# No registry key: the start folder is the game folder.
mkdir -p case2 && cd case2 && make_game game && assemble game
patch game
check "no key: warnings first" [ "$(line 1)" = "Warning 1304 " -a "$(line 2)" = "Warning 1303 " ]
check "no key: start folder" [ "$(line 3)" = "Patch starting in $(program_path "$here/case2/game") " ]
check "no key: patched" [ "$status" -eq 0 -a "$(cat game/version.txt)" = "game 1.1" ]
cd "$here"

# A registry stand-in that cannot be read (a folder) is a registry without the key.
if [ -z "$runner" ]; then
    mkdir -p case17 && cd case17 && make_game game && assemble game
    export PATCH_REGISTRY=$here/case17
    patch game
    clear_registry
    check "unreadable registry: warnings first" [ "$(line 1)" = "Warning 1304 " -a "$(line 2)" = "Warning 1303 " ]
    check "unreadable registry: start folder" [ "$(line 3)" = "Patch starting in $here/case17/game " ]
    check "unreadable registry: patched" [ "$status" -eq 0 -a "$(cat game/version.txt)" = "game 1.1" ]
    cd "$here"
fi

# Values of 79 and 80 characters: the first fits the 80-byte buffer with its zero, the second not.
mkdir -p case3 && cd case3 && assemble .
value79=$(printf 'C:\\%076d' 0)
set_registry "$value79"
patch .
check "79 characters: accepted" [ "$(line 1)" = "Game in $value79\\Run " ]
set_registry "${value79}1"
patch .
check "80 characters: warning 1303 only" [ "$(line 1)" = "Warning 1303 " -a "$(line 2)" != "Warning 1304 " ]
if [ -n "$wine" ]; then
    # 80 bytes without a terminating zero fill the buffer but are no string.
    run reg add "HKLM\\$key" /v "target folder" /t REG_BINARY /d "$(printf '41%.0s' $(seq 80))" /f >/dev/null 2>&1
    patch .
    check "80 bytes without zero: warning 1303" [ "$(line 1)" = "Warning 1303 " ]
fi
clear_registry
cd "$here"

# A game folder without lng.kwv: nothing changes, not even a space probe a killed run left.
mkdir -p case4/game && cd case4 && make_game game && rm game/lng.kwv && assemble game
printf 'left' >game/__qvrt_uk_patch1.tmp
before=$(snapshot game)
patch game
check "no lng.kwv: status 1, nothing patched" [ "$status" -eq 1 ]
check "no lng.kwv: message" [ "$(line 4)" = "Can not find file. Press any key " -a "$(wc -l <"$here/out.txt")" -eq 4 ]
check "no lng.kwv: nothing changed" [ "$(snapshot game)" = "$before" ]
cd "$here"

# The program under another name: the extractor cannot open "qvrt_uk_patch1.exe".
mkdir -p case5 && cd case5 && make_game game && assemble game && mv game/qvrt_uk_patch1.exe game/other.exe
before=$(snapshot game)
patch game other.exe
check "renamed: status 1" [ "$status" -eq 1 ]
check "renamed: message" grep -qx 'Could not open resource file: qvrt_uk_patch1.exe' "$here/err.txt"
check "renamed: game folder unchanged" [ "$(snapshot game)" = "$before" ]
cd "$here"

# Standard output that takes nothing (a full device, a pipe whose reader has gone) stops no run:
# the game is patched and the exit status says so.
for target in to_full_device to_closed_pipe; do
    mkdir -p "case18-$target" && cd "case18-$target" && make_game game && assemble game
    cd game && $target run ./qvrt_uk_patch1.exe </dev/null
    cd ..
    check "standard output ($target): patched" [ "$status" -eq 0 -a "$(cat game/version.txt)" = "game 1.1" ]
    check "standard output ($target): menu merged" [ "$(entries game/menu_common.kwv)" = "credits.txt=credits layout.txt=menu layout v2 ui/button.txt=button v1 " ]
    cd "$here"
done

# A payload without "_menu_common.kwv": the menu archive is rebuilt with the same entries.
mkdir -p case6 && cd case6 && make_game game && assemble game no-menu
menu_before=$(entries game/menu_common.kwv)
patch game
check "no menu folder: status 0" [ "$status" -eq 0 ]
check "no menu folder: same menu entries" [ "$(entries game/menu_common.kwv)" = "$menu_before" ]
cd "$here"

# A payload made by hand keeps its names as its archive writes them: a file the game spells
# otherwise is installed under the payload's spelling (the old one moved aside), a new folder too
# (kwvunpack writes lower-case names; the run does not), and a merge folder named in another case
# is merged, not copied.
mkdir -p case-spelt && cd case-spelt && make_game game && mv game/version.txt game/VERSION.TXT
make_payload payload && mv payload/version.txt payload/Version.txt
mv payload/_menu_common.kwv/layout.txt payload/_menu_common.kwv/Layout.txt
mkdir -p payload/Docs && printf 'read me' >payload/Docs/ReadMe.txt
mv payload/_game_common.kwv payload/_Game_Common.kwv
run "$mkpatch" "$patcher" payload game/qvrt_uk_patch1.exe >/dev/null || echo "mkpatch failed"
patch game
check "spelt as the payload: status 0" [ "$status" -eq 0 ]
check "spelt as the payload: a file the game spells otherwise" [ "$(cd game && ls -d [Vv][Ee][Rr]*)" = "Version.txt" -a "$(cat game/Version.txt)" = "game 1.1" ]
check "spelt as the payload: a new folder" [ "$(cat game/Docs/ReadMe.txt)" = "read me" ]
check "spelt as the payload: a merge folder in another case" [ ! -e game/_Game_Common.kwv -a "$(entries game/game_common.kwv)" = "balance.txt=balance größe.txt=sharp s maps/start.map=start map units.txt=units v2 " ]
cd "$here"

# What the run refuses before its first change: a missing game archive, a patch program cut short
# or damaged. Each case: the line that says so, status 1, the game byte for byte as it was.
refused_case() {  # refused_case LABEL EXPECTED_LAST_LINE
    patch game
    check "$1: status 1" [ "$status" -eq 1 ]
    check "$1: says what failed" [ "$(tail -1 "$here/out.txt")" = "$2" ]
    check "$1: nothing changed" [ "$(state game)" = "$before" ]
}
mkdir -p case7 && cd case7 && make_game game && rm game/game_common.kwv && assemble game
before=$(state game)
refused_case "no game archive" "Check failed: game_common.kwv is missing or is no game archive. Repair or reinstall the game, then start the patch again. Nothing was changed. "
cd "$here"
# The merge writes each archive where it lies: one it could write only through a link, or that
# others can reach by a second name, or that it cannot write, is refused before the first change,
# and what it leads to is left as it is.
# (A read-only archive: with the other read-only files, where wine honours the bit.)
mkdir -p case-archives && cd case-archives && make_game game && assemble game
if [ -z "$wine" ]; then  # wine gives its programs no links to see
    for link in 'ln -s ../elsewhere.kwv' 'ln ../elsewhere.kwv'; do
        cp game/game_common.kwv elsewhere.kwv && rm game/game_common.kwv
        (cd game && $link game_common.kwv)
        before=$(state game) && kept=$(md5sum <elsewhere.kwv)
        refused_case "archive made by $link" "Check failed: game_common.kwv is a link, or a second name of a file, and the patch updates it where it lies. Put a copy of the archive of its own in its place, then start the patch again. Nothing was changed. "
        check "archive made by $link: what it leads to untouched" [ "$(md5sum <elsewhere.kwv)" = "$kept" ]
        rm game/game_common.kwv && mv elsewhere.kwv game/game_common.kwv
    done
fi
cd "$here"
# The space probe a run killed during its check left goes with the next run that finds the game,
# whatever that run then refuses.
mkdir -p case-probe && cd case-probe && make_game game && rm game/game_common.kwv && assemble game
before=$(state game)
printf 'left' >game/__qvrt_uk_patch1.tmp
refused_case "probe left" "Check failed: game_common.kwv is missing or is no game archive. Repair or reinstall the game, then start the patch again. Nothing was changed. "
cd "$here"
# Two names Windows takes for one (Linux alone holds both): the run would move one aside and write
# the other.
if [ -z "$wine" ]; then
    mkdir -p case-twins && cd case-twins && make_game game && assemble game
    printf 'player notes' >game/VERSION.TXT
    before=$(state game)
    refused_case "names alike but for case" "Check failed: version.txt and VERSION.TXT are one name on Windows. Keep one of them, then start the patch again. Nothing was changed. "
    cd "$here"
fi
mkdir -p case13 && cd case13 && make_game game && assemble game
cp game/qvrt_uk_patch1.exe whole.exe
head -c -40 whole.exe >game/qvrt_uk_patch1.exe
before=$(state game)
refused_case "cut-short payload" "Check failed: no patch found in qvrt_uk_patch1.exe. Start the patch program in the folder it is in, under the name qvrt_uk_patch1.exe. Nothing was changed. "
check "cut-short payload: the extractor's words" grep -qx 'Could not open resource file: qvrt_uk_patch1.exe' "$here/err.txt"
# The first entry's first block, 8 bytes into the payload, garbled: the archive mounts, the entry
# does not inflate.
cp whole.exe game/qvrt_uk_patch1.exe
printf '\x00\x11\x22\x33\x44\x55' | dd of=game/qvrt_uk_patch1.exe bs=1 seek=$((1114112 + 10)) conv=notrunc 2>/dev/null
before=$(state game)
patch game
check "damaged payload: status 1" [ "$status" -eq 1 ]
# The entry's name is printed in the code page, not UTF-8: bytes that only the C locale matches.
check "damaged payload: says so" env LC_ALL=C grep -q '^Check failed: the patch is damaged (.* can not be read). Get the patch program again. Nothing was changed. $' "$here/out.txt"
check "damaged payload: nothing changed" [ "$(state game)" = "$before" ]
cd "$here"

# A game archive carried whole that is none: refused before the copy would put it in place.
mkdir -p case-whole && cd case-whole && make_game game && assemble game no-archive-whole
before=$(state game)
refused_case "no archive carried whole" "Check failed: the patch is damaged (game_common.kwv can not be read). Get the patch program again. Nothing was changed. "
cd "$here"

# A damaged block in an entry of a game archive that the patch leaves alone: the run neither reads
# nor writes it, and patches the rest.
mkdir -p case10 && cd case10 && make_game game && assemble game
printf '\xff\xff\xff\xff' | dd of=game/game_common.kwv bs=1 seek=12 conv=notrunc 2>/dev/null
patch game
check "damaged entry left alone: status 0" [ "$status" -eq 0 ]
check "damaged entry left alone: its bytes as they were" [ "$(dd if=game/game_common.kwv bs=1 skip=12 count=4 2>/dev/null | od -An -tx1 | tr -d ' ')" = ffffffff ]
run "$kwvunpack" -q game/game_common.kwv merged >/dev/null 2>&1
check "damaged entry left alone: the others merged" [ "$(cat merged/units.txt 2>/dev/null)" = "units v2" ]
cd "$here"

# A real full disk. On a small tmpfs (mounted when root) the free space is short of what the run
# needs at its peak: refused before anything changes, with the figures. Under a file-size limit the
# disk seems roomy, the check passes and the game archive, larger than the limit, cannot grow: the
# run fails in the middle and is undone.
big_game() {  # big_game DIR: the sample game with 800 KB that do not compress in its game archive
    mkdir -p "$1" content/game && head -c 800000 /dev/urandom >content/game/noise.bin
    make_game "$1"
    rm content/game/noise.bin
}
disk=$(mktemp -d /tmp/kwv-disk.XXXXXX)
if [ "$(id -u)" -eq 0 ] && mount -t tmpfs -o size=2500k tmpfs "$disk" 2>/dev/null; then
    mkdir -p case14 && cd case14 && big_game "$disk/game" && assemble "$disk/game"
    before=$(state "$disk/game")
    patch "$disk/game"
    check "small disk: status 1" [ "$status" -eq 1 ]
    check "small disk: the figures" grep -Eq '^Check failed: not enough free space on the game.s disk: the patch needs [0-9]+ KB, [0-9]+ KB are free. Free at least [0-9]+ KB more, then start the patch again. Nothing was changed. $' "$here/out.txt"
    check "small disk: nothing changed" [ "$(state "$disk/game")" = "$before" ]
    cd "$here" && umount "$disk"
fi
rmdir "$disk"
mkdir -p case15 && cd case15 && big_game game && assemble game
before=$(state game)
(cd game && ulimit -f 256 && trap '' XFSZ && run ./qvrt_uk_patch1.exe </dev/null >"$here/out.txt" 2>"$here/err.txt"); status=$?
sed -i 's/\r$//' "$here/out.txt" "$here/err.txt"
check "file-size limit: status 1" [ "$status" -eq 1 ]
check "file-size limit: the builder's error" grep -qx 'ERROR: could not write output file game_common.kwv' "$here/err.txt"
check "file-size limit: undone" [ "$(tail -1 "$here/out.txt")" = "The patch was not applied; the game is as it was. " ]
check "file-size limit: game as it was" [ "$(state game)" = "$before" ]
cd "$here"

# Killed for real (Linux): a larger run, flare-game's default mod as the game archive, killed at
# points of its way, then started again: the second start puts the game back (or finishes the
# clean-up) and patches it, byte for byte as a run that was never killed.
flare=/usr/share/games/flare/mods/default
if [ -z "$wine" ] && [ -d "$flare" ]; then
    mkdir -p case16 && cd case16
    cp -rP "$flare" flare && find flare -type l -delete  # regular files only: some links dangle
    mkdir -p pristine content/menu && make_game pristine
    run "$kwvpack" -q pristine/game_common.kwv flare/ >/dev/null 2>&1
    rm -rf payload && mkdir -p payload/data payload/_game_common.kwv
    for i in $(seq 60); do head -c $((i * 300)) /dev/urandom >"payload/data/file$i.bin"; done
    for f in flare/engine/*.txt; do cp "$f" payload/_game_common.kwv/ && echo patched >>"payload/_game_common.kwv/${f##*/}"; done
    # An entry that takes the update a while to compress, so that a kill finds it growing.
    head -c 8000000 /dev/urandom >payload/_game_common.kwv/big.bin
    run "$mkpatch" "$patcher" payload pristine/qvrt_uk_patch1.exe >/dev/null
    cp -r pristine reference && patch reference
    patched=$(content_state reference)
    journal=game/__qvrt_uk_patch1.jnl
    recovered=0
    # The points: the journal begun; the game archive growing, its header not yet written; its
    # header written; the commit.
    old_size=$(stat -c %s pristine/game_common.kwv)
    old_header=$(head -c 8 pristine/game_common.kwv | od -An -tx1)
    for point in '-e $journal' \
        '$(stat -c %s game/game_common.kwv) -gt $old_size -a "$(head -c 8 game/game_common.kwv | od -An -tx1)" = "$old_header"' \
        '"$(head -c 8 game/game_common.kwv | od -An -tx1)" != "$old_header"' \
        '-n "$(grep -x C $journal 2>/dev/null)"'; do
        # The watch only polls: on a busy machine the run can finish before it is seen at the
        # point, so a point is tried again (the run at the lowest priority) until it leaves a
        # journal, a few times at most.
        for attempt in 1 2 3 4 5; do
            rm -rf game && cp -r pristine game
            (cd game && exec nice -n 19 $runner ./qvrt_uk_patch1.exe </dev/null >/dev/null 2>&1) & pid=$!
            while kill -0 "$pid" 2>/dev/null && ! eval "[ $point ]"; do :; done
            kill -9 "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
            left=0 && [ -e "$journal" ] && left=1
            patch game
            check "killed at [ $point ]: patched on the next start" [ "$status" -eq 0 -a "$(content_state game)" = "$patched" ]
            [ "$left" -eq 1 ] && recovered=$((recovered + 1)) && break
        done
    done
    # The run is quick past the archive's growth: two points at least are caught.
    check "killed: journals were left and recovered" [ "$recovered" -ge 2 ]
    cd "$here"
fi

# Folders with a further attribute bit (hidden) are taken for files, whose copies fail: the run is
# undone. Plain subfolders of a merge folder are skipped.
mkdir -p case8 && cd case8 && make_game game && assemble game odd-folders
before=$(state game)
patch game
check "odd folders: payload's hidden folder" grep -qx 'Error while coping file: .cache ' "$here/out.txt"
check "odd folders: plain subfolder skipped" [ -z "$(grep -e 'plain' -e 'inner.txt' "$here/out.txt" | grep -v '^_menu_common.kwv')" ]
check "odd folders: status 1" [ "$status" -eq 1 ]
check "odd folders: undone" [ "$(tail -1 "$here/out.txt")" = "The patch was not applied; the game is as it was. " ]
check "odd folders: game as it was" [ "$(state game)" = "$before" ]
cd "$here"

# mkpatch: an archive as payload, a program image too large, a payload that is neither, a name the
# patch program would not find itself under. A failure leaves an existing OUTPUT as it was.
mkdir -p case11/out && cd case11 && make_payload payload && run "$kwvpack" -q -n payload.kwv payload/ >/dev/null
run "$mkpatch" "$patcher" payload.kwv out/qvrt_uk_patch1.exe >out.txt 2>&1; status=$?
check "mkpatch archive payload: status 0" [ "$status" -eq 0 ]
check "mkpatch archive payload: padded" [ "$(head -c 1114112 out/qvrt_uk_patch1.exe | tail -c 1 | od -An -tx1 | tr -d ' ')" = "00" ]
check "mkpatch archive payload: payload appended" cmp -s payload.kwv <(tail -c +1114113 out/qvrt_uk_patch1.exe)
[ -z "$wine" ] && check "mkpatch: the program runs as it stands" [ -x out/qvrt_uk_patch1.exe ]
cp out/qvrt_uk_patch1.exe good.exe
head -c 1114113 /dev/zero >big.exe
run "$mkpatch" big.exe payload.kwv out/qvrt_uk_patch1.exe >out.txt 2>&1; status=$?
check "mkpatch big image: refused" [ "$status" -eq 1 ]
check "mkpatch big image: message" grep -q 'big.exe is 1114113 bytes, larger than the payload offset 1114112' out.txt
printf 'not an archive' >bogus.kwv
run "$mkpatch" "$patcher" bogus.kwv out/qvrt_uk_patch1.exe >out.txt 2>&1; status=$?
sed -i 's/\r$//' out.txt
check "mkpatch bogus payload: refused" [ "$status" -eq 1 ]
check "mkpatch bogus payload: names the payload" grep -qx 'ERROR: the payload bogus.kwv is no archive' out.txt
# A payload file that cannot be read: a named pipe (Linux only: wine would wait on it).
mkdir -p unreadable && printf 'x' >unreadable/a.txt
if [ -z "$wine" ] && mkfifo unreadable/pipe; then
    run "$mkpatch" "$patcher" unreadable out/qvrt_uk_patch1.exe >out.txt 2>&1; status=$?
    sed -i 's/\r$//' out.txt
    check "mkpatch unreadable payload file: refused" [ "$status" -eq 1 ]
    check "mkpatch unreadable payload file: names the folder" grep -qx 'ERROR: could not pack the payload folder unreadable' out.txt
    check "mkpatch unreadable payload file: no temporary names" [ -z "$(grep '~kwv' out.txt)" ]
fi
check "mkpatch failures: the old output kept" cmp -s good.exe out/qvrt_uk_patch1.exe
check "mkpatch failures: no temporary files" [ -z "$(find . -name '~kwv*')" ]
run "$mkpatch" "$patcher" payload.kwv nodir/qvrt_uk_patch1.exe >out.txt 2>&1; status=$?
sed -i 's/\r$//' out.txt
check "mkpatch missing folder: refused" [ "$status" -eq 1 ]
check "mkpatch missing folder: names the output" grep -qx 'ERROR: could not create output file nodir/qvrt_uk_patch1.exe' out.txt
run "$mkpatch" "$patcher" payload.kwv out/renamed.exe >out.txt 2>&1; status=$?
check "mkpatch other name: refused" [ "$status" -eq 1 -a ! -e out/renamed.exe ]
check "mkpatch other name: says why" grep -q 'must be named qvrt_uk_patch1.exe' out.txt
run "$mkpatch" "$patcher" payload.kwv out/QVRT_UK_Patch1.EXE >/dev/null 2>&1
check "mkpatch name in other case: accepted" [ $? -eq 0 ]
cd "$here"

# A start folder whose path passes 259 characters, made with a chain of short names: refused
# before anything changes (and no work folder at the file-system root).
if [ -z "$wine" ]; then
    deep=case12$(printf '/dddddddddddddddddddddddddddddd%.0s' $(seq 9))
    mkdir -p "$deep" && cd "$deep" && make_game . && assemble .
    before=$(snapshot .)
    patch .
    check "long start folder: status 1" [ "$status" -eq 1 ]
    check "long start folder: reported" grep -q '^Can not read the start folder' "$here/out.txt"
    check "long start folder: nothing changed" [ "$(snapshot .)" = "$before" ]
    check "long start folder: nothing at the root" [ ! -e /__qvrt_uk_patch1.exe ]
    cd "$here"
fi

# Links planted in the game folder lead out of it. Stale work folders that are links, or hold one,
# lose the links, never what they lead to; a journal that names anything a run never writes is not
# acted on at all: status 1, nothing changed, the journal kept for a person to look at.
mkdir -p case17/victim && cd case17 && make_game game && assemble game && printf keep >victim/keep.txt
outside() { (cd victim && find . -printf '%p %s\n' | sort); }
victim_before=$(outside)
ln -s ../victim game/__qvrt_uk_patch1.old && ln -s ../victim game/__game_common.kwv
mkdir -p game/__menu_common.kwv && ln -s ../../victim game/__menu_common.kwv/inside
patch game
check "planted links: nothing outside touched" [ "$(outside)" = "$victim_before" ]
if [ -z "$wine" ]; then
    check "planted links: patched" [ "$status" -eq 0 ]
    check "planted links: the links gone" [ -z "$(find game -maxdepth 2 -type l)" ]
else
    # Wine deletes what a link to a folder leads to, not the link (Windows deletes the link), and
    # so refuses to delete one that leads to a folder with something in it: the links stay, and a
    # run that cannot clear its work folders patches nothing.
    check "planted links: nothing patched under wine" [ "$status" -eq 1 -a "$(cat game/version.txt)" = "game 1.0" ]
    rm game/__qvrt_uk_patch1.old game/__game_common.kwv && rm -r game/__menu_common.kwv
fi
for journal in 'W ..\victim' 'A ..\victim\keep.txt' 'W ..' 'P *'; do
    printf '%s\n' "$journal" >game/__qvrt_uk_patch1.jnl
    before=$(state game)
    patch game
    check "journal [$journal]: status 1" [ "$status" -eq 1 ]
    said=$(tail -1 "$here/out.txt")
    check "journal [$journal]: says why (it said: $said)" [ "${said#"Check failed: __qvrt_uk_patch1.jnl in the game folder is no journal of a patch run: line 1 ($journal) "}" != "$said" -a "${said%"Nothing was changed; the file was kept. Look at it and delete it, then start the patch again. "}" != "$said" ]
    check "journal [$journal]: nothing changed" [ "$(state game)" = "$before" -a "$(outside)" = "$victim_before" ]
done
rm game/__qvrt_uk_patch1.jnl
cd "$here"

# A dangling link where the payload puts a new file is moved aside as a link, one in a stale work
# folder goes with it, one at a work folder's name in another case goes, and a file where a work
# folder belongs goes too; log.txt, a link to a file outside, is made anew: nothing is made or
# changed where the links lead. (Wine lists no dangling link, and acts on what a link to a file
# leads to.)
if [ -z "$wine" ]; then
    mkdir -p case19/victim && cd case19 && make_game game && assemble game && printf keep >victim/keep.txt
    mkdir -p game/maps/campaign game/__menu_common.kwv && printf 'stale' >game/__qvrt_uk_patch1.exe
    ln -s ../../../victim/made.txt game/maps/campaign/act2.txt
    ln -s ../../victim/made.txt game/__menu_common.kwv/dangling
    ln -s ../victim/made.txt game/__GAME_COMMON.KWV
    ln -s ../victim/keep.txt game/log.txt
    patch game
    check "dangling links: patched" [ "$status" -eq 0 ]
    check "dangling links: nothing made or changed where they lead" [ "$(ls victim)" = "keep.txt" -a "$(cat victim/keep.txt)" = "keep" ]
    check "dangling links: the new file in place" [ ! -L game/maps/campaign/act2.txt -a "$(cat game/maps/campaign/act2.txt)" = "act two" ]
    check "dangling links: no work folder left" [ -z "$(find game -maxdepth 1 -iname '__*')" ]
    check "dangling links: log.txt made anew" [ ! -L game/log.txt -a -f game/log.txt -a ! -s game/log.txt ]
    cd "$here"
fi

# The files a run makes in the game folder are opened through no link: a journal that is a link,
# or a second name of a file, is refused by name without being read (nothing it leads to is acted
# on or shown); a claim or probe that is one loses its name in the game folder, never the file.
mkdir -p case20/victim && cd case20 && make_game game && assemble game
printf 'W __menu_common.kwv\n' >victim/journal.txt && printf 'root:s3cret-line\n' >victim/secret.txt
victim_before=$(state victim)
for planted in 'ln -s ../victim/journal.txt' 'ln -s ../victim/secret.txt' 'ln victim/journal.txt'; do
    $planted game/__qvrt_uk_patch1.jnl
    before=$(state game)
    patch game
    check "journal [$planted]: status 1" [ "$status" -eq 1 ]
    check "journal [$planted]: refused by name, unread" [ "$(tail -1 "$here/out.txt")" = "Check failed: __qvrt_uk_patch1.jnl in the game folder is no journal of a patch run: it is a link. Nothing was changed; the file was kept. Look at it and delete it, then start the patch again. " ]
    check "journal [$planted]: nothing shown of what it leads to" [ -z "$(grep -e s3cret -e __menu_common "$here/out.txt")" ]
    check "journal [$planted]: nothing changed" [ "$(state game)" = "$before" -a "$(state victim)" = "$victim_before" ]
    rm game/__qvrt_uk_patch1.jnl
done
ln victim/secret.txt game/__qvrt_uk_patch1.lck && ln victim/journal.txt game/__qvrt_uk_patch1.tmp
patch game
check "claim and probe second names: patched" [ "$status" -eq 0 -a "$(cat game/version.txt)" = "game 1.1" ]
check "claim and probe second names: their files untouched" [ "$(state victim)" = "$victim_before" ]
# Windows tells its cluster, and makes no probe: a name planted there stays.
left=$(find game -maxdepth 1 -name '__*' ! -name "${wine:+__qvrt_uk_patch1.tmp}")
check "claim and probe second names: no name left (found: $left)" [ -z "$left" ]
cd "$here"

# Names no listing shows (none of their characters in the code page, bytes that are no UTF-8) in
# the run's own folders go with them. What truly cannot go (a read-only file) is named with the
# reason, by the next start too, and nothing else is changed.
mkdir -p case21 && cd case21 && make_game game && assemble game
for folder in __qvrt_uk_patch1.exe __menu_common.kwv __game_common.kwv __qvrt_uk_patch1.old; do
    mkdir -p "game/$folder/日本" && printf cjk >"game/$folder/日本.txt" && printf cjk >"game/$folder/日本/Ω.txt"
    printf 'no UTF-8' >"game/$folder/bad$(printf '\xff').txt"
    # Names Windows takes for a device's or cuts at their end, but for a path whole ("\\?\").
    mkdir -p "game/$folder/dot." && printf x >"game/$folder/nul" && printf x >"game/$folder/con.txt"
    printf x >"game/$folder/blank " && printf x >"game/$folder/dot./aux"
done
patch game
check "unshown names: patched" [ "$status" -eq 0 -a "$(cat game/version.txt)" = "game 1.1" ]
check "unshown names: the run's folders gone" [ -z "$(find game -maxdepth 1 -name '__*')" ]
if [ -z "$wine" ] || [ "$(id -u)" -ne 0 ]; then
    mkdir -p game/__game_common.kwv && printf locked >game/__game_common.kwv/日本.txt
    chmod a-w game/__game_common.kwv/日本.txt && printf 'W __game_common.kwv\n' >game/__qvrt_uk_patch1.jnl
    before=$(state game)
    patch game
    said=$(tail -1 "$here/out.txt")
    check "unremovable: status 1" [ "$status" -eq 1 ]
    # The folder as the system names it (on Linux with "/"), the rest as a listing shows it.
    shown=$(program_path "$here/case21/game") && if [ -z "$wine" ]; then shown=$shown/; else shown=$shown\\; fi
    check "unremovable: names it and why" [ "$said" = "An earlier patch run was interrupted, and the game could not be restored from __qvrt_uk_patch1.jnl: could not remove ${shown}__game_common.kwv\\??.txt (access denied). Make it writable and close the programs that use it, then start the patch again. " ]
    check "unremovable: nothing changed" [ "$(state game)" = "$before" ]
    chmod u+w game/__game_common.kwv/日本.txt
    patch game
    check "unremovable made writable: patched" [ "$status" -eq 0 -a -z "$(find game -maxdepth 1 -name '__*')" ]
fi
cd "$here"

# Two runs at once (a double click): the second finds the game folder claimed, says so and changes
# nothing. The first holds its claim while it waits for a key (no lng.kwv yet); a run that ends,
# or is killed, gives it up.
mkdir -p case18 && cd case18 && make_game game && assemble game && mv game/lng.kwv lng.kwv
hold_claim() {  # hold_claim: the first run, waiting for a key on the pipe "key" (its writer: fd 3)
    rm -f key && mkfifo key
    (cd game && exec $runner ./qvrt_uk_patch1.exe <../key >../first.txt 2>&1) & first=$!
    exec 3>key
    for _ in $(seq 600); do grep -q 'Can not find file' first.txt 2>/dev/null && break; sleep 0.1; done
}
hold_claim
cp lng.kwv game/lng.kwv
before=$(state game)
patch game
check "second run: status 1" [ "$status" -eq 1 ]
check "second run: says so" [ "$(tail -1 "$here/out.txt")" = "Another patch run is working in this game folder. Wait until it has finished, then start the patch again if it did not succeed. Nothing was changed. " ]
check "second run: nothing changed" [ "$(state game)" = "$before" ]
printf x >&3 && exec 3>&- && wait "$first"
if [ -z "$wine" ]; then
    rm game/lng.kwv && hold_claim && cp lng.kwv game/lng.kwv
    kill -9 "$first" && wait "$first" 2>/dev/null; exec 3>&-
fi
patch game
check "after the first run: patched" [ "$status" -eq 0 -a "$(cat game/version.txt)" = "game 1.1" ]
check "after the first run: no claim left" [ -z "$(find game -maxdepth 1 -name '__*')" ]
cd "$here"

# Wine running as root ignores the read-only attribute: there read_only_as_user.sh runs this case.
if [ -z "$wine" ] || [ "$(id -u)" -ne 0 ]; then read_only_case; fi

finish
