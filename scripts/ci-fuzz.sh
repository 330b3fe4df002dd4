#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the libFuzzer targets with clang and runs each, printing the number of executions. The CI
# run (60 seconds or less asked) stops a target at a million executions, or at twice the seconds
# asked if it is slower (the shell parser's target, several parses a line under the sanitizers,
# makes about 3,700 a second on two cores); a longer run (make fuzz) goes on for the whole time
# asked. New crashes are kept under fuzz/crashes/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
jobs=$(nproc)
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DLDAPCMD_FUZZ=ON -DLDAPCMD_WERROR=ON >/dev/null
cmake --build build-fuzz -j "$jobs" --target fuzz_handlers fuzz_filter fuzz_shell_parser
status=0
for target in handlers filter shell_parser; do
  work=$(mktemp -d)
  cp -r "fuzz/corpus/$target/." "$work/"
  log=build-fuzz/fuzz_$target.log
  runs_wanted=1000000
  limit=$((seconds * 2))
  if [ "$seconds" -gt 60 ]; then runs_wanted=-1; limit=$seconds; fi
  if ! ASAN_OPTIONS=detect_leaks=1 build-fuzz/bin/fuzz_$target "$work" \
      -dict="fuzz/dict/$target.dict" -runs="$runs_wanted" -max_total_time="$limit" \
      -max_len=4096 -artifact_prefix="fuzz/crashes/$target/" -print_final_stats=1 \
      >"$log" 2>&1; then
    echo "fuzz_$target: FAILED (see $log and fuzz/crashes/$target/)"
    tail -n 40 "$log"
    status=1
  fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)
  took=$(grep -o 'Done [0-9]* runs in [0-9]* second' "$log" | grep -o 'in [0-9]*' | grep -o '[0-9]*' || echo "?")
  echo "fuzz_$target: $runs executions in ${took}s"
  rm -rf "$work"
done
exit $status
