#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the build into a fresh prefix and builds two hosts outside the tree against it: one
# with CMake's find_package, linking the library; one with pkg-config, loading it with dlopen().
# Each runs commands through its own platform and checks what the library did.
# Arguments: build directory, cmake, C compiler, C flags.
set -euo pipefail
build=$1 cmake=$2 cc=$3 cflags=${4:-}
src=$(cd "$(dirname "$0")/host" && pwd)
work=$(mktemp -d /tmp/ldapcmd-install-XXXXXX)
trap 'rm -rf "$work"' EXIT

"$cmake" --install "$build" --prefix "$work/prefix" >/dev/null
for f in include/ldapcmd/ldapcmd.h include/ldapcmd/platform.h include/ldapcmd/keywords.def; do
  [ -f "$work/prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
lib=$(find "$work/prefix" -name libldapcmd.so.1 -type l)
[ -n "$lib" ] || { echo "no libldapcmd.so.1 link installed"; exit 1; }
[ -L "$(dirname "$lib")/libldapcmd.so" ] || { echo "no libldapcmd.so link installed"; exit 1; }

echo "== find_package(ldapcmd), linked"
"$cmake" -S "$src" -B "$work/cmake-host" -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$cflags" -DCMAKE_BUILD_TYPE=Release >/dev/null
"$cmake" --build "$work/cmake-host" >/dev/null
"$work/cmake-host/host"

echo "== pkg-config ldapcmd, loaded with dlopen()"
pc=$(find "$work/prefix" -name ldapcmd.pc)
[ -n "$pc" ] || { echo "no ldapcmd.pc installed"; exit 1; }
export PKG_CONFIG_PATH=$(dirname "$pc")
libdir=$(pkg-config --variable=libdir ldapcmd)
# shellcheck disable=SC2046,SC2086
"$cc" $cflags -std=c11 -Wall -Wextra -Werror $(pkg-config --cflags ldapcmd) \
  -DHOST_LOADS="\"$libdir/libldapcmd.so.1\"" -rdynamic "$src/host.c" -o "$work/pc-host" -ldl
"$work/pc-host"
