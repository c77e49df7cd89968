#!/usr/bin/env bash
# Fails when a C or C++ source file differs from what clang-format (.clang-format
# at the top of the tree) makes of it, and lists those files.
#   scripts/format-check.sh [path...]     default: the whole tree
# Build directories, .git and third-party folders are left out.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
CLANG_FORMAT="${CLANG_FORMAT:-clang-format}"
if ! command -v "$CLANG_FORMAT" >/dev/null 2>&1; then
    echo "format-check: $CLANG_FORMAT not found" >&2
    exit 2
fi
cd "$ROOT"
if [ "$#" -eq 0 ]; then
    set -- .
fi
mapfile -d '' files < <(find "$@" \
    \( -path './build*' -o -path './.git' -o -path './.cache' -o -name 'third_party' -o -name 'third-party' \
       -o -name 'external' -o -name 'vendor' \) -prune -o \
    -type f \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) -print0 | sort -z)
bad=0
for f in "${files[@]}"; do
    if ! "$CLANG_FORMAT" --style=file --dry-run --Werror "$f" >/dev/null 2>&1; then
        echo "not formatted: ${f#./}"
        bad=$((bad + 1))
    fi
done
if [ "$bad" -ne 0 ]; then
    echo "format-check: $bad of ${#files[@]} files differ from .clang-format (clang-format -i <file>)" >&2
    exit 1
fi
echo "format-check: ${#files[@]} files formatted"
