#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Every source, header, script, CMake file, .def table and man page starts with the project's
# licence line, in the comment syntax of its kind (after a #! line, or after a roff preprocessor
# line, where there is one).
#   scripts/spdx.sh [PATH...]        check: list the files without it; exit 1 if any
#   scripts/spdx.sh --fix [PATH...]  add it to the files that lack it
# Without PATHs: every file git tracks, and the untracked ones it does not ignore. Files of
# other kinds (data, expected outputs, corpora, Markdown) are left alone. --fix never touches a
# file that already names a licence near its top, nor a symlink; running it twice changes
# nothing the second time.
set -euo pipefail
cd "$(dirname "$0")/.."

readonly ID="SPDX-License-Identifier: Apache-2.0"

fix=0
if [ "${1:-}" = "--fix" ]; then
  fix=1
  shift
fi

# The licence line for a file, by its kind; nothing for a kind that is not checked.
line_for() {
  local path=$1 first=$2
  case "$path" in
    *.c | *.h | *.def) echo "/* $ID */" ;;
    *.cpp | *.hpp | *.cc) echo "// $ID" ;;
    *.sh | *.py | *.cmake | *.cmake.in | *.pc.in | */CMakeLists.txt | CMakeLists.txt | Makefile | \
      debian/rules) echo "# $ID" ;;
    *.[1-8]) echo ".\\\" $ID" ;;
    *) case "$first" in '#!'*) echo "# $ID" ;; esac ;;
  esac
}

if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files --cached --others --exclude-standard | sort -u)
fi

missing=0 refused=0 fixed=0
tmp=""
trap '[ -z "$tmp" ] || rm -f "$tmp"' EXIT
for f in "${files[@]}"; do
  [ -f "$f" ] && [ ! -L "$f" ] || continue
  first=$(head -n 1 "$f" | tr -d '\0')
  want=$(line_for "$f" "$first")
  [ -n "$want" ] || continue
  # The line goes first, or second after a #! line or a roff preprocessor line ('\" t).
  at=1
  case "$first" in '#!'* | "'\\\""*) at=2 ;; esac
  [ "$(sed -n "${at}p" "$f")" = "$want" ] && continue
  if head -n 5 "$f" | grep -q 'SPDX-License-Identifier'; then
    echo "$f: a licence line that is not \"$want\" on line $at; left alone"
    refused=$((refused + 1))
    continue
  fi
  if [ $fix -eq 0 ]; then
    echo "$f: no \"$want\" on line $at"
    missing=$((missing + 1))
    continue
  fi
  # In C and C++ a blank line parts the licence from code that follows at once, so that an
  # include standing first stays a block of its own for clang-format.
  next=$(sed -n "${at}p" "$f")
  gap=""
  case "$want:$next" in "/*"*:"#"* | "//"*:"#"*) gap=$'\n' ;; esac
  tmp=$(mktemp "$f.spdx-XXXXXX")
  {
    [ $at -eq 2 ] && head -n 1 "$f"
    printf '%s\n%s' "$want" "$gap"
    tail -n +"$at" "$f"
  } >"$tmp"
  # Written back into the same file, so its mode and links stay as they were.
  cat "$tmp" >"$f"
  rm -f "$tmp"
  tmp=""
  fixed=$((fixed + 1))
done

if [ $fix -eq 1 ]; then
  echo "spdx: $fixed files given the licence line"
else
  [ $missing -eq 0 ] && [ $refused -eq 0 ] && echo "spdx: every file carries the licence line"
fi
[ $missing -eq 0 ] && [ $refused -eq 0 ]
