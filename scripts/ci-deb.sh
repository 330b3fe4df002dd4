#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Debian packages: built in a clean tree with the tests off (CI has just run every one of
# them) and only the targets the packages hold, checked with lintian, then unpacked into scratch
# roots and used from there: the shell with the runtime package alone, and the development
# package from an outside host and with the conformance kit (tests/install/check_prefix.sh).
# Argument: the release build of `make test`, whose device platform the kit is run against.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
out=$PWD/build-deb
DEB_BUILD_OPTIONS="nocheck parallel=${CI_JOBS:-$(nproc)}" JOBS=${CI_JOBS:-$(nproc)} \
  scripts/make-deb.sh "$out"

deb() { ls "$out/$1"_*.deb; }
work=$(mktemp -d /tmp/ldapcmd-deb-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAILED: $*"
  exit 1
}

echo "== what each package holds"
dpkg-deb -c "$(deb libldapcmd1)" | grep -q '/libldapcmd\.so$' && fail "libldapcmd1 holds libldapcmd.so"
dpkg-deb -c "$(deb libldapcmd-dev)" | grep -q ' -> libldapcmd\.so\.1$' ||
  fail "libldapcmd-dev holds no libldapcmd.so link"
dpkg-deb -c "$(deb ldapsh)" | grep -q 'libldapcmd' && fail "ldapsh holds a library"
dpkg-deb -f "$(deb ldapsh)" Depends | grep -q 'libldapcmd1 (>= ' ||
  fail "ldapsh does not depend on libldapcmd1"
dpkg-deb -f "$(deb libldapcmd-dev)" Depends | grep -q 'libldapcmd1 (= ' ||
  fail "libldapcmd-dev does not depend on its libldapcmd1"

echo "== the shell with the runtime package alone"
for p in libldapcmd1 ldapsh; do dpkg -x "$(deb $p)" "$work/runtime"; done
out_text=$(HOME=$work XDG_STATE_HOME=$work/state LD_DEBUG=files LD_DEBUG_OUTPUT=$work/ld \
  "$work/runtime/usr/bin/ldapsh" -c "feature ldap" -c "show ldap-server")
echo "$out_text" | grep -q '^total number of servers : 0$' || fail "ldapsh printed: $out_text"
loaded=$(grep -ho 'file=[^ ]*libldapcmd[^ ]*' "$work"/ld.* | sort -u | sed 's/^file=//')
case "$(realpath "$loaded")" in
  "$work"/runtime/usr/lib/*/libldapcmd.so.1.*) echo "ldapsh loaded $loaded" ;;
  *) fail "ldapsh loaded $loaded" ;;
esac

echo "== every package, from outside"
for p in libldapcmd1 libldapcmd-dev ldapsh; do dpkg -x "$(deb $p)" "$work/all"; done
tests/install/check_prefix.sh "$work/all/usr" "$build" cmake cc c++ "" 1
