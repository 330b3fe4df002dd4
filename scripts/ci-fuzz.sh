#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time (seconds, default 60),
# printing the number of executions. New crashes are kept under fuzz/crashes/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
jobs=$(nproc)
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DLDAPCMD_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "$jobs" --target fuzz_handlers fuzz_filter
status=0
for target in handlers filter; do
  work=$(mktemp -d)
  cp -r "fuzz/corpus/$target/." "$work/"
  log=build-fuzz/fuzz_$target.log
  if ! ASAN_OPTIONS=detect_leaks=1 build-fuzz/bin/fuzz_$target "$work" \
      -dict="fuzz/dict/$target.dict" -max_total_time="$seconds" -max_len=4096 \
      -artifact_prefix="fuzz/crashes/$target/" -print_final_stats=1 >"$log" 2>&1; then
    echo "fuzz_$target: FAILED (see $log and fuzz/crashes/$target/)"
    tail -n 40 "$log"
    status=1
  fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)
  echo "fuzz_$target: $runs executions in ${seconds}s"
  rm -rf "$work"
done
exit $status
