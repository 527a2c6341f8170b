#!/usr/bin/env bash
# check_static against a fixture with one finding of each kind: it must fail
# and name exactly these, and let the slot that a form connects pass.
#   check_static_fixture.sh <fixture build folder> <fixture folder> <clang-tidy> <clazy-standalone>
set -u
here=$(dirname "$0")
output=$(bash "$here/check_static.sh" "$@")
status=$?
echo "$output"
fail() {
    echo "FAIL: $1"
    exit 1
}
[ $status -eq 1 ] || fail "exit status $status, not 1"
src=$2
for expected in \
    "$src/app/Panel.h:9:.*\[modernize-use-override\]" \
    "$src/app/Panel.h:13:.*\[-Wclazy-connect-by-name\]" \
    "$src/app/Panel.cpp:15:.*\[-Wclazy-old-style-connect\]" \
    "$src/app/Panel.cpp:20:.*\[bugprone-incorrect-roundings\]" \
    "$src/app/Panel.cpp:24:.*\[performance-unnecessary-value-param\]"; do
    grep -q "$expected" <<<"$output" || fail "no finding $expected"
done
! grep -q "Panel.h:12:" <<<"$output" || fail "the form's own slot was reported"
! grep -q "Panel.cpp:29:" <<<"$output" || fail "neighbouring parameters of one type were reported"
grep -q "static checks: 5 findings" <<<"$output" || fail "not exactly five findings"
echo "check_static reports what it should"
