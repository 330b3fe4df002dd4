#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the Debian packages the build and the tests need, when any is missing.
set -euo pipefail
packages=(cmake ninja-build g++ clang libsqlite3-dev sqlite3 libgtest-dev libgmock-dev
          libbenchmark-dev libedit-dev nlohmann-json3-dev libxml2-dev libxml2-utils
          g++-multilib libc6-dev-i386 valgrind clang-tidy clang-format libclang-rt-14-dev
          binutils pkg-config python3 file)
# The 32-bit build of CI (scripts/ci-m32.sh) links these for i386.
packages+=(libsqlite3-dev:i386 libxml2-dev:i386 libedit-dev:i386)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
