#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the Debian packages that one use of the tree needs, when any is missing:
#   install-deps.sh run     building the library, the device and the shell, and running it
#   install-deps.sh test    and building and running every test (make test)
#   install-deps.sh ci      and every CI stage: clang, the analysers, valgrind, the 32-bit
#                           build, fuzzing, the ABI check and the Debian packages (.ci/run)
#   install-deps.sh deb     building the Debian packages with their tests (make deb)
#   install-deps.sh bench   the benchmarks (make bench)
#   install-deps.sh fuzz    the fuzz targets (make fuzz)
# Each set takes in the sets it names; several sets may be given.
set -euo pipefail

# Building the library, the device platform and the shell.
build_packages=(cmake ninja-build g++ pkg-config libsqlite3-dev libedit-dev rapidjson-dev
                libxml2-dev)
# The LDAP client (device/client) is built on OpenLDAP's client library.
build_packages+=(libldap2-dev)
# The login module (device/pam) is built on Linux-PAM (no i386 PAM: the 32-bit build leaves it out).
build_packages+=(libpam0g-dev)
# The tests: their frameworks and the tools they run.
test_packages=(libgtest-dev libgmock-dev python3 binutils)
# The shell's tests parse its JSON documents back with a parser of their own.
test_packages+=(nlohmann-json3-dev)
# The client's tests start slapd servers of their own and make certificates with openssl; slapd
# is preseeded below so that installing it makes and starts no directory of the machine's.
test_packages+=(slapd ldap-utils openssl)
# The login module's tests load it through pam_wrapper into pamtester, with service files of
# their own.
test_packages+=(libpam-wrapper pamtester)
# The install test of the client's component formats its manual pages with man, warnings on.
test_packages+=(man-db)
# The fuzz targets: clang with its fuzzer and sanitizer runtimes.
fuzz_packages=(clang libclang-rt-14-dev)
# The benchmarks, and callgrind for their instruction counts.
bench_packages=(libbenchmark-dev valgrind python3 sqlite3)
# Packaging: the Debian build tools and lintian.
deb_packages=(debhelper dpkg-dev fakeroot lintian)
# CI's stages beyond make test: formatting, analysis, memcheck, the ABI baseline, file(1) for
# the 32-bit check, and the i386 libraries of the 32-bit build.
ci_packages=(clang-format clang-tidy valgrind abigail-tools file
             g++-multilib libc6-dev-i386)
ci_i386_packages=(libsqlite3-dev:i386 libxml2-dev:i386 libedit-dev:i386 libldap-dev:i386)

[ $# -gt 0 ] || set -- test
packages=()
for set in "$@"; do
  case "$set" in
    run) packages+=("${build_packages[@]}") ;;
    test) packages+=("${build_packages[@]}" "${test_packages[@]}") ;;
    deb) packages+=("${build_packages[@]}" "${test_packages[@]}" "${deb_packages[@]}") ;;
    bench) packages+=("${build_packages[@]}" "${bench_packages[@]}") ;;
    fuzz) packages+=("${build_packages[@]}" "${test_packages[@]}" "${fuzz_packages[@]}") ;;
    ci)
      packages+=("${build_packages[@]}" "${test_packages[@]}" "${fuzz_packages[@]}"
                 "${deb_packages[@]}" "${ci_packages[@]}" "${ci_i386_packages[@]}")
      ;;
    *)
      echo "install-deps.sh: unknown set \"$set\" (run, test, ci, deb, bench, fuzz)" >&2
      exit 2
      ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
mapfile -t missing < <(printf '%s\n' "${missing[@]}" | sort -u)
echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if printf '%s\n' "${missing[@]}" | grep -q ':i386$' &&
  ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
$sudo apt-get update -q
if printf '%s\n' "${missing[@]}" | grep -qx slapd; then
  echo 'slapd slapd/no_configuration boolean true' | $sudo debconf-set-selections
fi
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
# Under CI the client's tests run against real slapd: a slapd that did not come fails here.
if [ "${CI:-}" = true ] && printf '%s\n' "${packages[@]}" | grep -qx slapd &&
  [ ! -x /usr/sbin/slapd ]; then
  echo "slapd is not installed: the LDAP client's tests need it" >&2
  exit 1
fi
