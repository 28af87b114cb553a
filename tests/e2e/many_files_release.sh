#!/bin/bash
# A release that changes 21,000 small files: mkpatch --from/--to makes its patch, whose manifest
# (some 250 KB, compact as it is) is larger than all the room the padding before the payload ever
# left beside the program, and the patch program applies it exactly: the game is then the new release. Run with the
# programs of this machine only: under wine or qemu the 21,000 files would take many minutes (on
# Linux they take most of a minute, most of it the folders read to find names as Windows does).
# Usage: many_files_release.sh MKPATCH PATCHER KWV KWVPACK [RUNNER]
set -u
mkpatch=$1 patcher=$2 kwv=$3 kwvpack=$4
runner=${5:-}
name=many_files_release
source "$(dirname "$0")/check.sh"
run() { $runner "$@"; }
skip_unless_program_fits "$patcher"
unset PATCH_REGISTRY

# The game's three archives, the same in both releases, and 21,000 files in 525 folders, every one
# of them changed. Each name carries a few digits of its own, as real names do.
mkdir -p content old
printf 'english' >content/lng.txt
for archive in lng menu_common game_common; do
    run "$kwvpack" -q "old/$archive.kwv" content/lng.txt >/dev/null || echo "kwvpack failed"
done
RANDOM=1
for region in $(seq -w 0 24); do
    for area in $(seq -w 0 20); do
        folder=old/maps/region_$region/area_$area && mkdir -p "$folder"
        for tile in $(seq -w 0 39); do
            printf 'tile %s of area %s, region %s' $tile $area $region \
                >"$folder/tile_${tile}_$(printf %04x $RANDOM).txt"
        done
    done
done
cp -r old new
find new/maps -type f -exec sh -c 'for file; do printf " v2" >>"$file"; done' _ {} +

mkdir -p out
run "$mkpatch" --program "$patcher" --from old --to new out/qvrt_uk_patch1.exe >out.txt 2>err.txt
status=$?
check "made: status 0" [ "$status" -eq 0 ]
sed 's/^/  mkpatch: /' err.txt
manifest=$(sed -n 's/.*, manifest \([0-9]*\) bytes$/\1/p' out.txt)
check "made: 21,000 files replaced" grep -q '^manifest: "old to new": 21000 files and 0 entries replaced' out.txt
# More than the padding beside the i686 product held when the manifest lived there (240,128 bytes).
check "made: a manifest larger than the padding's room" [ "${manifest:-0}" -gt 240128 ]

cp -r old game && cp out/qvrt_uk_patch1.exe game/
(cd game && run ./qvrt_uk_patch1.exe </dev/null >"$here/run.txt" 2>&1); status=$?
check "applied: status 0" [ "$status" -eq 0 ]
check "applied: last line" [ "$(tail -1 run.txt | tr -d '\r')" = "Patch finished. Press any key... " ]
[ "$status" -eq 0 ] || tail -5 run.txt | sed 's/^/  run: /'
# The run makes the folder Editor and packs the two merged archives again: their entries count.
check "applied: the game's files are the new release's" \
    diff -r -q -x log.txt -x qvrt_uk_patch1.exe -x Editor -x menu_common.kwv -x game_common.kwv game new
for archive in menu_common game_common; do
    check "applied: $archive.kwv as in the new release" \
        grep -qx '0 added, 0 removed, 0 changed, 1 unchanged' <(run "$kwv" diff game/$archive.kwv new/$archive.kwv | tr -d '\r')
done
finish
