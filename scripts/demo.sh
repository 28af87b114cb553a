#!/bin/bash
# The main job, end to end on this machine: installs what is missing, builds, makes a sample game
# installation and a sample payload, assembles the patch program "qvrt_uk_patch1.exe" with mkpatch,
# runs it in the game folder (no registry here: the start folder is the game folder), and shows
# what changed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build
quiet() {  # quiet COMMAND...: its output only when it fails (compile errors go to standard output)
  local out
  out=$("$@" 2>&1) || { printf '%s\n' "$out" >&2; echo "demo: failed: $*" >&2; return 1; }
}
quiet cmake --preset native
quiet cmake --build --preset native --target patcher mkpatch kwvpack kwvunpack
bin=$(pwd)/build/native/src

demo=$(pwd)/demo
rm -rf "$demo" && mkdir -p "$demo"
cd "$demo"

# The installed game: its language archive, the two archives the patch merges into, other files.
mkdir -p content/menu/ui content/game/maps game
printf 'menu layout v1\n' >content/menu/layout.txt
printf 'button sprite v1\n' >content/menu/ui/button.txt
seq -f 'tile %g grass' 1 3000 >content/game/maps/start.map
printf 'unit stats v1\n' >content/game/units.txt
printf 'english\n' >content/lng.txt
(cd game && "$bin/kwvpack" -q lng.kwv ../content/lng.txt \
   && "$bin/kwvpack" -q menu_common.kwv ../content/menu/ \
   && "$bin/kwvpack" -q game_common.kwv ../content/game/)
printf 'game 1.0\n' >game/version.txt
mkdir -p game/maps && printf 'old campaign\n' >game/maps/campaign.txt

# The payload: files at the top and in nested folders, and the two merge folders, each with a file
# that replaces an entry, a new one and a subfolder that is not merged.
mkdir -p payload/maps/campaign payload/_menu_common.kwv/skipped payload/_game_common.kwv/skipped
printf 'game 1.1\n' >payload/version.txt
printf 'new campaign\n' >payload/maps/campaign.txt
printf 'act two\n' >payload/maps/campaign/act2.txt
printf 'menu layout v2\n' >payload/_menu_common.kwv/layout.txt
printf 'new menu entry\n' >payload/_menu_common.kwv/credits.txt
printf 'never merged\n' >payload/_menu_common.kwv/skipped/ignored.txt
printf 'unit stats v2\n' >payload/_game_common.kwv/units.txt
printf 'new game entry\n' >payload/_game_common.kwv/balance.txt
printf 'never merged\n' >payload/_game_common.kwv/skipped/ignored.txt

entries() {  # entries ARCHIVE...: per entry its archive, name and first line
  local archive
  for archive in "$@"; do
    rm -rf listing && "$bin/kwvunpack" -q "$archive" listing
    (cd listing && find . -type f | sort | while read -r f; do
      printf '    %-16s %-22s %s\n' "$(basename "$archive")" "${f#./}" "$(head -1 "$f")"
    done)
  done
  rm -rf listing
}
files() {  # the game folder: folders, and files with their first line (text) or size
  (cd game && find . -mindepth 1 | sort | while read -r f; do
    if [ -d "$f" ]; then echo "    ${f#./}/"
    elif [[ "$f" == *.txt ]]; then printf '    %-26s %s\n' "${f#./}" "$(head -1 "$f")"
    else printf '    %-26s %s bytes\n' "${f#./}" "$(stat -c %s "$f")"; fi
  done)
}

echo "== assembling the patch"
"$bin/mkpatch" "$bin/patcher" payload game/qvrt_uk_patch1.exe
entries game/menu_common.kwv game/game_common.kwv >before.txt
files >files-before.txt
echo
echo "== running qvrt_uk_patch1.exe in the game folder"
echo "No registry entry here: Warning 1304 (no key) and Warning 1303 (no value) follow, and the start folder is taken as the game folder."
(cd game && ./qvrt_uk_patch1.exe </dev/null) || { echo "patch run failed with status $?"; exit 1; }
echo
entries game/menu_common.kwv game/game_common.kwv >after.txt
files >files-after.txt

echo "== archive entries, before and after"
diff before.txt after.txt || true
echo
echo "== files of the game folder, before and after"
diff files-before.txt files-after.txt || true
echo
echo "log.txt: $(stat -c %s game/log.txt) bytes"
