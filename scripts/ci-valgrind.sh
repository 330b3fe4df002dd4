#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# valgrind memcheck over every test executable of a build (the release build of `make test` by
# default): zero errors and zero definite, indirect or possible leaks, or the run fails.
# test_elf reads files only and test_install runs compilers; neither runs library code.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
jobs=${CI_JOBS:-$(nproc)}
logs=$(mktemp -d /tmp/ldapcmd-valgrind-XXXXXX)
trap 'rm -rf "$logs"' EXIT
export LDAPCMD_LIBRARY="$PWD/$dir/lib/libldapcmd.so"
mapfile -t tests < <(find "$dir/bin" -maxdepth 1 -type f -name 'test_*' -perm -u+x \
                     ! -name test_elf | sort)
[ ${#tests[@]} -gt 0 ] || { echo "no test executables in $dir/bin"; exit 1; }
# Cases that cannot hold under valgrind, each still run by every other stage:
#  DebugDumpPrintsMemoryStatistics reads the C library's allocator figures, and valgrind puts
#    its own allocator in place of it (the figures read 0).
#  FailingWriteRunsNothing lowers the file-size limit of a child, which valgrind's own log in
#    that child then exceeds.
#  AStoreLockedByAnotherSessionIsAClearErrorAndLosesNothing drives a shell through a 5-second
#    lock wait inside a 10-second bound, which the slowed test process misses under load.
export VALGRIND_SKIP='-DiagServicesTest.DebugDumpPrintsMemoryStatistics:TechSupportTest.FailingWriteRunsNothing:InteractiveTest.AStoreLockedByAnotherSessionIsAClearErrorAndLosesNothing'
run_one() {
  local exe=$1 logs=$2 name
  name=$(basename "$exe")
  if timeout 900 valgrind --tool=memcheck --error-exitcode=99 --leak-check=full \
       --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect,possible \
       --track-origins=yes --child-silent-after-fork=yes --log-file="$logs/$name.log" \
       "$exe" --gtest_brief=1 --gtest_filter="$VALGRIND_SKIP" >"$logs/$name.out" 2>&1; then
    echo "valgrind: $name: clean"
  else
    echo "valgrind: $name: FAILED"
    tail -n 40 "$logs/$name.out" "$logs/$name.log"
    return 1
  fi
}
export -f run_one
printf '%s\n' "${tests[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$logs"
