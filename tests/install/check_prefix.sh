#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Checks an installed ldapcmd as its users meet it, from outside the source tree: the files of
# every component; the installed headers against the ABI manifest; one version throughout; the
# installed shell running on the installed library, loaded by its SONAME; two hosts built
# against the development files (CMake's find_package, linking; pkg-config, loading with
# dlopen()); and the installed conformance kit built and run against the device platform.
# The prefix may be a `cmake --install` prefix or the usr/ of unpacked Debian packages.
# Arguments: prefix, build directory (its device platform library goes under the kit), cmake,
# C compiler, C++ compiler, compiler flags, 1 to make warnings errors, CMake prefix path.
set -euo pipefail
prefix=$(realpath "$1") build=$(realpath "$2") cmake=$3 cc=$4 cxx=$5 flags=${6:-} werror=${7:-1}
prefix_path=${8:-}
root=$(cd "$(dirname "$0")/../.." && pwd)
host_src=$root/tests/install/host
work=$(mktemp -d /tmp/ldapcmd-prefix-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAILED: $*"
  exit 1
}
warn_flags="-Wall -Wextra"
[ "$werror" = 1 ] && warn_flags+=" -Werror"

version=$(sed -n 's/^#define LDAPCMD_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\)$/\2/p' \
  "$root/include/ldapcmd/ldapcmd.h" | paste -sd.)
major=${version%%.*}

echo "== the files of every component"
lib=$(find "$prefix" -name "libldapcmd.so.$major" -type l)
[ -n "$lib" ] || fail "no libldapcmd.so.$major link"
libdir=$(dirname "$lib")
[ "$(readlink "$lib")" = "libldapcmd.so.$version" ] || fail "libldapcmd.so.$major -> $(readlink "$lib")"
[ -f "$libdir/libldapcmd.so.$version" ] || fail "no libldapcmd.so.$version"
[ -L "$libdir/libldapcmd.so" ] || fail "no libldapcmd.so development link"
for f in "$root"/include/ldapcmd/*; do
  cmp -s "$f" "$prefix/include/ldapcmd/$(basename "$f")" || fail "not installed as it is: $f"
done
for f in "$libdir/pkgconfig/ldapcmd.pc" "$libdir/cmake/ldapcmd/ldapcmdConfig.cmake" \
  share/ldapcmd/conformance/{CMakeLists.txt,conformance_test.cpp,adapter.hpp} bin/ldapsh \
  share/doc/ldapsh/examples/client.ldapsh; do
  case "$f" in /*) ;; *) f=$prefix/$f ;; esac
  [ -e "$f" ] || [ -e "$f.gz" ] || fail "not installed: $f"
done
ls "$prefix"/share/man/man1/ldapsh.1* >/dev/null || fail "no ldapsh.1"

echo "== the installed headers declare the recorded ABI"
python3 "$root/abi/manifest.py" --cc "$cc" --cflags="$flags" --include "$prefix/include" \
  --check "$root/abi/ldapcmd.abi"

echo "== one version: $version"
[ "$("$prefix/bin/ldapsh" --version)" = "ldapsh $version" ] || fail "ldapsh --version"
grep -qx "Version: $version" "$libdir/pkgconfig/ldapcmd.pc" || fail "the .pc file's version"
grep -q "set(PACKAGE_VERSION \"$version\")" "$libdir/cmake/ldapcmd/ldapcmdConfigVersion.cmake" ||
  fail "the CMake package's version"

echo "== the installed shell on the installed library"
# HOME and the state directory point into the scratch tree: the shell touches nothing else.
out=$(cd "$work" && HOME=$work XDG_STATE_HOME=$work/state LD_DEBUG=files \
  LD_DEBUG_OUTPUT=$work/ld "$prefix/bin/ldapsh" -c "feature ldap" -c "show ldap-server")
expected=$'timeout      : 5\nport         : 389\ndeadtime     : 0\ntotal number of servers : 0'
[ "$out" = "$expected" ] || fail "ldapsh printed: $out"
loaded=$(grep -ho 'file=[^ ]*libldapcmd[^ ]*' "$work"/ld.* | sort -u | sed 's/^file=//')
[ "$(realpath "$loaded")" = "$(realpath "$libdir/libldapcmd.so.$version")" ] &&
  [ "$(basename "$loaded")" = "libldapcmd.so.$major" ] || fail "ldapsh loaded: $loaded"
echo "ldapsh loaded $loaded"

echo "== find_package(ldapcmd), linked"
"$cmake" -S "$host_src" -B "$work/cmake-host" -DCMAKE_PREFIX_PATH="$prefix;$prefix_path" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$flags $warn_flags" -DCMAKE_BUILD_TYPE=Release \
  >/dev/null
"$cmake" --build "$work/cmake-host" >/dev/null
"$work/cmake-host/host"

echo "== pkg-config ldapcmd, loaded with dlopen()"
export PKG_CONFIG_PATH=$libdir/pkgconfig
pc_libdir=$(pkg-config --variable=libdir ldapcmd)
# shellcheck disable=SC2046,SC2086
"$cc" $flags -std=c11 $warn_flags $(pkg-config --cflags ldapcmd) \
  -DHOST_LOADS="\"$pc_libdir/libldapcmd.so.$major\"" -rdynamic "$host_src/host.c" \
  -o "$work/pc-host" -ldl
"$work/pc-host"

echo "== the installed conformance kit, against the device platform"
sqlite=$(sed -n 's/^SQLite3_LIBRARY:FILEPATH=//p' "$build/CMakeCache.txt")
"$cmake" -S "$prefix/share/ldapcmd/conformance" -B "$work/kit" \
  -DCMAKE_PREFIX_PATH="$prefix;$prefix_path" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_BUILD_TYPE=Release \
  -DLDAPCMD_CONFORMANCE_ADAPTER="$root/tests/conformance/device_adapter.cpp" \
  -DLDAPCMD_CONFORMANCE_INCLUDE_DIRS="$root;$root/src" \
  -DLDAPCMD_CONFORMANCE_PLATFORM="$build/lib/libldapdevice.a;$sqlite" \
  >/dev/null
"$cmake" --build "$work/kit" >/dev/null
"$work/kit/platform_conformance" --gtest_brief=1
