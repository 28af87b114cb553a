#!/bin/bash
# Unpacking benchmark on Debian's flare-game assets: kwvunpack's and kwv test's MB/s against their
# limit (every block inflated with uncompress, in memory, on one thread) and a peer (unzip -q of a
# zip -9 -r of the same tree), measured in this run, best of five alternating runs; output on
# tmpfs; on 2 processors unless BENCH_PROCESSORS says otherwise (bench/processors.sh). Also the
# name table: mounting an archive of 4096 entries and looking up a name it does not hold, through
# the index and, measured in the same run, by the plain probe of every slot.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/processors.sh
pin_processors "$@"
scripts/install-deps.sh build bench
cmake --preset native >/dev/null
cmake --build --preset native --target unpack_bench kwvpack kwv >/dev/null
bench=build/native/bench/unpack_bench
out=$(mktemp -d -p "$( [ -w /dev/shm ] && echo /dev/shm || echo /tmp)")
trap 'rm -rf "$out"' EXIT
source bench/flare_tree.sh
tree=$(flare_tree "$out")

build/native/src/kwvpack -q "$out/flare.kwv" "$tree/"
(cd "$tree" && zip -9 -r -q "$out/peer.zip" .)
for _ in 1 2 3 4 5; do
  "$bench" limit "$out/flare.kwv"
  rm -rf "$out/unpacked"; "$bench" unpack "$out/flare.kwv" "$out/unpacked"
  rm -rf "$out/unzipped"; start=$(date +%s.%N); unzip -q "$out/peer.zip" -d "$out/unzipped"
  echo "peer 0 $(echo "$(date +%s.%N) - $start" | bc -l)"
  start=$(date +%s.%N)
  /usr/bin/time -f "%U %S" -o "$out/time.txt" build/native/src/kwv test "$out/flare.kwv" >/dev/null
  echo "test 0 $(echo "$(date +%s.%N) - $start" | bc -l) $(awk '{ print $1 + $2 }' "$out/time.txt")"
done >"$out/runs.txt"
best() { grep "^$1 " "$out/runs.txt" | sort -k3 -g | head -1 | cut -d' ' -f2-; }
read -r bytes limit_s limit_cpu < <(best limit)
read -r _ unpack_s unpack_cpu < <(best unpack)
read -r _ peer_s < <(best peer)
read -r _ test_s test_cpu < <(best test)

mkdir -p "$out/many"
for i in $(seq 4096); do printf '%s' "$i" >"$out/many/entry$i.txt"; done
build/native/src/kwvpack -q "$out/many.kwv" "$out/many/"
read -r _ mount_ms miss_us probe_full_us probe_empty_us < <("$bench" mount "$out/many.kwv")
# The plain probe's mount looked every name up twice: once on the table as it was (empty here),
# once while registering it into a table filling up; the rest of the mount is the same.
probe_mount_ms=$(echo "$mount_ms + 4096 * ($probe_empty_us + ($probe_empty_us + $probe_full_us) / 2) / 1000" | bc -l)

mb() { echo "scale=1; $bytes / 1000000 / $1" | bc -l; }
echo "input: $bytes bytes inflated from $(stat -c %s "$out/flare.kwv") archived; $(nproc) processors"
printf 'kwvunpack     %7s MB/s   kwvunpack/limit = %s\n' "$(mb "$unpack_s")" "$(echo "scale=2; $limit_s / $unpack_s" | bc -l)"
printf 'kwv test      %7s MB/s   kwv test/limit = %s\n' "$(mb "$test_s")" "$(echo "scale=2; $limit_s / $test_s" | bc -l)"
printf 'limit         %7s MB/s   (uncompress, one thread, in memory)\n' "$(mb "$limit_s")"
printf 'unzip -q      %7s MB/s   kwvunpack/unzip = %s\n' "$(mb "$peer_s")" "$(echo "scale=2; $peer_s / $unpack_s" | bc -l)"
printf 'mount of 4096 entries: %.2f ms (plain probe: %.1f ms)\n' "$mount_ms" "$probe_mount_ms"
printf 'processors had: limit %s, kwvunpack %s, kwv test %s\n' "$(echo "scale=2; $limit_cpu / $limit_s" | bc -l)" "$(echo "scale=2; $unpack_cpu / $unpack_s" | bc -l)" "$(echo "scale=2; $test_cpu / $test_s" | bc -l)"
printf 'miss in the full table: %.3f us (plain probe: %.1f us; %.1f us in an empty table)\n' "$miss_us" "$probe_full_us" "$probe_empty_us"
