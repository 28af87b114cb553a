#!/bin/bash
# Unpacking benchmark on Debian's flare-game assets: kwvunpack's MB/s against its limit (every
# block inflated with uncompress, in memory) and a peer (unzip -q of a zip -9 -r of the same tree),
# measured in this run, best of five alternating runs; output on tmpfs. Also the time to mount an
# archive of 4096 entries.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build bench
cmake --preset native >/dev/null
cmake --build --preset native --target unpack_bench kwvpack >/dev/null
bench=build/native/bench/unpack_bench
tree=/usr/share/games/flare
out=$(mktemp -d -p "$( [ -w /dev/shm ] && echo /dev/shm || echo /tmp)")
trap 'rm -rf "$out"' EXIT

build/native/src/kwvpack -q "$out/flare.kwv" "$tree/" 2>/dev/null
(cd "$tree" && zip -9 -r -q "$out/peer.zip" .)
for _ in 1 2 3 4 5; do
  "$bench" limit "$out/flare.kwv"
  rm -rf "$out/unpacked"; "$bench" unpack "$out/flare.kwv" "$out/unpacked"
  rm -rf "$out/unzipped"; start=$(date +%s.%N); unzip -q "$out/peer.zip" -d "$out/unzipped"
  echo "peer 0 $(echo "$(date +%s.%N) - $start" | bc -l)"
done >"$out/runs.txt"
best() { grep "^$1 " "$out/runs.txt" | sort -k3 -g | head -1 | cut -d' ' -f2-; }
read -r bytes limit_s < <(best limit)
read -r _ unpack_s < <(best unpack)
read -r _ peer_s < <(best peer)

mkdir -p "$out/many"
for i in $(seq 4096); do printf '%s' "$i" >"$out/many/entry$i.txt"; done
build/native/src/kwvpack -q "$out/many.kwv" "$out/many/"
read -r _ _ mount_s < <("$bench" mount "$out/many.kwv")

mb() { echo "scale=1; $bytes / 1000000 / $1" | bc -l; }
echo "input: $bytes bytes inflated from $(stat -c %s "$out/flare.kwv") archived"
printf 'kwvunpack     %7s MB/s   kwvunpack/limit = %s\n' "$(mb "$unpack_s")" "$(echo "scale=2; $limit_s / $unpack_s" | bc -l)"
printf 'limit         %7s MB/s\n' "$(mb "$limit_s")"
printf 'unzip -q      %7s MB/s   kwvunpack/unzip = %s\n' "$(mb "$peer_s")" "$(echo "scale=2; $peer_s / $unpack_s" | bc -l)"
printf 'mount of 4096 entries: %.2f ms\n' "$(echo "$mount_s * 1000" | bc -l)"
