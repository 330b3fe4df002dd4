#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# clang-format with the committed .clang-format: every C and C++ file of the library, the public
# headers, the device (its platform, its shell, its LDAP client, the monitoring service and the
# login module) and the test support must already be formatted.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files 'src/*.cpp' 'src/*.hpp' 'include/*.h' 'device/platform/*.cpp' \
                     'device/platform/*.hpp' 'device/shell/*.cpp' 'device/shell/*.hpp' \
                     'device/client/*.cpp' 'device/client/*.hpp' 'tests/support/*.cpp' \
                     'device/monitor/*.cpp' 'device/monitor/*.hpp' 'device/pam/*.cpp' \
                     'device/pam/*.hpp' 'tests/monitor/*.cpp' 'tests/monitor/*.hpp' \
                     'tests/pam/*.cpp' 'tests/pam/*.hpp' \
                     'tests/support/*.hpp' 'tests/technique/elf/*.cpp' 'tests/technique/elf/*.hpp' \
                     'tests/technique/store_hostile/*.cpp' \
                     'tests/conformance/*.cpp' 'tests/conformance/*.hpp' 'tests/install/*.c' \
                     'tests/install/**/*.c')
clang-format --dry-run -Werror "${files[@]}"
echo "clang-format: ${#files[@]} files formatted"
