#!/bin/bash
# Comparing two releases of a game whose "game_common.kwv" holds Debian's flare-game assets (1551
# files) and 10 top-level entries: the newer release changes 5 entries and adds one, in
# "game_common.kwv" and in "menu_common.kwv" (200 small entries), both packed with the same switches. Measured in the
# same run, best of five alternating runs, warm cache, everything on tmpfs where there is one:
# - mkpatch --dry-run --from/--to against reading the four archives (cat to /dev/null);
# - kwv diff of the two game archives against reading them;
# - kwv test of the newer game archive against the limit (every block inflated with uncompress, in
#   memory, on one thread).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/processors.sh
pin_processors "$@"
scripts/install-deps.sh build bench
cmake --preset native >/dev/null
cmake --build --preset native --target unpack_bench kwvpack kwv mkpatch patcher >/dev/null
bin=$(pwd)/build/native/src
limit=$(pwd)/build/native/bench/unpack_bench
out=$(mktemp -d -p "$( [ -w /dev/shm ] && echo /dev/shm || echo /tmp)")
trap 'rm -rf "$out"' EXIT
source bench/flare_tree.sh
tree=$(flare_tree "$out")

# The older release: lng.kwv, menu_common.kwv (200 small entries) and game_common.kwv (the tree and
# 10 top-level entries, which the patch run replaces).
mapfile -t texts < <(cd "$tree" && find . -type f -name '*.txt' | sort)
mkdir -p "$out/menu" "$out/old" "$out/new"
for i in $(seq 0 199); do cp "$tree/${texts[i]}" "$out/menu/menu_$i.txt"; done
for i in $(seq 0 9); do cp "$tree/${texts[200 + i]}" "$tree/entry_$i.txt"; done
printf 'english\n' >"$out/lng.txt"
"$bin/kwvpack" -q "$out/old/lng.kwv" "$out/lng.txt"
cp "$out/old/lng.kwv" "$out/new/lng.kwv"
"$bin/kwvpack" -q "$out/old/menu_common.kwv" "$out/menu/"
"$bin/kwvpack" -q "$out/old/game_common.kwv" "$tree/"
# The newer release: 5 entries changed and one added in each archive, packed the same way.
for i in 1 2 3 4 5; do
  echo "changed" >>"$out/menu/menu_$((i * 30)).txt"
  echo "changed" >>"$tree/entry_$i.txt"
done
echo "added" >"$out/menu/menu_added.txt"
echo "added" >"$tree/entry_added.txt"
"$bin/kwvpack" -q "$out/new/menu_common.kwv" "$out/menu/"
"$bin/kwvpack" -q "$out/new/game_common.kwv" "$tree/"
rm -rf "$out/menu" "$tree"
archives=("$out"/old/*_common.kwv "$out"/new/*_common.kwv)
games=("$out/old/game_common.kwv" "$out/new/game_common.kwv")

# Lines: "<what> <seconds> <processor seconds>".
timed() {
  local what=$1 start end; shift
  start=$(date +%s.%N)
  /usr/bin/time -f "%U %S" -o "$out/time.txt" "$@" >/dev/null
  end=$(date +%s.%N)
  echo "$what $(echo "$end - $start" | bc -l) $(awk '{ print $1 + $2 }' "$out/time.txt")"
}
for _ in 1 2 3 4 5; do
  timed read cat "${archives[@]}"
  timed mkpatch "$bin/mkpatch" --dry-run --from "$out/old" --to "$out/new" "$out/qvrt_uk_patch1.exe"
  timed read_games cat "${games[@]}"
  timed diff "$bin/kwv" diff "${games[@]}"
  timed test "$bin/kwv" test "${games[1]}"
  "$limit" limit "${games[1]}" | cut -d' ' -f1,3,4
done >"$out/runs.txt"
best() { grep "^$1 " "$out/runs.txt" | sort -k2 -g | head -1 | cut -d' ' -f2-; }
read -r read_s _ < <(best read)
read -r mkpatch_s mkpatch_cpu < <(best mkpatch)
read -r read_games_s _ < <(best read_games)
read -r diff_s diff_cpu < <(best diff)
read -r test_s test_cpu < <(best test)
read -r limit_s limit_cpu < <(best limit)

ratio() { echo "scale=2; $1 / $2" | bc -l; }
had() { echo "scale=2; $1 / $2" | bc -l; }
echo "archives: $(du -cb "${archives[@]}" | tail -1 | cut -f1) bytes, game archives $(du -cb "${games[@]}" | tail -1 | cut -f1) bytes; $(nproc) processors"
echo "the plan: $("$bin/mkpatch" --dry-run --from "$out/old" --to "$out/new" "$out/qvrt_uk_patch1.exe" | wc -l) lines; kwv diff: $("$bin/kwv" diff "${games[@]}" | tail -1)"
printf 'mkpatch --dry-run   %7.3f s   %5s x reading the four archives (%.3f s)   processors had %s\n' \
  "$mkpatch_s" "$(ratio "$mkpatch_s" "$read_s")" "$read_s" "$(had "$mkpatch_cpu" "$mkpatch_s")"
printf 'kwv diff            %7.3f s   %5s x reading the two archives (%.3f s)    processors had %s\n' \
  "$diff_s" "$(ratio "$diff_s" "$read_games_s")" "$read_games_s" "$(had "$diff_cpu" "$diff_s")"
printf 'kwv test            %7.3f s   %5s x the limit'"'"'s speed (%.3f s)          processors had %s\n' \
  "$test_s" "$(ratio "$limit_s" "$test_s")" "$limit_s" "$(had "$test_cpu" "$test_s")"
printf 'limit (uncompress, one thread, in memory) processors had %s\n' "$(had "$limit_cpu" "$limit_s")"
