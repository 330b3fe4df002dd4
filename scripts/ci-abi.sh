#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The shared object against its abidw baseline (abi/libldapcmd.abixml): the symbol set, their
# version and the types the exports take, among them the ServerStats record passed by value.
# Any difference abidiff reports fails. The build must carry debug information (the release
# build of `make test`, RelWithDebInfo, does).
#   scripts/ci-abi.sh [BUILD]            compare
#   scripts/ci-abi.sh --update [BUILD]   record a new baseline (docs/abi-policy.md says when)
set -euo pipefail
cd "$(dirname "$0")/.."
update=0
if [ "${1:-}" = "--update" ]; then
  update=1
  shift
fi
lib=${1:-build}/lib/libldapcmd.so
baseline=abi/libldapcmd.abixml
[ -f "$lib" ] || { echo "no $lib: build first"; exit 1; }
readelf -S "$lib" | grep -q '\.debug_info' || { echo "$lib carries no debug information"; exit 1; }
if [ $update -eq 1 ]; then
  abidw --no-corpus-path --no-comp-dir-path --no-show-locs --out-file "$baseline" "$lib"
  echo "abidiff: $baseline recorded from $lib"
  exit 0
fi
if abidiff "$baseline" "$lib"; then
  echo "abidiff: $lib has the interface of $baseline"
else
  echo "abidiff: $lib differs from $baseline (see above); docs/abi-policy.md says what follows"
  exit 1
fi
