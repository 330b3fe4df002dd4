# SPDX-License-Identifier: Apache-2.0
# Shared by the CI scripts: stages that print their name and how long they took.
# shellcheck shell=bash
CI_JOBS=${CI_JOBS:-$(nproc)}
CI_STAGES=()

stage() {
  local name=$1
  shift
  echo "==== stage: $name"
  local start=$SECONDS
  "$@"
  local took=$((SECONDS - start))
  CI_STAGES+=("$(printf '%-28s %4ds' "$name" "$took")")
  echo "==== stage: $name: passed in ${took}s"
}

stage_summary() {
  echo "==== stages"
  printf '  %s\n' "${CI_STAGES[@]}"
  printf '  %-28s %4ds\n' "all" "$SECONDS"
}
