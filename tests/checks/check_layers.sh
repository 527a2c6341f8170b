#!/usr/bin/env bash
# The layering rules of the sources, by their includes: a layer names only the
# folders beneath it. The libraries enforce the rest (the recording engine
# does not link Qt Widgets at all).
#   check_layers.sh <project folder>
set -u
cd "${1:?project folder}"
status=0
# folder: the product folders it must never include from
forbid() {
    local folder=$1
    shift
    local pattern
    pattern=$(printf '%s|' "$@")
    pattern="#include \"(${pattern%|})/"
    local hits
    hits=$(grep -nE "$pattern" "$folder"/*.h "$folder"/*.cpp 2>/dev/null)
    if [ -n "$hits" ]; then
        echo "$folder/ includes from a layer above it or beside it:"
        echo "$hits"
        status=1
    fi
}
# Includes name their folder, so a header is found the same way from anywhere.
hits=$(grep -nE '#include "[^/"]+"' {platform,widgets,recorder,capture,dialogs,app}/*.{h,cpp} |
    grep -vE '#include "(ui_[A-Za-z]+\.h|[A-Za-z_]+\.moc)"')
if [ -n "$hits" ]; then
    echo "includes without their folder:"
    echo "$hits"
    status=1
fi
forbid platform app recorder capture dialogs widgets
forbid widgets app recorder capture dialogs
forbid recorder app capture dialogs
forbid capture app recorder dialogs
forbid dialogs app capture
# The engine's own files (everything in recorder/ but the two windows) use no
# widget helper either.
hits=$(grep -lE '#include "widgets/' recorder/*.h recorder/*.cpp 2>/dev/null |
    grep -vE 'recorder/(ScreenFloating|DlgConcat)\.(h|cpp)$')
if [ -n "$hits" ]; then
    echo "the recording engine includes widget helpers:"
    echo "$hits"
    status=1
fi
# Qt's module folders are on every Qt include path: the engine must not name them.
hits=$(grep -nE '#include <Qt(Widgets|Gui)/' $(ls recorder/*.h recorder/*.cpp |
    grep -vE 'recorder/(ScreenFloating|DlgConcat)\.(h|cpp)$'))
if [ -n "$hits" ]; then
    echo "the recording engine includes a GUI module:"
    echo "$hits"
    status=1
fi
[ $status = 0 ] && echo "layers hold"
exit $status
