#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# `make bench`: a release build with the benchmarks, then one table of every figure: the
# handlers' own cost and instruction counts, listings at scale, the shell against SQLite, and
# the heap test. Not part of `make test`; takes a few minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${BENCH_BUILD:-build-bench}
min_time=${BENCH_MIN_TIME:-0.2}
jobs=${JOBS:-$(nproc)}

# -O2 as the shipped build has it (CMake's Release is -O3, where GCC 12 warns falsely of
# overlapping copies in std::string concatenations).
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DLDAPCMD_BENCH=ON >/dev/null
cmake --build "$dir" --target benchmarks test_memory -j "$jobs" >/dev/null
bin=$(cd "$dir/bin" && pwd)
# BENCH_OUT keeps the benchmarks' JSON and callgrind files there; a temporary directory otherwise.
if [ -n "${BENCH_OUT:-}" ]; then
  mkdir -p "$BENCH_OUT"
  out=$(cd "$BENCH_OUT" && pwd)
else
  out=$(mktemp -d /tmp/ldapcmd-bench-XXXXXX)
  trap 'rm -rf "$out"' EXIT
fi

echo "bench: handlers and listings" >&2
# The handlers print what they print (a memory-statistics dump among it): not into the table.
"$bin/ldapcmd_bench" --benchmark_min_time="$min_time" --benchmark_out="$out/library.json" \
  --benchmark_out_format=json >/dev/null 2>"$out/library.err" || { cat "$out/library.err"; exit 1; }

echo "bench: instruction counts" >&2
for handler in $("$bin/ldapcmd_one_call"); do
  valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$out/callgrind.$handler" \
    "$bin/ldapcmd_one_call" "$handler" >/dev/null 2>"$out/callgrind.$handler.log" ||
    { cat "$out/callgrind.$handler.log"; exit 1; }
done

# A listing's instructions per entry at two sizes, the four listings side by side.
listings=(security_show_ldap security_show_ldap_searchmap show_ldap_servergroup show_ldap_statistics)
for handler in "${listings[@]}"; do
  for n in 100 1000; do
    echo "$handler $n"
  done
done | xargs -P "$jobs" -n 2 sh -c 'valgrind --tool=callgrind --collect-atstart=no \
  --callgrind-out-file="$0/callgrind-scale.$2.$3" "$1" "$2" "$3" >/dev/null 2>&1' "$out" \
  "$bin/ldapcmd_one_call" || { echo "bench: a listing failed under callgrind" >&2; exit 1; }

echo "bench: the shell" >&2
(cd "$out" && "$bin/ldapcmd_shell_bench" --benchmark_out="$out/shell.json" \
  --benchmark_out_format=json >/dev/null 2>"$out/shell.err") || { cat "$out/shell.err"; exit 1; }

echo "bench: the heap test" >&2
heap=pass
"$bin/test_memory" --gtest_brief=1 >"$out/heap.log" 2>&1 || heap=FAIL

python3 scripts/bench_table.py "$out" "$heap"
