#!/bin/bash
# Delta codec benchmark: a pair of 256 MiB files (random bytes from a fixed seed; the new one with
# 2048 scattered edits of 1 to 64 bytes, a 1 MiB insertion and a 1 MiB deletion, from delta_pair),
# on tmpfs. Against xdelta3 at its default level without secondary compression, measured in the
# same run, best of five alternating runs: `kwv delta` against `xdelta3 -e -S none` (wall-clock
# time and delta size), and `kwv apply` against `xdelta3 -d` (time and peak memory), each decoding
# its own delta. Limits: delta time <= 1.0 x xdelta3's, size <= 1.5 x, apply peak <= 64 MiB.
#
#   bash bench/delta_bench.sh [MIB]    (the old file's size, 256 by default)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build bench
cmake --preset native >/dev/null
cmake --build --preset native --target kwv delta_pair >/dev/null
kwv=$PWD/build/native/src/kwv
out=$(mktemp -d -p "$( [ -w /dev/shm ] && echo /dev/shm || echo /tmp)")
trap 'rm -rf "$out"' EXIT
build/native/bench/delta_pair "$out/old" "$out/new" "${1:-256}"

# measure NAME COMMAND...: one line "NAME seconds user+system-seconds peak-KiB" into runs.txt.
measure() {
  local name=$1; shift
  /usr/bin/time -f "%e %U %S %M" -o "$out/time.txt" "$@" >/dev/null
  read -r wall user system peak <"$out/time.txt"
  echo "$name $wall $(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.2f", u + s }') $peak" >>"$out/runs.txt"
}
: >"$out/runs.txt"
for _ in 1 2 3 4 5; do
  measure delta "$kwv" delta "$out/old" "$out/new" "$out/ours.delta"
  measure xdelta3_e xdelta3 -e -S none -f -s "$out/old" "$out/new" "$out/peer.delta"
  rm -f "$out/ours.out" "$out/peer.out"
  measure apply "$kwv" apply "$out/old" "$out/ours.delta" "$out/ours.out"
  measure xdelta3_d xdelta3 -d -f -s "$out/old" "$out/peer.delta" "$out/peer.out"
done
cmp "$out/ours.out" "$out/new" && cmp "$out/peer.out" "$out/new" || { echo "a delta did not rebuild the file" >&2; exit 1; }
rm -f "$out/peer.out" && xdelta3 -d -f -s "$out/old" "$out/ours.delta" "$out/peer.out" && cmp "$out/peer.out" "$out/new" ||
  { echo "xdelta3 did not rebuild the file from kwv's delta" >&2; exit 1; }

best() { grep "^$1 " "$out/runs.txt" | sort -k2 -g | head -1 | cut -d' ' -f2-; }
read -r delta_s delta_cpu delta_kib < <(best delta)
read -r peer_e_s peer_e_cpu peer_e_kib < <(best xdelta3_e)
read -r apply_s apply_cpu apply_kib < <(best apply)
read -r peer_d_s peer_d_cpu peer_d_kib < <(best xdelta3_d)
ours_size=$(stat -c %s "$out/ours.delta") peer_size=$(stat -c %s "$out/peer.delta")
ratio() { echo "scale=3; $1 / $2" | bc -l | sed 's/^\./0./'; }
verdict() { [ "$(echo "$1 <= $2" | bc -l)" -eq 1 ] && echo within || echo OVER; }

echo "pair: $(stat -c %s "$out/old") and $(stat -c %s "$out/new") bytes; $(nproc) processors"
printf '%-26s %9s %12s %10s %s\n' what seconds cpu-seconds peak-KiB ""
printf '%-26s %9s %12s %10s %s\n' "kwv delta" "$delta_s" "$delta_cpu" "$delta_kib" "time $(ratio "$delta_s" "$peer_e_s") x xdelta3 (limit 1.0: $(verdict "$delta_s" "$peer_e_s"))"
printf '%-26s %9s %12s %10s\n' "xdelta3 -e -S none" "$peer_e_s" "$peer_e_cpu" "$peer_e_kib"
printf '%-26s %9s %12s %10s %s\n' "kwv apply" "$apply_s" "$apply_cpu" "$apply_kib" "peak $(ratio "$apply_kib" "$peer_d_kib") x xdelta3, $(ratio "$apply_kib" 65536) x 64 MiB (limit 1.0: $(verdict "$apply_kib" 65536)); time $(ratio "$apply_s" "$peer_d_s") x xdelta3"
printf '%-26s %9s %12s %10s\n' "xdelta3 -d" "$peer_d_s" "$peer_d_cpu" "$peer_d_kib"
echo "delta size: kwv $ours_size, xdelta3 $peer_size bytes: $(ratio "$ours_size" "$peer_size") x (limit 1.5: $(verdict "$ours_size" "1.5 * $peer_size"))"
