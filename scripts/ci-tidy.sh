#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# clang-tidy with the committed .clang-tidy over every source of a build's compilation database
# (the release build of `make test` by default); any finding fails.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
jobs=${CI_JOBS:-$(nproc)}
[ -f "$dir/compile_commands.json" ] || { echo "no compile_commands.json in $dir"; exit 1; }
out=$(mktemp /tmp/ldapcmd-tidy-XXXXXX)
trap 'rm -f "$out"' EXIT
root=$PWD
# The product: the library, the device and the shared test support. The tests themselves are
# left out: analysing every GoogleTest expansion would take most of the CI budget.
run-clang-tidy -p "$dir" -quiet -j "$jobs" "^$root/(src|device|tests/support)/" >"$out" 2>&1 || true
if grep -E '(warning|error): ' "$out" | grep -v 'warnings generated' >/dev/null; then
  grep -E -A3 '(warning|error): ' "$out" | head -n 200
  exit 1
fi
echo "clang-tidy: $(grep -c '^\S*clang-tidy' "$out" || true) files clean"
