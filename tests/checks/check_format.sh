#!/usr/bin/env bash
# The C++ sources against .clang-format.
#   check_format.sh <clang-format> <project folder>          lists unformatted files, fails if any
#   check_format.sh <clang-format> <project folder> --fix    formats them in place
set -u
clang_format=${1:?clang-format program}
cd "${2:?project folder}" || exit 1
if ! command -v "$clang_format" >/dev/null; then
    echo "clang-format not found ($clang_format): install it (scripts/install-deps.sh --test)"
    exit 1
fi
mapfile -t files < <(find app recorder capture dialogs platform widgets tests bench packaging \
    images/generator -type f \( -name '*.cpp' -o -name '*.h' \) -not -path '*/screenshots/*' | sort)
if [ "${3:-}" = --fix ]; then
    exec "$clang_format" -i "${files[@]}"
fi
# One run over every file; its complaints name file:line:col.
unformatted=$("$clang_format" --dry-run --Werror "${files[@]}" 2>&1 >/dev/null |
    sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: .*/\1/p' | sort -u)
if [ -n "$unformatted" ]; then
    echo "not formatted as .clang-format says (cmake --build <build> --target format):"
    echo "$unformatted"
    exit 1
fi
echo "${#files[@]} files formatted"
