#!/usr/bin/env bash
# The headless Wayland desktop (tests/env/waylandenv.sh) comes up complete and
# goes away complete: after the stop, none of the processes it started or the
# bus activated for it still runs, its folder is gone and nothing stays mounted.
#   check_waylandenv.sh <project folder>
set -u
source "${1:?project folder}/tests/env/waylandenv.sh"
status=0
fail() { echo "FAIL: $*"; status=1; }

waylandenv_start || { waylandenv_stop; echo "FAIL: the desktop did not start"; exit 1; }
dir=$WAYLANDENV_DIR
for name in org.freedesktop.portal.Desktop org.freedesktop.impl.portal.desktop.wlr; do
    waylandenv_has_name "$name" || fail "$name is not on the bus"
done
[ -S "$WAYLAND_DISPLAY" ] || fail "no Wayland socket at $WAYLAND_DISPLAY"
[ -S "$XDG_RUNTIME_DIR/pipewire-0" ] || fail "no PipeWire socket"
# The document portal and the permission store come only by activation.
activated=$(waylandenv_bus_clients)
[ -n "$activated" ] || fail "the bus activated nothing"
pids="${WAYLANDENV_PIDS[*]} $activated"

waylandenv_stop
for pid in $pids; do
    waylandenv_alive "$pid" && fail "still running: $(ps -o pid=,comm= -p "$pid")"
done
[ -e "$dir" ] && fail "$dir is left behind"
grep -q "$dir" /proc/mounts && fail "still mounted under $dir"
[ $status = 0 ] && echo "the Wayland desktop started and stopped cleanly ($(echo $pids | wc -w) processes)"
exit $status
