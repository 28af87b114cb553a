#!/bin/bash
# What a patch run costs against what it changes: games whose game_common.kwv is about 125 MB
# (Debian's flare-game assets as they are), about 500 MB and about 1.5 GB (each non-text file
# joined with the next 3, or 11, so that the number of entries stays 1551), each patched three
# ways by a patch mkpatch --from/--to makes:
#   line     one line of one text entry changed, and one entry added;
#   tenth    a tenth of the entries changed (155 text entries), a line each;
#   compact  non-text entries making up more than 40 % of the archive changed by a few bytes each:
#            an update in place would leave more than a quarter of the archive unused.
# For each, measured in the same run, two processors (bench/processors.sh), alternating, best of
# three: the patch program's run on a fresh copy of the old game (its whole process, from start to
# exit), copying game_common.kwv once through a 1 MiB buffer with fsync, and kwvpack of just the
# entries the patch writes (what compressing them costs). A fourth run gives the extra disk at the
# run's peak: everything lives on a private tmpfs mounted for the benchmark, whose used bytes
# (statvfs) are read every 100 us while the run goes and once after it ends; the peak less what was
# used before the run started is exact to the page, as nothing else writes there. Without the
# rights to mount, a folder on /dev/shm is used and the figure includes what others write there.
# After the runs the game's archive must hold the new release's entries (kwv diff) and read whole
# (kwv test).
#
#   bash bench/archive_update_bench.sh [--no-large] [--game MB]... [--change KIND]...
#
# --no-large leaves out the 1.5 GB game; it is also left out, with a line saying so, where the
# file system (for the tmpfs: the memory, less 4 GiB left to the machine) has no room for it.
# --game (125, 500 or 1500) and --change (line, tenth or compact), each given once or more,
# measure only those games and changes (all of them when not given), for a look at one case; the
# targets are then judged only where their rows were measured.
# Targets, marked within or OVER: the one-line change on the 500 MB game takes at most 0.25 x the
# copy, at most 1.5 x the same change on the 125 MB game, and at most 4 MiB of extra disk; a
# compacting run takes at most 1.5 x the copy plus the compression of the entries it writes.
# The script fails only when a tool fails or the patched game is not the new release.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
source bench/processors.sh
pin_processors "$@"
usage() {
  echo "usage: bash bench/archive_update_bench.sh [--no-large] [--game 125|500|1500]... [--change line|tenth|compact]..." >&2
  exit 2
}
large=yes
games=()
changes=()
while [ $# -gt 0 ]; do
  case $1 in
    --no-large) large= ;;
    --game) [ $# -ge 2 ] || usage; case $2 in 125|500|1500) games+=("$2") ;; *) usage ;; esac; shift ;;
    --change) [ $# -ge 2 ] || usage; case $2 in line|tenth|compact) changes+=("$2") ;; *) usage ;; esac; shift ;;
    *) usage ;;
  esac
  shift
