#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The packages installed as an administrator installs them, maintainer scripts and all, on this
# system seen through a throw-away overlay in a mount namespace of its own: every write (dpkg's
# database, /etc/passwd, /var/lib/ldapcmd, /usr) lands in the overlay and goes with it, and a
# private /run keeps systemctl and nscd away from the system's. No service is started: ldapmond
# runs as the unit would run it, as its user and group.
# Checks: the shell without ldapcmd-client says that the client is missing; what the postinst
# makes (the group ldapcmd, the system user ldapmond, /var/lib/ldapcmd root:ldapcmd 2770, the
# unit enabled); the system store made by root's shell, held open by ldapmond, then used by
# root's shell and by the login module as root; a second configure; remove and purge.
# Needs root, mount namespaces and overlayfs; says so and checks nothing without them.
# Argument: the directory that holds the .deb files.
set -euo pipefail
debs=$(realpath "$1")

if [ "${2:-}" != --inside ]; then
  if [ "$(id -u)" -ne 0 ] || ! unshare -m true 2>/dev/null; then
    echo "SKIPPED: installing the packages needs root and mount namespaces"
    exit 0
  fi
  exec unshare -m --propagation private "$0" "$debs" --inside
fi

fail() {
  echo "FAILED: $*"
  exit 1
}
deb() { ls "$debs/$1"_*.deb; }
for tool in pamtester setpriv; do command -v $tool >/dev/null || fail "$tool is not installed"; done
pam_wrapper=$(ls /usr/lib/*/libpam_wrapper.so 2>/dev/null | head -n 1)
[ -n "$pam_wrapper" ] || fail "libpam-wrapper is not installed"

work=$(mktemp -d /tmp/ldapcmd-deb-install-XXXXXX)
# The overlays' upper layers and the scratch files, in memory; the namespace's mounts go with it.
trap 'umount -l "$work"; rmdir "$work"' EXIT
mount -t tmpfs -o mode=0700 tmpfs "$work"
for dir in etc usr var; do
  mkdir "$work/$dir.upper" "$work/$dir.work"
  mount -t overlay overlay \
    -o "lowerdir=/$dir,upperdir=$work/$dir.upper,workdir=$work/$dir.work" "/$dir" ||
    fail "cannot lay an overlay over /$dir"
done
mount -t tmpfs tmpfs /run
export HOME=$work/home XDG_STATE_HOME=$work/state
mkdir -p "$HOME"
folder=/var/lib/ldapcmd store=/var/lib/ldapcmd/store.db
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
dpkg_install() { dpkg -i "$@" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i $*"; }; }
system_shell() { /usr/bin/ldapsh --store "$store" --history "" "$@"; }
if getent group ldapcmd >/dev/null || getent passwd ldapmond >/dev/null || [ -e $folder ]; then
  fail "this system has the group ldapcmd, the user ldapmond or $folder already"
fi

echo "== the shell without ldapcmd-client"
dpkg_install "$(deb libldapcmd1)" "$(deb ldapsh)" "$(deb libldapcmd-dev)"
said=$(/usr/bin/ldapsh --store "$work/own.db" --history "" -c "feature ldap" \
  -c "test aaa group corp alice secret" 2>&1) && fail "test aaa without the client: $said"
client="/usr/bin/../lib/$multiarch/ldapcmd/libldapcmd-client.so"
echo "$said" | grep -qF "% cannot load the LDAP client $client: $client: cannot open shared object file" ||
  fail "test aaa said: $said"
echo "$said"

echo "== what the postinst makes"
dpkg_install "$(deb ldapcmd-client)"
gid=$(getent group ldapcmd | cut -d: -f3)
[ -n "$gid" ] && [ "$gid" -lt 1000 ] || fail "no system group ldapcmd: $(getent group ldapcmd)"
IFS=: read -r _ _ uid user_gid _ home shell < <(getent passwd ldapmond) || fail "no user ldapmond"
[ "$uid" -lt 1000 ] && [ "$user_gid" = "$gid" ] && [ "$home" = /nonexistent ] &&
  [ "$shell" = /usr/sbin/nologin ] || fail "the user ldapmond: $(getent passwd ldapmond)"
[ ! -e /nonexistent ] || fail "/nonexistent was made"
[ "$(stat -c '%U %G %a %F' $folder)" = "root ldapcmd 2770 directory" ] ||
  fail "$folder is $(stat -c '%U %G %a %F' $folder)"
[ -L /etc/systemd/system/multi-user.target.wants/ldapmond.service ] || fail "the unit is not enabled"
[ -f "/lib/$multiarch/security/pam_ldapcmd.so" ] || fail "no PAM module in /lib/$multiarch/security"
echo "group ldapcmd ($gid), user ldapmond ($uid), $folder root:ldapcmd 2770, ldapmond.service enabled"

echo "== the system store: root's shell, ldapmond as its user, root's shell and login again"
system_shell -c "feature ldap" >/dev/null || fail "root's shell cannot make the system store"
# As the unit runs it: its user, its group, its umask; it keeps the store open.
(umask 0007 && exec setpriv --reuid=ldapmond --regid=ldapcmd --init-groups \
  /usr/sbin/ldapmond --foreground 2>"$work/ldapmond.log") &
ldapmond=$!
for _ in $(seq 100); do
  [ "$(stat -c %U "$store-wal" 2>/dev/null)" = ldapmond ] && break
  kill -0 $ldapmond 2>/dev/null || fail "ldapmond ended: $(cat "$work/ldapmond.log")"
  sleep 0.1
done
[ "$(stat -c '%U %G %a' "$store-wal")" = "ldapmond ldapcmd 660" ] ||
  fail "ldapmond's -wal file: $(stat -c '%U %G %a' "$store-wal" 2>&1)"
out=$(system_shell -c "show ldap-server" 2>&1) || fail "root's shell beside ldapmond: $out"
[ "$(echo "$out" | tail -n 1)" = "total number of servers : 0" ] || fail "root's shell: $out"
mkdir "$work/services" "$work/pam-runtime"
echo "auth required /lib/$multiarch/security/pam_ldapcmd.so group=corp" >"$work/services/login"
# The group is not configured: the store opens, and the module says that the group is missing.
logged=$(echo secret | LD_PRELOAD=$pam_wrapper PAM_WRAPPER=1 \
  PAM_WRAPPER_SERVICE_DIR="$work/services" PAM_WRAPPER_RUNTIME_DIR="$work/pam-runtime" \
  PAM_WRAPPER_DEBUGLEVEL=2 pamtester login alice authenticate 2>&1) &&
  fail "the login module accepted alice: $logged"
echo "$logged" | grep -q 'cannot open the store' && fail "the login module: $logged"
echo "$logged" | grep -q 'user alice: .*corp' || fail "the login module said: $logged"
echo "$logged" | grep 'user alice'
kill -TERM $ldapmond
wait $ldapmond || fail "ldapmond stopped with $?: $(cat "$work/ldapmond.log")"
echo "root's shell and login module on the store ldapmond held open"

echo "== configured again, removed, purged"
dpkg_install "$(deb ldapcmd-client)"
[ "$(stat -c '%U %G %a' $folder)" = "root ldapcmd 2770" ] || fail "$folder after a second configure"
dpkg -r ldapcmd-client >/dev/null
[ ! -e /usr/sbin/ldapmond ] && [ -f $store ] || fail "after remove: ldapmond or the store"
getent passwd ldapmond >/dev/null && getent group ldapcmd >/dev/null || fail "remove took the accounts"
said=$(dpkg --purge ldapcmd-client 2>&1)
[ -f $store ] || fail "purge took the store"
echo "$said" | grep -qF "ldapcmd-client: $folder is kept: it holds the device's store" ||
  fail "purge said: $said"
[ ! -e /etc/systemd/system/multi-user.target.wants/ldapmond.service ] || fail "the unit link stayed"
rm -f $folder/*
dpkg_install "$(deb ldapcmd-client)"
dpkg --purge ldapcmd-client >/dev/null
[ ! -e $folder ] || fail "purge kept the empty $folder"
echo "remove keeps the store, purge keeps a folder with files and takes an empty one"
