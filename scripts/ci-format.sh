#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# clang-format with the committed .clang-format: every C and C++ file of the library, the public
# headers, the device (its platform, its shell and its LDAP client) and the test support must
# already be formatted.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files 'src/*.cpp' 'src/*.hpp' 'include/*.h' 'device/platform/*.cpp' \
                     'device/platform/*.hpp' 'device/shell/*.cpp' 'device/shell/*.hpp' \
                     'device/client/*.cpp' 'device/client/*.hpp' 'tests/support/*.cpp' \
                     'tests/support/*.hpp' 'tests/technique/elf/*.cpp' 'tests/technique/elf/*.hpp' \
                     'tests/technique/store_hostile/*.cpp' \
                     'tests/conformance/*.cpp' 'tests/conformance/*.hpp' 'tests/install/*.c' \
                     'tests/install/**/*.c')
clang-format --dry-run -Werror "${files[@]}"
echo "clang-format: ${#files[@]} files formatted"