done
[ ${#games[@]} -gt 0 ] || games=(125 500 1500)
[ ${#changes[@]} -gt 0 ] || changes=(line tenth compact)
wanted_game() { [[ " ${games[*]} " == *" $1 "* ]]; }
scripts/install-deps.sh build bench
cmake --preset native >/dev/null
cmake --build --preset native -j2 --target archive_update_bench mkpatch patcher kwvpack kwv >/dev/null
bin=$PWD/build/native/src
helper=$PWD/build/native/bench/archive_update_bench
unset PATCH_REGISTRY
fail() { echo "archive_update_bench: $*" >&2; exit 1; }

# The measured file system, and the run's logs outside it.
logs=$(mktemp -d)
out=$(mktemp -d)
mounted=
cleanup() {
  if [ -n "$mounted" ]; then umount "$out" 2>/dev/null || umount -l "$out"; fi
  rm -rf "$out" "$logs"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP
reserve=$((4 << 30))
memory=$(awk '/^MemAvailable:/ { printf "%.0f\n", $2 * 1024 }' /proc/meminfo)
if [ "$memory" -gt $((reserve + (1 << 30))) ] &&
   mount -t tmpfs -o size=$((memory - reserve)),mode=0700 archive-update-bench "$out" 2>/dev/null; then
  mounted=yes
  echo "file system: a private tmpfs of $(((memory - reserve) >> 20)) MiB"
else
  rmdir "$out"
  out=$(mktemp -d -p /dev/shm)
  echo "file system: /dev/shm, shared (no rights to mount a private tmpfs): the extra disk includes what others write there"
fi
export TMPDIR=$out
free_bytes() {
  local free
  free=$(df --output=avail -B1 "$out" | tail -1)
  if [ -n "$mounted" ]; then
    memory=$(awk '/^MemAvailable:/ { printf "%.0f\n", $2 * 1024 }' /proc/meminfo)
    [ $((memory - reserve)) -ge "$free" ] || free=$((memory - reserve))
  fi
  echo "$free"
}

source bench/flare_tree.sh
tree=$(flare_tree "$out")
read -r text_bytes binary_bytes < <(find "$tree" -type f -printf '%s %f\n' |
  awk '$2 ~ /\.(txt|po|pot)$/ { t += $1; next } { b += $1 } END { printf "%.0f %.0f\n", t, b }')

# Lines of $out/results.txt: "JOIN CHANGE ARCHIVE_BYTES RUN COPY PACK EXTRA_BYTES PAYLOAD_BYTES".
: >"$out/results.txt"
best() { sort -g "$1" | head -1; }

# timed_run [--sample VOLUME]: the patch run on a fresh copy of the old game; prints its seconds
# (and, sampled, its extra bytes at the peak).
timed_run() {
  local seconds status rest
  rm -rf "$out/work" && cp -r "$out/old" "$out/work" && cp "$out/patch/qvrt_uk_patch1.exe" "$out/work/"
  read -r _ seconds status rest < <("$helper" run "$@" "$out/work" "$logs/run.log" ./qvrt_uk_patch1.exe)
  [ "${status:-1}" -eq 0 ] || { tail -5 "$logs/run.log" >&2; fail "the patch run ended with status ${status:-?} ($change change)"; }
  echo "$seconds${rest:+ $rest}"
}

# measure JOIN: builds the game of that size and measures its three patches.
measure() {
  local join=$1
  local estimate=$((text_bytes + join * binary_bytes))
  # The content, the old and new archives, the game run on and the run's peak as today (two
  # archives' size), with room to spare.
  local need=$((estimate * 13 / 2 + (1 << 30))) free
  free=$(free_bytes)
  if [ "$free" -lt "$need" ]; then
    echo "skipped the game of about $((estimate / 1000000)) MB: it needs about $((need >> 20)) MiB, $((free >> 20)) MiB are free"
    return 0
  fi
  local content=$out/content
  "$helper" content "$tree" "$content" "$join" >/dev/null
  mkdir -p "$out/old" "$out/patch"
  printf 'english\n' >"$out/lng.txt"
  "$bin/kwvpack" -q "$out/old/lng.kwv" "$out/lng.txt" >/dev/null
  "$bin/kwvpack" -q "$out/old/menu_common.kwv" "$out/lng.txt" >/dev/null
  "$bin/kwvpack" -q "$out/old/game_common.kwv" "$content/" >/dev/null
  local archive_bytes change round seconds status extra
  archive_bytes=$(stat -c %s "$out/old/game_common.kwv")
  echo "game_common.kwv of $archive_bytes bytes ($(find "$content" -type f | wc -l) entries)"
  for change in "${changes[@]}"; do
    "$helper" change "$change" "$content" "$out/new-content" "$out/written.txt" | sed 's/^/  /'
    mkdir -p "$out/new" "$out/written"
    cp "$out/old/lng.kwv" "$out/old/menu_common.kwv" "$out/new/"
    "$bin/kwvpack" -q "$out/new/game_common.kwv" "$out/new-content/" >/dev/null
    "$bin/mkpatch" --program "$bin/patcher" --from "$out/old" --to "$out/new" "$out/patch/qvrt_uk_patch1.exe" \
      >"$logs/mkpatch.log" 2>&1 || { cat "$logs/mkpatch.log" >&2; fail "mkpatch failed on the $change change"; }
    while IFS= read -r path; do
      mkdir -p "$(dirname "$out/written/$path")"
      ln "$out/new-content/$path" "$out/written/$path"
    done <"$out/written.txt"

    : >"$out/copy.txt" && : >"$out/pack.txt" && : >"$out/run.txt"
    for round in 1 2 3; do
      "$helper" copy "$out/old/game_common.kwv" "$out/copy.kwv" | cut -d' ' -f2 >>"$out/copy.txt"
      rm -f "$out/copy.kwv"
      "$helper" run "$out" "$logs/pack.log" "$bin/kwvpack" -q "$out/written.kwv" "$out/written/" >"$out/packed.txt"
      read -r _ seconds status <"$out/packed.txt"
      [ "$status" -eq 0 ] || { cat "$logs/pack.log" >&2; fail "kwvpack of the written entries failed ($change change)"; }
      echo "$seconds" >>"$out/pack.txt"
      rm -f "$out/written.kwv"
      timed_run >>"$out/run.txt"
    done
    timed_run --sample "$out" >"$out/peak.txt"
    read -r _ extra <"$out/peak.txt"

    "$bin/kwv" diff "$out/work/game_common.kwv" "$out/new/game_common.kwv" >"$logs/diff.txt" ||
      fail "kwv diff failed after the $change change"
    grep -qx '0 added, 0 removed, 0 changed, [0-9]* unchanged' <(tail -1 "$logs/diff.txt") ||
      { tail -5 "$logs/diff.txt" >&2; fail "after the $change change game_common.kwv is not the new release's"; }
    "$bin/kwv" test "$out/work/game_common.kwv" >/dev/null || fail "kwv test failed after the $change change"
    echo "$join $change $archive_bytes $(best "$out/run.txt") $(best "$out/copy.txt") $(best "$out/pack.txt") $extra" \
      "$(( $(stat -c %s "$out/patch/qvrt_uk_patch1.exe") - 1114112 ))" >>"$out/results.txt"
    rm -rf "$out/work" "$out/new" "$out/new-content" "$out/written" "$out/patch"/*
  done
  rm -rf "$content" "$out/old" "$out/patch"
}

echo "$(nproc) processors"
! wanted_game 125 || measure 1
! wanted_game 500 || measure 4
if ! wanted_game 1500; then :
elif [ -n "$large" ]; then measure 12; else echo "skipped the game of about 1.5 GB (--no-large)"; fi

# The table, and the targets.
ratio() { echo "scale=3; ($1) / ($2)" | bc -l | sed 's/^\./0./'; }
verdict() { [ "$(echo "($1) <= ($2)" | bc -l)" -eq 1 ] && echo within || echo OVER; }
size() {
  awk -v b="$1" 'BEGIN { if (b >= 1e9) printf "%.2f GB", b / 1e9; else if (b >= 1e7) printf "%.0f MB", b / 1e6; else printf "%.0f KB", b / 1e3 }'
}
declare -A words=([line]="one line of one entry, one entry added" [tenth]="10% of the entries, a line each"
  [compact]="entries of 40% of the archive, a few bytes each")
echo
printf '| %-16s | %-47s | %8s | %13s | %8s | %-20s | %15s | %9s |\n' "game_common.kwv" "change" "run" "copy, fsync" \
  "run/copy" "extra disk at peak" "written, packed" "payload"
printf '|%s|%s|%s|%s|%s|%s|%s|%s|\n' "$(printf -- '-%.0s' {1..18})" "$(printf -- '-%.0s' {1..49})" \
  "$(printf -- '-%.0s' {1..10})" "$(printf -- '-%.0s' {1..15})" "$(printf -- '-%.0s' {1..10})" \
  "$(printf -- '-%.0s' {1..22})" "$(printf -- '-%.0s' {1..17})" "$(printf -- '-%.0s' {1..11})"
while read -r join change archive run copy pack extra payload; do
  printf '| %-16s | %-47s | %6.3f s | %11.3f s | %7.2fx | %-20s | %13.3f s | %9s |\n' "$(size "$archive")" \
    "${words[$change]}" "$run" "$copy" "$(ratio "$run" "$copy")" \
    "$(size "$extra") ($(ratio "$extra" "$archive")x)" "$pack" "$payload"
done <"$out/results.txt"
echo
row() { awk -v j="$1" -v c="$2" '$1 == j && $2 == c' "$out/results.txt"; }
read -r _ _ _ small_run _ < <(row 1 line) || true
if read -r _ _ _ run copy _ extra _ < <(row 4 line); then
  echo "one-line change, 500 MB: run / copy $(ratio "$run" "$copy") (target 0.25: $(verdict "$run" "0.25 * $copy"))"
  [ -z "${small_run:-}" ] ||
    echo "one-line change, run(500 MB) / run(125 MB) $(ratio "$run" "$small_run") (target 1.5: $(verdict "$run" "1.5 * $small_run"))"
  echo "one-line change, 500 MB: extra disk $(ratio "$extra" 1048576) MiB (target 4 MiB: $(verdict "$extra" 4194304))"
fi
while read -r join change archive run copy pack _; do
  [ "$change" = compact ] || continue
  limit="1.5 * $copy + $pack"
  printf 'compacting run, %s: %.3f s, %s x (1.5 x the copy + the written entries packed: %.3f s) (target 1.0: %s)\n' \
    "$(size "$archive")" "$run" "$(ratio "$run" "$limit")" "$(echo "$limit" | bc -l)" "$(verdict "$run" "$limit")"
done <"$out/results.txt"
