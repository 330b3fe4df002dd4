#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian packages (source and binary) in a clean tree: the tracked files as they are
# in the work tree, uncommitted changes included, unpacked into OUT (build-deb by default),
# so the developer's build directories are not touched. Then runs lintian on the result.
#   DEB_BUILD_OPTIONS=nocheck scripts/make-deb.sh [OUT]   without building or running the tests
# The packages' version is debian/changelog's; its upstream part must be the project version,
# which CHANGELOG.md must have an entry for.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build-deb}")
jobs=${JOBS:-$(nproc)}

version=$(sed -n 's/^#define LDAPCMD_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\)$/\2/p' \
  include/ldapcmd/ldapcmd.h | paste -sd.)
deb_version=$(dpkg-parsechangelog -S Version)
if [ "${deb_version%-*}" != "$version" ]; then
  echo "debian/changelog is at $deb_version, the project at $version: add a changelog entry"
  exit 1
fi
grep -q "^## \[$version\]" CHANGELOG.md || {
  echo "CHANGELOG.md has no entry for $version"
  exit 1
}

# A commit of the work tree as it is (git stash create leaves the tree and the stash alone).
tree=$(git stash create)
tree=${tree:-HEAD}
rm -rf "$out"
mkdir -p "$out"
src=ldapcmd-$version
git archive --format=tar --prefix="$src/" "$tree" | tar -x -C "$out"
# The upstream tarball, which a 3.0 (quilt) source package is built from: the tree less debian/.
tar -C "$out" --exclude="$src/debian" --sort=name --owner=0 --group=0 --numeric-owner \
  --mtime="@$(git log -1 --format=%ct "$tree")" -cJf "$out/ldapcmd_$version.orig.tar.xz" "$src"

(cd "$out/$src" && dpkg-buildpackage -us -uc -j"$jobs" >"$out/build.log" 2>&1) || {
  tail -n 60 "$out/build.log"
  echo "make-deb: the package build failed; the whole log is $out/build.log"
  exit 1
}
grep -E '^(dpkg-shlibdeps|dpkg-gensymbols): warning' "$out/build.log" && {
  echo "make-deb: the package tools warned (above)"
  exit 1
}
changes=$(ls "$out"/ldapcmd_"$deb_version"_*.changes)
echo "make-deb: built $(cd "$out" && ls ./*.deb | tr '\n' ' ')"
# Every tag lintian would show at error or warning level fails; the overrides in debian/ give
# the reason for each text that stays as it is.
lintian --fail-on error,warning --info --display-level '>=warning' "$changes"
echo "make-deb: lintian passed"
