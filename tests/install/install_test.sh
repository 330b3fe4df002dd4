#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the build into a fresh prefix, component by component, and checks that every file
# installed belongs to a named component; then checks the installed tree (check_prefix.sh).
# Arguments: build directory, cmake, C compiler, C++ compiler, compiler flags, 1 to make warnings
# errors, CMake prefix path.
set -euo pipefail
build=$1 cmake=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/ldapcmd-install-XXXXXX)
trap 'rm -rf "$work"' EXIT

"$cmake" --install "$build" --prefix "$work/all" >/dev/null
mkdir "$work/components"
count() { find "$work/components" ! -type d | wc -l; }
for component in Runtime Development Conformance Shell Client Licence; do
  before=$(count)
  "$cmake" --install "$build" --prefix "$work/components" --component "$component" >/dev/null
  [ "$(count)" -gt "$before" ] || { echo "component $component installs nothing"; exit 1; }
done
"$cmake" --install "$build" --prefix "$work/unnamed" --component Unspecified >/dev/null
if [ -d "$work/unnamed" ] && [ -n "$(find "$work/unnamed" ! -type d)" ]; then
  echo "installed without a named component:"
  find "$work/unnamed" ! -type d
  exit 1
fi
diff <(cd "$work/all" && find . | sort) <(cd "$work/components" && find . | sort) ||
  { echo "the components together do not install what a whole install does"; exit 1; }

"$here/check_prefix.sh" "$work/all" "$build" "$cmake" "${@:3}"
