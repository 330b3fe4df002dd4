#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Every test with AddressSanitizer and UndefinedBehaviorSanitizer (alignment included); the first
# report stops the test that made it, so a clean run means zero reports.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-sanitize}
jobs=${CI_JOBS:-$(nproc)}
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLDAPCMD_SANITIZE=ON -DLDAPCMD_WERROR=ON >/dev/null
cmake --build "$dir" -j "$jobs"
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0
ctest --test-dir "$dir" --output-on-failure --timeout "${TEST_TIMEOUT:-300}" -j "$jobs"
