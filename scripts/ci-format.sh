#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# clang-format with the committed .clang-format: every C and C++ file of the library, the public
# headers, the device platform and the test support must already be formatted.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files 'src/*.cpp' 'src/*.hpp' 'include/*.h' 'device/platform/*.cpp' \
                     'device/platform/*.hpp' 'tests/support/*.cpp' 'tests/support/*.hpp' \
                     'tests/elf/*.cpp' 'tests/elf/*.hpp' 'tests/store_hostile/*.cpp' \
                     'tests/conformance/*.cpp' 'tests/conformance/*.hpp' 'tests/install/*.c' \
                     'tests/install/**/*.c')
clang-format --dry-run -Werror "${files[@]}"
echo "clang-format: ${#files[@]} files formatted"
