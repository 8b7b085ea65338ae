#!/usr/bin/env bash
# Fails, naming each file, when clang-format would change a C or C++ source of the tree.
#   format-check.sh ROOT
# Under git the files are the tracked ones and the new ones not ignored; elsewhere every
# source below ROOT outside build/.
set -uo pipefail
root=${1:?usage: format-check.sh ROOT}
tool=${CLANG_FORMAT:-clang-format-14}
command -v "$tool" >/dev/null || { echo "format-check: $tool is not installed (scripts/deps.sh test)"; exit 2; }
cd "$root" || exit 2

list=$(mktemp)
trap 'rm -f "$list"' EXIT
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' >"$list"
else
  find . -path ./build -prune -o -type f \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' \
    -o -name '*.hpp' \) -print0 >"$list"
fi
# A file listed but gone (deleted, not yet staged) is not a fault of format.
existing=$(mktemp)
trap 'rm -f "$list" "$existing"' EXIT
while IFS= read -r -d '' f; do [ -f "$f" ] && printf '%s\0' "$f"; done <"$list" >"$existing"

jobs=$(nproc 2>/dev/null || echo 2)
out=$(xargs -0 -r -P "$jobs" -n 40 "$tool" --dry-run -Werror <"$existing" 2>&1)
bad=$(printf '%s\n' "$out" | sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' | sort -u)
if [ -n "$bad" ]; then
  echo "format-check: these files differ from .clang-format (run $tool -i on them):"
  printf '  %s\n' $bad
  exit 1
fi
if printf '%s\n' "$out" | grep -q 'error'; then
  printf '%s\n' "$out"
  exit 1
fi
echo "format-check: $(tr -cd '\0' <"$existing" | wc -c) files follow .clang-format"
