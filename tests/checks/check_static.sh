#!/usr/bin/env bash
# A few static checks over the product's sources (not the tests, not the
# benchmarks), compiled as the build compiles them (compile_commands.json):
#   clazy old-style-connect   SIGNAL()/SLOT() strings, which fail only at run time
#   clazy connect-by-name     on_<object>_<signal> slots, unless a form really
#                             has that object (house style allows those)
#   clang-tidy modernize-use-override
#   clang-tidy bugprone-* and performance-*, except
#     bugprone-easily-swappable-parameters: it names every two neighbouring
#     parameters of one type (x and y, width and height, a folder and a
#     name), which sizes, places and paths have by nature; a mix-up among
#     them shows in the tests, not here
#   check_static.sh <build folder> <project folder> <clang-tidy> <clazy-standalone>
set -u
build=${1:?build folder}
src=${2:?project folder}
tidy=${3:?clang-tidy}
clazy=${4:?clazy-standalone}
for tool in "$tidy" "$clazy"; do
    if ! command -v "$tool" >/dev/null; then
        echo "$tool not found: install clang-tidy and clazy (scripts/install-deps.sh --test)"
        exit 1
    fi
done
db=$build/compile_commands.json
if [ ! -f "$db" ]; then
    echo "$db missing: configure with CMAKE_EXPORT_COMPILE_COMMANDS=ON"
    exit 1
fi
folders='app|recorder|capture|dialogs|platform|widgets'
mapfile -t files < <(sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$db" |
    grep -E "^$src/($folders)/[^/]+\.cpp$" | sort -u)
if [ ${#files[@]} -eq 0 ]; then
    echo "no product sources in $db"
    exit 1
fi
headers="^$src/($folders)/"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# Compiler warnings are the build's business (-w, and no -Werror turning
# the checks' own warnings into errors); only the checks report. One job per
# tool and source, as many at a time as there are cores.
tidy_checks='-*,modernize-use-override,bugprone-*,performance-*,-bugprone-easily-swappable-parameters'
export build headers tidy tidy_checks clazy out
run() {
    local tool=$1 file=$2 log
    log=$out/${file//\//_}.$tool
    if [ "$tool" = tidy ]; then
        "$tidy" -p "$build" --quiet --extra-arg=-w --extra-arg=-Wno-error \
            --checks="$tidy_checks" --header-filter="$headers" "$file" >"$log" 2>&1
    else
        "$clazy" -p "$build" --extra-arg=-w --extra-arg=-Wno-error \
            --checks=old-style-connect,connect-by-name --header-filter="$headers" \
            --ignore-dirs="^$build/" "$file" >"$log" 2>&1
    fi
}
export -f run
# clazy's two checks can only fire where SIGNAL()/SLOT() or an on_..._...
# slot is written: in the source or in a product header it includes. Sources
# with neither are left to clang-tidy alone, which halves the check's time.
connecting() {
    local file=$1 header
    grep -qE 'SIGNAL\(|SLOT\(|\bon_[A-Za-z0-9]+_' "$file" && return 0
    for header in $(sed -n 's/^#include "\([a-z]*\/[A-Za-z0-9_]*\.h\)".*/\1/p' "$file"); do
        [ -f "$src/$header" ] && grep -qE 'SIGNAL\(|SLOT\(|\bon_[A-Za-z0-9]+_' "$src/$header" &&
            return 0
    done
    return 1
}
for f in "${files[@]}"; do
    printf 'tidy %s\n' "$f"
    connecting "$f" && printf 'clazy %s\n' "$f"
done | xargs -P "$(nproc)" -n 2 bash -c 'run "$0" "$1"'

# Findings are "file:line:col: warning: text [check]", once each (headers
# are seen from every source that includes them).
findings=$(cat "$out"/* | grep -E '^[^ ]+:[0-9]+:[0-9]+: warning: ' | sort -u)
kept=""
while IFS= read -r f; do
    [ -z "$f" ] && continue
    # A by-name slot that a form connects: the object exists in the form
    # of the class whose source holds the slot.
    if [[ $f == *"[-Wclazy-connect-by-name]"* ]]; then
        file=${f%%:*}
        line=${f#*:}
        line=${line%%:*}
        object=$(sed -n "${line}s/.*on_\([A-Za-z0-9_]*\)_[A-Za-z]*[[:space:]]*(.*/\1/p" "$file")
        form=$src/forms/$(basename "${file%.*}").ui
        if [ -n "$object" ] && [ -f "$form" ] && grep -q "name=\"$object\"" "$form"; then
            continue
        fi
    fi
    kept+="$f"$'\n'
done <<<"$findings"
if cat "$out"/* | grep -q ': error: '; then
    echo "a source did not parse:"
    cat "$out"/* | grep -A3 ': error: ' | head -40
    exit 1
fi
if [ -n "$kept" ]; then
    printf '%s' "$kept"
    echo "static checks: $(printf '%s' "$kept" | grep -c .) findings"
    exit 1
fi
echo "static checks: ${#files[@]} sources, no findings"
