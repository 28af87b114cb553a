#!/bin/bash
# The whole patch run on a game whose "game_common.kwv" holds Debian's flare-game assets (1551
# files) and 300 small top-level entries, and whose payload replaces 300 files of the installation,
# 100 entries of "menu_common.kwv" and the 300 top-level entries of "game_common.kwv". Measured in
# the same run: the patch run, its parts (the five tool calls it makes, one by one), and the patch
# run with the builder on one thread (-j1); best of five each, alternating; peak memory of both
# runs. Everything on tmpfs where there is one.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build bench
cmake --preset native >/dev/null
cmake --build --preset native --target patch_bench kwvpack kwvunpack >/dev/null
bench=$(pwd)/build/native/bench/patch_bench
bin=$(pwd)/build/native/src
out=$(mktemp -d -p "$( [ -w /dev/shm ] && echo /dev/shm || echo /tmp)")
trap 'rm -rf "$out"' EXIT
source bench/flare_tree.sh
tree=$(flare_tree "$out")

# The installation: its archives, 300 loose files, and the patch program with its payload.
mapfile -t texts < <(cd "$tree" && find . -type f -name '*.txt' | sort)
mkdir -p "$out/menu" "$out/game/data" "$out/payload/data" "$out/payload/_menu_common.kwv" \
  "$out/payload/_game_common.kwv"
cp -r "$tree" "$out/common"
for i in $(seq 0 199); do cp "$tree/${texts[i]}" "$out/menu/menu_$i.txt"; done
for i in $(seq 0 299); do
  cp "$tree/${texts[200 + i]}" "$out/common/entry_$i.txt"
  cp "$tree/${texts[500 + i]}" "$out/game/data/file_$i.txt"
  { cat "$tree/${texts[800 - i]}"; echo "patched"; } >"$out/payload/_game_common.kwv/entry_$i.txt"
  { cat "$tree/${texts[i]}"; echo "patched"; } >"$out/payload/data/file_$i.txt"
done
for i in $(seq 0 99); do
  { cat "$tree/${texts[i]}"; echo "patched"; } >"$out/payload/_menu_common.kwv/menu_$i.txt"
done
printf 'english\n' >"$out/lng.txt"
"$bin/kwvpack" -q "$out/game/lng.kwv" "$out/lng.txt"
"$bin/kwvpack" -q "$out/game/menu_common.kwv" "$out/menu/"
"$bin/kwvpack" -q "$out/game/game_common.kwv" "$out/common/"
"$bin/kwvpack" -q -n "$out/payload.kwv" "$out/payload/"
head -c 1114112 /dev/zero >"$out/game/qvrt_uk_patch1.exe"
cat "$out/payload.kwv" >>"$out/game/qvrt_uk_patch1.exe"
rm -rf "$out/common" "$out/menu"

# Each measurement in a fresh copy of the installation. Lines: "parts <5 x seconds> <peak KiB>",
# "run <seconds> <peak KiB> <processor seconds>", and the same as "single" for the run with -j1.
fresh() { rm -rf "$out/work" && cp -r "$out/game" "$out/work"; }
for _ in 1 2 3 4 5; do
  fresh; "$bench" parts "$out/work"
  fresh; "$bench" run "$out/work" </dev/null
  fresh; "$bench" run "$out/work" -j1 </dev/null | sed 's/^run/single/'
done >"$out/runs.txt"
best() { grep "^$1 " "$out/runs.txt" | sort -k2 -g | head -1 | cut -d' ' -f2-; }
best_parts() {  # each part's best, and their sum
  awk '/^parts / { for (i = 2; i <= 6; ++i) if (!(i in b) || $i < b[i]) b[i] = $i }
       END { s = 0; for (i = 2; i <= 6; ++i) { printf "%s ", b[i]; s += b[i] }; print s }' "$out/runs.txt"
}
read -r run_s run_peak run_cpu < <(best run)
read -r single_s single_peak single_cpu < <(best single)
read -r payload_s menu_u_s game_u_s menu_p_s game_p_s parts_s < <(best_parts)

# The last run patched the game: its archive holds the payload's entries.
"$bin/kwvunpack" -q "$out/work/game_common.kwv" "$out/check" >/dev/null
cmp -s "$out/check/entry_7.txt" "$out/payload/_game_common.kwv/entry_7.txt" ||
  { echo "patch_bench: the patch run did not merge its payload" >&2; exit 1; }

ratio() { echo "scale=2; $1 / $2" | bc -l; }
echo "game_common.kwv: $(stat -c %s "$out/game/game_common.kwv") bytes; payload $(stat -c %s "$out/payload.kwv") bytes; $(nproc) processors"
printf 'patch run              %7.3f s   run/parts = %s, run/run -j1 = %s\n' "$run_s" "$(ratio "$run_s" "$parts_s")" "$(ratio "$run_s" "$single_s")"
printf '  unpack payload       %7.3f s\n' "$payload_s"
printf '  unpack menu_common   %7.3f s\n' "$menu_u_s"
printf '  unpack game_common   %7.3f s\n' "$game_u_s"
printf '  pack menu_common     %7.3f s\n' "$menu_p_s"
printf '  pack game_common     %7.3f s\n' "$game_p_s"
printf '  sum of the parts     %7.3f s\n' "$parts_s"
printf 'patch run, -j1         %7.3f s\n' "$single_s"
printf 'peak memory            %s KiB, with -j1 %s KiB\n' "$run_peak" "$single_peak"
printf 'processors had         %s, with -j1 %s\n' "$(ratio "$run_cpu" "$run_s")" "$(ratio "$single_cpu" "$single_s")"
