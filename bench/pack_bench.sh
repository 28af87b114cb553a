#!/bin/bash
# Packing benchmark on a real game's assets (Debian's flare-game): kwvpack's MB/s against its limit
# (the same 16 KiB blocks through compress2 at level 9, in memory) and a peer (zip -9 -r), all
# measured in this run; best of five for each, kwvpack and limit runs alternating. Also peak memory for the whole tree and a tenth of
# it, which must not differ much: the builder's memory does not grow with its input.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build bench
cmake --preset native >/dev/null
cmake --build --preset native --target pack_bench >/dev/null
bench=build/native/bench/pack_bench
tree=/usr/share/games/flare
# Output on tmpfs where there is one: the benchmark measures the packer, not the disk.
out=$(mktemp -d -p "$( [ -w /dev/shm ] && echo /dev/shm || echo /tmp)")
trap 'rm -rf "$out"' EXIT

runs=5
# Limit and pack runs alternate so that both meet the same machine load; the best run of each
# counts. Lines: "<mode> <bytes> <seconds> <peak KiB>".
measure() {
  for _ in $(seq $runs); do
    "$bench" limit "$tree"
    "$bench" pack "$tree" "$out/flare.kwv" 2>/dev/null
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
read -r bytes limit_s _ < <(best limit)
read -r _ pack_s pack_peak < <(best pack)
peer_s=$(zip_seconds)
small=$out/small && mkdir -p "$small" && cp -r "$tree"/mods/empyrean_campaign "$small"/
read -r _ small_bytes _ small_peak < <("$bench" pack "$small" "$out/small.kwv" 2>/dev/null)

mb() { echo "scale=1; $bytes / 1000000 / $1" | bc -l; }
echo "input: $(find "$tree" -type f | wc -l) files, $bytes bytes"
printf 'kwvpack       %6s MB/s\n' "$(mb "$pack_s")"
printf 'limit         %6s MB/s   kwvpack/limit = %s\n' "$(mb "$limit_s")" "$(echo "scale=2; $limit_s / $pack_s" | bc -l)"
printf 'zip -9 -r     %6s MB/s   kwvpack/zip   = %s\n' "$(mb "$peer_s")" "$(echo "scale=2; $peer_s / $pack_s" | bc -l)"
printf 'archive       %s bytes; zip %s bytes\n' "$(stat -c %s "$out/flare.kwv")" "$(stat -c %s "$out/peer.zip")"
printf 'peak memory   %s KiB for %s bytes, %s KiB for %s bytes\n' "$pack_peak" "$bytes" "$small_peak" "$small_bytes"
