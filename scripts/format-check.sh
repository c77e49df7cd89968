#!/usr/bin/env bash
# Fails when a C or C++ source file differs from what clang-format (.clang-format
# at the top of the tree) makes of it, and lists those files.
#   scripts/format-check.sh [path...]     default: the whole tree
# Build directories, .git and third-party folders are left out. The files are
# checked in batches of 200, as many batches at once as there are processors;
# a batch that fails is checked again file by file to name the culprits.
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
if [ "${#files[@]}" -eq 0 ]; then
    echo "format-check: no source files under $*" >&2
    exit 2
fi
# One batch: silent when clean, else one "not formatted: <file>" line per file.
check_batch() {
    if "$CLANG_FORMAT" --style=file --dry-run --Werror "$@" >/dev/null 2>&1; then
        return 0
    fi
    local f
    for f in "$@"; do
        if ! "$CLANG_FORMAT" --style=file --dry-run --Werror "$f" >/dev/null 2>&1; then
            echo "not formatted: ${f#./}"
        fi
    done
    return 1
}
export -f check_batch
export CLANG_FORMAT
status=0
report="$(printf '%s\0' "${files[@]}" | xargs -0 -n 200 -P "$(nproc)" bash -c 'check_batch "$@"' check_batch)" ||
    status=$?
if [ "$status" -ne 0 ]; then
    bad=0
    if [ -n "$report" ]; then
        sort <<<"$report"
        bad="$(grep -c '^not formatted: ' <<<"$report" || true)"
    fi
    echo "format-check: $bad of ${#files[@]} files differ from .clang-format (clang-format -i <file>)" >&2
    exit 1
fi
echo "format-check: ${#files[@]} files formatted"
