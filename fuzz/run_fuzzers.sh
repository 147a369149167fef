#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for a bounded time, two at a
# time, starting from the seeds the test builders make and every input that
# ever crashed. Prints each target's executions; fails if any target finds a
# crash, a hang or a leak (the input is left in build-fuzz/artifacts/).
#
#   fuzz/run_fuzzers.sh [SECONDS]     (default 60 per target)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null

build="$PWD/build-fuzz"  # absolute: the targets change directory
rm -rf "$build/seeds" "$build/work"
"$build/fuzz/make_fuzz_seeds" "$build/seeds"
mkdir -p "$build/artifacts" "$build/logs"

targets=()
for exe in "$build"/fuzz/fuzz_*; do
  [[ -x $exe && -f $exe ]] && targets+=("$(basename "$exe")")
done

run_one() {
  local t=$1
  local work="$build/work/$t"
  mkdir -p "$work"
  cp -r "$build/seeds/$t/." "$work/" 2>/dev/null || true
  cp -r "$PWD/fuzz/regressions/$t/." "$work/" 2>/dev/null || true
  # -close_fd_mask=1: the targets print listings on standard output.
  # -reload=0: no other run writes into this target's folder.
  "$build/fuzz/$t" "$work" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -max_len=1400000 -close_fd_mask=1 -reload=0 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$t-" >"$build/logs/$t.log" 2>&1
}

status=0
pids=()
names=()
for t in "${targets[@]}"; do
  run_one "$t" &
  pids+=($!)
  names+=("$t")
  if ((${#pids[@]} == 2)); then
    for i in "${!pids[@]}"; do wait "${pids[$i]}" || { echo "FAILED: ${names[$i]}"; status=1; }; done
    pids=()
    names=()
  fi
done
for i in "${!pids[@]}"; do wait "${pids[$i]}" || { echo "FAILED: ${names[$i]}"; status=1; }; done

for t in "${targets[@]}"; do
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/logs/$t.log" | grep -o '[0-9]*$' || echo "?")
  echo "$t: $runs executions in ${seconds} s"
done
if ((status)); then
  echo "crash inputs:"; ls -l "$build/artifacts"
  tail -n 60 "$build"/logs/*.log
fi
exit $status
