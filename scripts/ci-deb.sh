#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Debian packages: built in a clean tree with the tests off (CI has just run every one of
# them) and only the targets the packages hold, checked with lintian, then unpacked into scratch
# roots and used from there: the shell with the runtime package alone, the development package
# from an outside host and with the conformance kit (tests/install/check_prefix.sh), the
# monitoring service and the login module of ldapcmd-client; last, all of them installed with
# their maintainer scripts in a throw-away overlay of this system (scripts/check-deb-install.sh).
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
# Listed first and searched after: grep -q stops reading, which dpkg-deb takes for a failure.
held=$(dpkg-deb -c "$(deb ldapsh)")
grep -q '/lib/[^/]*/ldapcmd/libldapsh-xml\.so$' <<<"$held" || fail "ldapsh does not hold libldapsh-xml.so"
dpkg-deb -f "$(deb ldapsh)" Suggests | grep -qx 'ldapcmd-client' || fail "ldapsh suggests no ldapcmd-client"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
client_files=(./usr/sbin/ldapmond ./lib/systemd/system/ldapmond.service
  "./lib/$multiarch/security/pam_ldapcmd.so" "./usr/lib/$multiarch/ldapcmd/libldapcmd-client.so"
  ./usr/share/man/man8/ldapmond.8.gz ./usr/share/man/man8/pam_ldapcmd.8.gz)
held=$(dpkg-deb -c "$(deb ldapcmd-client)" | awk '{print $6}')
for f in "${client_files[@]}"; do
  grep -qx -- "$f" <<<"$held" || fail "ldapcmd-client does not hold $f"
done
grep -q 'libldapcmd\.so' <<<"$held" && fail "ldapcmd-client holds the handler library"
dpkg-deb -f "$(deb ldapcmd-client)" Depends | grep -q '^adduser, ' ||
  fail "ldapcmd-client does not depend on adduser"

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
xml=$(HOME=$work XDG_STATE_HOME=$work/state "$work/runtime/usr/bin/ldapsh" -c "show ldap-server | xml")
echo "$xml" | grep -q '<?xml ' || fail "ldapsh | xml printed: $xml"

echo "== the monitoring service and the login module"
dpkg -x "$(deb ldapcmd-client)" "$work/client"
help=$("$work/client/usr/sbin/ldapmond" --help) || fail "ldapmond --help failed"
[ "$help" = "$("$build/bin/ldapmond" --help)" ] || fail "ldapmond --help printed: $help"
echo "$help" | grep -qF '(default: /var/lib/ldapcmd/store.db)' || fail "ldapmond's default store"
module=$work/client/lib/$multiarch/security/pam_ldapcmd.so
exported=$(nm -D --defined-only "$module" | awk '{print $3}' | sort | paste -sd' ')
entries="pam_sm_acct_mgmt pam_sm_authenticate pam_sm_close_session pam_sm_open_session pam_sm_setcred"
[ "$exported" = "$entries" ] || fail "pam_ldapcmd.so exports: $exported"
readelf -d "$module" | grep NEEDED | grep -q ldapcmd && fail "pam_ldapcmd.so needs a library of ours"
# The version is written once, in the header: no manual page repeats it.
for page in "$work"/client/usr/share/man/man8/*.8.gz; do
  zgrep -q '^\.TH [A-Z_]* 8 "[^"]*" "ldapcmd" ' "$page" || fail "$(basename "$page"): $(zgrep '^\.TH' "$page")"
done
echo "ldapmond --help as built; pam_ldapcmd.so exports $entries"

echo "== every package, from outside"
for p in libldapcmd1 libldapcmd-dev ldapsh; do dpkg -x "$(deb $p)" "$work/all"; done
tests/install/check_prefix.sh "$work/all/usr" "$build" cmake cc c++ "" 1

echo "== installed with their maintainer scripts"
scripts/check-deb-install.sh "$out"
