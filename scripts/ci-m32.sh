#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The library and its tests built for 32-bit x86, where the context's address words are native
# pointers. GoogleTest is built for -m32 from Debian's sources; SQLite comes from the i386
# package (scripts/install-deps.sh installs it).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$(realpath -m "${1:-build-m32}")
jobs=${CI_JOBS:-$(nproc)}
flags=(-DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32 -DCMAKE_LIBRARY_PATH=/usr/lib/i386-linux-gnu)
export PKG_CONFIG_LIBDIR=/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig

if [ ! -f "$dir/googletest/lib/cmake/GTest/GTestConfig.cmake" ]; then
  cmake -S /usr/src/googletest -B "$dir/googletest-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    "${flags[@]}" -DCMAKE_INSTALL_PREFIX="$dir/googletest" -DCMAKE_INSTALL_LIBDIR=lib \
    >/dev/null
  cmake --build "$dir/googletest-build" -j "$jobs"
  cmake --install "$dir/googletest-build" >/dev/null
fi

# -O1 without debug information: this stage checks what 32-bit address words do, and the release
# stage before it checks the optimised build; it compiles in about half the time.
cmake -S . -B "$dir/main" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLDAPCMD_WERROR=ON "${flags[@]}" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG" \
  -DCMAKE_PREFIX_PATH="$dir/googletest" >/dev/null
cmake --build "$dir/main" -j "$jobs"
 file -L "$dir/main/lib/libldapcmd.so" | grep -q 'ELF 32-bit' || { echo "not a 32-bit build"; exit 1; }
ctest --test-dir "$dir/main" --output-on-failure --timeout "${TEST_TIMEOUT:-300}" -j "$jobs"
