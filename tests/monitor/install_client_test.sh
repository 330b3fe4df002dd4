#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Client component installed alone into a fresh prefix: the monitoring service, its unit,
# the login module and their manual pages, each where the system looks for it, and the pages
# formatted without a warning.
# Arguments: build directory, cmake, the module's path under the prefix ("" when the build has
# no module).
set -euo pipefail
build=$1 cmake=$2 module=${3:-}
work=$(mktemp -d /tmp/ldapcmd-client-install-XXXXXX)
trap 'rm -rf "$work"' EXIT

"$cmake" --install "$build" --component Client --prefix "$work/prefix" >/dev/null
cd "$work/prefix"
expected=(sbin/ldapmond lib/systemd/system/ldapmond.service share/man/man8/ldapmond.8)
# The client's shared object, which the shell opens for its test aaa commands.
expected+=("$(cd "$work/prefix" && find . -path '*/ldapcmd/libldapcmd-client.so' | sed 's|^\./||')")
[ -z "$module" ] || expected+=(share/man/man8/pam_ldapcmd.8)
[ -z "$module" ] || expected+=("$module")
for f in "${expected[@]}"; do
  [ -f "$f" ] || { echo "not installed: $f"; find . -type f; exit 1; }
done
[ -x sbin/ldapmond ] || { echo "sbin/ldapmond is not executable"; exit 1; }
# Nothing else: the component holds these files only.
extra=$(find . -type f | sed 's|^\./||' | sort | comm -23 - <(printf '%s\n' "${expected[@]}" | sort))
[ -z "$extra" ] || { echo "installed besides: $extra"; exit 1; }
for page in share/man/man8/*.8; do
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "$page: $warnings"; exit 1; }
done
echo "Client component: ${#expected[@]} files installed"
