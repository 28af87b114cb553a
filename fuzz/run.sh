#!/bin/bash
# Runs fuzz targets one after the other, each for SECONDS on one core, and prints per target the
# executions, executions per second of the run and per second of processor time (the run's figure
# drops when other work shares the core; the second does much less), coverage (edges and
# features), corpus size and findings.
#
#   fuzz/run.sh SECONDS [TARGET...]
#
# Every fuzz/*_fuzz.cpp is a target (all of them when none is named), built by the fuzz preset
# into build/fuzz. Each starts from its seed corpus fuzz/corpus/TARGET and its dictionary
# fuzz/TARGET.dict where it has them; what it adds to the corpus and every finding (crash-*,
# leak-*, timeout-*, oom-*) stays in a work folder, printed at the end. Exit status 1 when a
# target has a finding or did not run.
#
# KWV_FUZZ_BUILD   build folder (default build/fuzz)
# KWV_FUZZ_WORK    work folder (default a new one under /tmp)
# KWV_FUZZ_FLAGS   further libFuzzer flags, e.g. "-seed=1"
#
# The targets whose inputs range from a fraction of a millisecond to tens of milliseconds (a full
# file table, a pack of hundreds of blocks) run with -entropic_scale_per_exec_time=1: the fuzzer
# then mutates the quick inputs more often than the slow ones, which it still keeps and runs. With
# it a run is not repeatable even with -seed.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
seconds=${1:?usage: fuzz/run.sh SECONDS [TARGET...]}
shift
build=${KWV_FUZZ_BUILD:-$here/../build/fuzz}
work=${KWV_FUZZ_WORK:-$(mktemp -d /tmp/kwv-fuzz.XXXXXX)}
# Absolute: a target may change its current folder, and libFuzzer writes findings relative to it.
work=$(mkdir -p "$work" && cd "$work" && pwd)

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in "$here"/*_fuzz.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi

# stat NAME LOG: the value of libFuzzer's closing statistic NAME.
stat() { sed -n "s/^stat::$1: *//p" "$2" | tail -1; }

row() { printf '%-22s %8s %12s %9s %10s %7s %8s %8s %9s\n' "$@"; }
row target seconds executions exec/s exec/cpu-s edges features corpus findings
TIMEFORMAT='%U %S'  # the processor time of each run, from bash's time
status=0
total=0
for target in "${targets[@]}"; do
  program=$build/$target
  out=$work/$target
  mkdir -p "$out/corpus" "$out/findings"
  if [ ! -x "$program" ]; then
    printf '%-22s not built (%s)\n' "$target" "$program"
    status=1
    continue
  fi
  seeds=()
  [ -d "$here/corpus/$target" ] && seeds=("$here/corpus/$target")
  dictionary=()
  [ -f "$here/$target.dict" ] && dictionary=("-dict=$here/$target.dict")
  schedule=()
  case $target in
    name_index_fuzz | pack_roundtrip_fuzz) schedule=(-entropic_scale_per_exec_time=1) ;;
  esac
  # A single allocation above 256 MiB is a finding: no sound input needs one, and a damaged size
  # field that makes one is a way to exhaust memory with a few bytes.
  # shellcheck disable=SC2086  # KWV_FUZZ_FLAGS is a list of flags
  cpu=$( { time "$program" -max_total_time="$seconds" -timeout=30 -malloc_limit_mb=256 \
    -print_final_stats=1 -artifact_prefix="$out/findings/" "${dictionary[@]}" "${schedule[@]}" \
    ${KWV_FUZZ_FLAGS:-} \
    "$out/corpus" "${seeds[@]}" >"$out/log" 2>&1; } 2>&1)
  executions=$(stat number_of_executed_units "$out/log")
  rate=$(stat average_exec_per_sec "$out/log")
  # The last status line: "#N DONE cov: E ft: F corp: C/size ..."
  read -r edges features corpus < <(grep -E '^#[0-9]+.*cov: ' "$out/log" | tail -1 |
    sed -E 's/.*cov: ([0-9]+) ft: ([0-9]+) corp: ([0-9]+).*/\1 \2 \3/')
  findings=$(find "$out/findings" -type f | wc -l)
  cpu_rate=$(awk -v n="${executions:-0}" -v t="$cpu" 'BEGIN { split(t, c, " "); s = c[1] + c[2];
    print (s > 0 ? int(n / s) : "?") }')
  row "$target" "$seconds" "${executions:-?}" "${rate:-?}" "$cpu_rate" "${edges:-?}" \
    "${features:-?}" "${corpus:-?}" "$findings"
  total=$((total + ${executions:-0}))
  if [ "$findings" -ne 0 ] || [ -z "$executions" ]; then
    status=1
    grep -E '^(finding|SUMMARY|==[0-9]+==ERROR)' "$out/log" | head -5 | sed 's/^/    /'
    find "$out/findings" -type f | sed 's/^/    finding: /'
  fi
done
echo "executions in all: $total; corpora, findings and logs in $work"
exit $status
