#!/bin/bash
# Packing benchmark on a real game's assets (Debian's flare-game): kwvpack's MB/s with one thread
# per processor and with -j1, against its limit (the same 16 KiB blocks through compress2 at level 9,
# in memory, on one thread) and a peer (zip -9 -r), all measured in this run; best of five for
# each, the runs alternating. The archives of both thread counts must be the same to the byte.
# Also peak memory for the whole tree and a sixth of it, with 1, the processors' and 8 threads,
# which must not grow with the input.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/processors.sh
pin_processors "$@"
scripts/install-deps.sh build bench
cmake --preset native >/dev/null
cmake --build --preset native --target pack_bench >/dev/null
bench=build/native/bench/pack_bench
# Output on tmpfs where there is one: the benchmark measures the packer, not the disk.
out=$(mktemp -d -p "$( [ -w /dev/shm ] && echo /dev/shm || echo /tmp)")
trap 'rm -rf "$out"' EXIT
source bench/flare_tree.sh
tree=$(flare_tree "$out")

runs=5
# Lines: "<mode> <bytes> <seconds> <peak KiB> <processor seconds>"; -j1 runs are "single".
measure() {
  for _ in $(seq $runs); do
    "$bench" limit "$tree"
    "$bench" pack "$tree" "$out/flare.kwv"
    "$bench" pack "$tree" "$out/single.kwv" -j1 | sed 's/^pack/single/'
  done >"$out/runs.txt"
}
best() { grep "^$1 " "$out/runs.txt" | sort -k3 -g | head -1 | cut -d' ' -f2-; }
zip_seconds() {
  local best=""
  for _ in $(seq 3); do
    rm -f "$out/peer.zip"
    local start=$(date +%s.%N)
    (cd "$tree" && zip -9 -r -q "$out/peer.zip" .)
    local took=$(echo "$(date +%s.%N) - $start" | bc -l)
    if [ -z "$best" ] || (( $(echo "$took < $best" | bc -l) )); then best=$took; fi
  done
  echo "$best"
}

measure
read -r bytes limit_s _ limit_cpu < <(best limit)
read -r _ pack_s pack_peak pack_cpu < <(best pack)
read -r _ single_s single_peak single_cpu < <(best single)
peer_s=$(zip_seconds)
identical=no
cmp -s "$out/flare.kwv" "$out/single.kwv" && identical=yes
small=$out/small && mkdir -p "$small" && cp -r "$tree"/mods/empyrean_campaign "$small"/
peaks=""
for jobs in -j1 -j0 -j8; do
  read -r _ _ _ whole _ < <("$bench" pack "$tree" "$out/peak.kwv" $jobs)
  read -r _ small_bytes _ part _ < <("$bench" pack "$small" "$out/peak.kwv" $jobs)
  peaks+=$(printf '\n  %-4s %6s KiB whole tree, %6s KiB a sixth (%s bytes)' "$jobs" "$whole" "$part" "$small_bytes")
done

mb() { echo "scale=1; $bytes / 1000000 / $1" | bc -l; }
ratio() { echo "scale=2; $1 / $2" | bc -l; }
echo "input: $(find "$tree" -type f | wc -l) files, $bytes bytes; $(nproc) processors"
printf 'kwvpack       %6s MB/s   kwvpack/limit = %s (one thread per processor)\n' "$(mb "$pack_s")" "$(ratio "$limit_s" "$pack_s")"
printf 'kwvpack -j1   %6s MB/s   kwvpack -j1/limit = %s\n' "$(mb "$single_s")" "$(ratio "$limit_s" "$single_s")"
printf 'limit         %6s MB/s   (compress2 -9, one thread, in memory)\n' "$(mb "$limit_s")"
printf 'zip -9 -r     %6s MB/s   kwvpack -j1/zip = %s\n' "$(mb "$peer_s")" "$(ratio "$peer_s" "$single_s")"
printf 'archive       %s bytes, the same to the byte with -j1: %s; zip %s bytes\n' "$(stat -c %s "$out/flare.kwv")" "$identical" "$(stat -c %s "$out/peer.zip")"
printf 'peak memory%s\n' "$peaks"
# On a shared machine a run gets fewer processors than the machine has: processor time over
# wall-clock time tells how many each best run had.
printf 'processors had: limit %s, kwvpack %s, kwvpack -j1 %s\n' "$(ratio "$limit_cpu" "$limit_s")" "$(ratio "$pack_cpu" "$pack_s")" "$(ratio "$single_cpu" "$single_s")"
