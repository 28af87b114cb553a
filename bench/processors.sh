# Sourced by the benchmarks whose figures depend on the processors: runs the script again pinned
# to BENCH_PROCESSORS of the processors it may use (2 unless set; 0 for all of them), so that a
# machine with more measures what the figures were measured on. taskset is util-linux's.
pin_processors() {
  local wanted=${BENCH_PROCESSORS:-2} allowed=() part
  [ "$wanted" -gt 0 ] && [ "$(nproc)" -gt "$wanted" ] && [ -z "${BENCH_PINNED:-}" ] || return 0
  for part in $(taskset -pc $$ | sed 's/.*: *//' | tr ',' ' '); do
    if [[ $part == *-* ]]; then allowed+=($(seq "${part%-*}" "${part#*-}")); else allowed+=("$part"); fi
  done
  local chosen
  chosen=$(IFS=,; echo "${allowed[*]:0:$wanted}")
  echo "pinned to processors $chosen (BENCH_PROCESSORS=$wanted)"
  BENCH_PINNED=1 exec taskset -c "$chosen" bash "bench/$(basename "$0")" "$@"
}
