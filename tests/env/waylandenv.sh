#!/usr/bin/env bash
# Private headless Wayland desktop for the tests: sway (software-rendered,
# one 640x480 output), a session bus, PipeWire with WirePlumber and the
# xdg-desktop-portal ScreenCast interface served by xdg-desktop-portal-wlr.
#
#   tests/env/waylandenv.sh run CMD...  start, run CMD inside, stop; exit with CMD's code
#   source tests/env/waylandenv.sh; waylandenv_start; ...; waylandenv_stop
#
# Debian's portal backend 0.7.0 will not capture without a GPU buffer format;
# it is built once from Debian's source package with tests/env/xdpw-shm-only.patch
# and kept in a cache folder outside the source tree (VRN_CACHE_DIR, else
# /var/cache/vrnvcapture for root, else $XDG_CACHE_HOME/vrnvcapture).
#
# Only processes started here (and what the session bus started on their
# behalf) are stopped here. Nothing depends on the developer's own display,
# bus or sound server. Knobs: WAYLANDENV_MODE (default 640x480@30Hz), the output's
# device pixels, and WAYLANDENV_SCALE (default 1), its scale; WAYLANDENV_OUTPUTS=2
# adds a second such output to the right (WAYLANDENV_SECOND_X, default 640), and
# WAYLANDENV_SHARED names the output the portal shares (default HEADLESS-1).

waylandenv_log() { echo "[waylandenv] $*" >&2; }

# waylandenv_wait SECONDS CMD...: retries CMD every 20 ms until it succeeds.
waylandenv_wait() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@" >/dev/null 2>&1; do
        [ $SECONDS -ge $deadline ] && return 1
        sleep 0.02
    done
}

waylandenv_cache_dir() {
    if [ -n "${VRN_CACHE_DIR:-}" ]; then
        echo "$VRN_CACHE_DIR"
    elif [ "$(id -u)" -eq 0 ]; then
        echo /var/cache/vrnvcapture
    else
        echo "${XDG_CACHE_HOME:-$HOME/.cache}/vrnvcapture"
    fi
}

# Prints the path of the patched portal backend, building it on first use.
# The cache key is the installed package's version and the patch's checksum.
waylandenv_backend() {
    local here patch version sum cache bin
    here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
    patch="$here/xdpw-shm-only.patch"
    version=$(dpkg-query -W -f='${Version}' xdg-desktop-portal-wlr 2>/dev/null)
    if [ -z "$version" ]; then
        waylandenv_log "xdg-desktop-portal-wlr is not installed (scripts/install-deps.sh --test)"
        return 1
    fi
    sum=$(sha256sum "$patch" | cut -c1-12)
    cache=$(waylandenv_cache_dir)
    bin="$cache/xdpw-$version-$sum/xdg-desktop-portal-wlr"
    if [ -x "$bin" ]; then
        echo "$bin"
        return 0
    fi
    mkdir -p "$cache" || return 1
    # Two test runs starting at once build it once.
    (
        flock 9
        [ -x "$bin" ] && exit 0
        local work apt
        work=$(mktemp -d /tmp/vrn-xdpw-build.XXXXXX)
        trap 'rm -rf "$work"' EXIT
        # apt's source lists and state live in the build folder: the
        # machine's own apt configuration is left as it is.
        mkdir -p "$work/sources.d" "$work/lists/partial" "$work/cache/archives/partial"
        local f
        for f in /etc/apt/sources.list.d/*.sources; do
            [ -e "$f" ] && sed 's/^Types:.*/Types: deb-src/' "$f" >"$work/sources.d/$(basename "$f")"
        done
        for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
            [ -e "$f" ] && sed -n 's/^deb /deb-src /p' "$f" >>"$work/sources.d/machine.list"
        done
        apt=(apt-get -qq -o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$work/sources.d"
            -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache"
            -o APT::Sandbox::User="$(id -un)")
        waylandenv_log "building the patched xdg-desktop-portal-wlr $version into $cache (once)"
        cd "$work" &&
            "${apt[@]}" update >"$work/build.log" 2>&1 &&
            "${apt[@]}" source "xdg-desktop-portal-wlr=$version" >>"$work/build.log" 2>&1 &&
            cd xdg-desktop-portal-wlr-*/ &&
            patch -p1 <"$patch" >>"$work/build.log" 2>&1 &&
            meson setup build -Dman-pages=disabled -Dsystemd=disabled >>"$work/build.log" 2>&1 &&
            ninja -C build >>"$work/build.log" 2>&1 &&
            mkdir -p "$(dirname "$bin")" &&
            cp build/xdg-desktop-portal-wlr "$bin.tmp" && mv "$bin.tmp" "$bin"
        local rc=$?
        [ $rc -ne 0 ] && { waylandenv_log "building the portal backend failed:"; tail -n 30 "$work/build.log" >&2; }
        exit $rc
    ) 9>"$cache/xdpw.lock" || return 1
    echo "$bin"
}

waylandenv_start() {
    WAYLANDENV_PIDS=()
    WAYLANDENV_BUS_PID=
    local backend
    backend=$(waylandenv_backend) || return 1
    WAYLANDENV_DIR=$(mktemp -d /tmp/vrn-waylandenv.XXXXXX)
    local dir=$WAYLANDENV_DIR
    # The compositor runs as nobody and must reach its folder and its config.
    chmod 711 "$dir"

    export HOME="$dir/home"
    export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
    export XDG_STATE_HOME="$HOME/.local/state" XDG_CACHE_HOME="$HOME/.cache"
    mkdir -p "$XDG_CONFIG_HOME/xdg-desktop-portal-wlr" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_CACHE_HOME"
    export XDG_RUNTIME_DIR="$dir/run"
    mkdir -m 700 "$XDG_RUNTIME_DIR"
    export WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_HEADLESS_OUTPUTS=${WAYLANDENV_OUTPUTS:-1} WLR_RENDERER=pixman WLR_RENDERER_ALLOW_SOFTWARE=1
    export XDG_CURRENT_DESKTOP=sway XDG_SESSION_TYPE=wayland QT_QPA_PLATFORM=wayland
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
    # Inside the X11 test desktop (testenv.sh) its private sound server is
    # kept: this desktop has none of its own (PipeWire here carries only
    # the screen). Any other sound server is the developer's and goes.
    local pulse=""
    [ -n "${TESTENV_DIR:-}" ] && pulse="${PULSE_SERVER:-}"
    unset DISPLAY SWAYSOCK WAYLAND_SOCKET PIPEWIRE_REMOTE PULSE_SERVER
    [ -n "$pulse" ] && export PULSE_SERVER="$pulse"

    # --- sway, which refuses to run as root: as nobody, in its own runtime folder.
    local swayrun="$dir/sway-run"
    mkdir -m 700 "$swayrun"
    cat >"$dir/sway.conf" <<CONF
xwayland disable
swaybg_command -
swaynag_command -
output HEADLESS-1 mode ${WAYLANDENV_MODE:-640x480@30Hz} scale ${WAYLANDENV_SCALE:-1} position 0 0
output HEADLESS-2 mode ${WAYLANDENV_MODE:-640x480@30Hz} scale ${WAYLANDENV_SCALE:-1} position ${WAYLANDENV_SECOND_X:-640} 0
default_border none
CONF
    chmod 644 "$dir/sway.conf"
    chown 65534:65534 "$swayrun"
    HOME="$swayrun" XDG_RUNTIME_DIR="$swayrun" setpriv --reuid=65534 --regid=65534 --clear-groups \
        sway -c "$dir/sway.conf" >"$dir/sway.log" 2>&1 &
    WAYLANDENV_PIDS+=($!)
    waylandenv_socket() { compgen -G "$swayrun/wayland-*[0-9]" && compgen -G "$swayrun/sway-ipc.*.sock"; }
    if ! waylandenv_wait 10 waylandenv_socket; then
        waylandenv_log "sway did not start"; cat "$dir/sway.log" >&2; return 1
    fi
    export WAYLAND_DISPLAY
    WAYLAND_DISPLAY=$(compgen -G "$swayrun/wayland-*[0-9]" | head -n1)
    export SWAYSOCK
    SWAYSOCK=$(compgen -G "$swayrun/sway-ipc.*.sock" | head -n1)

    # --- the session bus; what it starts by itself inherits this environment.
    dbus-daemon --session --address="$DBUS_SESSION_BUS_ADDRESS" --nofork --nopidfile \
        >"$dir/dbus.log" 2>&1 &
    WAYLANDENV_BUS_PID=$!
    WAYLANDENV_PIDS+=($!)
    if ! waylandenv_wait 10 waylandenv_bus GetId; then
        waylandenv_log "dbus-daemon did not start"; cat "$dir/dbus.log" >&2; return 1
    fi

    # --- PipeWire and its session manager.
    pipewire >"$dir/pipewire.log" 2>&1 &
    WAYLANDENV_PIDS+=($!)
    if ! waylandenv_wait 10 test -S "$XDG_RUNTIME_DIR/pipewire-0"; then
        waylandenv_log "pipewire did not start"; cat "$dir/pipewire.log" >&2; return 1
    fi
    wireplumber >"$dir/wireplumber.log" 2>&1 &
    WAYLANDENV_PIDS+=($!)

    # --- the patched backend, on the bus before anything asks for it (else
    # the bus would start the packaged one).
    cat >"$XDG_CONFIG_HOME/xdg-desktop-portal-wlr/config" <<CONF
[screencast]
output_name=${WAYLANDENV_SHARED:-HEADLESS-1}
chooser_type=none
max_fps=30
CONF
    "$backend" -l INFO >"$dir/xdpw.log" 2>&1 &
    WAYLANDENV_PIDS+=($!)
    if ! waylandenv_wait 10 waylandenv_has_name org.freedesktop.impl.portal.desktop.wlr; then
        waylandenv_log "xdg-desktop-portal-wlr did not start"; cat "$dir/xdpw.log" >&2; return 1
    fi
    /usr/libexec/xdg-desktop-portal >"$dir/portal.log" 2>&1 &
    WAYLANDENV_PIDS+=($!)
    if ! waylandenv_wait 10 waylandenv_has_name org.freedesktop.portal.Desktop; then
        waylandenv_log "xdg-desktop-portal did not start"; cat "$dir/portal.log" >&2; return 1
    fi
    export WAYLANDENV_DIR
    waylandenv_log "WAYLAND_DISPLAY=$WAYLAND_DISPLAY bus=$DBUS_SESSION_BUS_ADDRESS dir=$dir"
}

# Whether PID still runs; an ended process that nobody has reaped yet (what
# the bus activated belongs to init, which may be slow to reap) does not.
waylandenv_alive() {
    local state
    state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) || return 1
    [ -n "$state" ] && [ "$state" != Z ]
}

# waylandenv_stop_pids PID...: TERM, up to 2 s of grace, then KILL.
waylandenv_stop_pids() {
    local pid i alive
    for pid in "$@"; do kill -TERM "$pid" 2>/dev/null; done
    for i in $(seq 100); do
        alive=0
        for pid in "$@"; do waylandenv_alive "$pid" && alive=1; done
        [ $alive = 0 ] && break
        sleep 0.02
    done
    for pid in "$@"; do
        waylandenv_alive "$pid" && kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
}

# waylandenv_bus METHOD ARGS...: a call to the bus itself, its answer as text.
waylandenv_bus() {
    dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        "org.freedesktop.DBus.$@"
}

# Whether NAME has an owner on the private bus.
waylandenv_has_name() { waylandenv_bus NameHasOwner "string:$1" 2>/dev/null | grep -q true; }

# PIDs of the processes on the private bus that this script did not start
# itself: what the bus activated (document portal, permission store, ...),
# which it detaches from itself.
waylandenv_bus_clients() {
    local own=" ${WAYLANDENV_PIDS[*]} " name pid
    for name in $(waylandenv_bus ListNames 2>/dev/null | tr -s ' []' '\n'); do
        case "$name" in :*) ;; *) continue ;; esac
        pid=$(waylandenv_bus GetConnectionUnixProcessID "string:$name" 2>/dev/null |
            awk '{print $2}')
        case "$pid" in '' | *[!0-9]*) continue ;; esac
        case "$own" in *" $pid "*) continue ;; esac
        echo "$pid"
    done | sort -u
}

waylandenv_stop() {
    local pid i
    if [ -n "${WAYLANDENV_BUS_PID:-}" ] && kill -0 "$WAYLANDENV_BUS_PID" 2>/dev/null; then
        local activated=()
        for pid in $(waylandenv_bus_clients); do
            # The asking dbus-send lists itself too; it is gone by now.
            waylandenv_alive "$pid" && activated+=("$pid")
        done
        [ ${#activated[@]} -gt 0 ] && waylandenv_stop_pids "${activated[@]}"
    fi
    # Reverse order of start.
    for ((i = ${#WAYLANDENV_PIDS[@]} - 1; i >= 0; i--)); do
        waylandenv_stop_pids "${WAYLANDENV_PIDS[$i]}"
    done
    if [ -n "${WAYLANDENV_DIR:-}" ]; then
        mountpoint -q "$WAYLANDENV_DIR/run/doc" 2>/dev/null && fusermount3 -u "$WAYLANDENV_DIR/run/doc"
        rm -rf "$WAYLANDENV_DIR"
    fi
    WAYLANDENV_PIDS=()
    WAYLANDENV_BUS_PID=
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    . "$(dirname "${BASH_SOURCE[0]}")/envmain.sh"
    env_main waylandenv "$@"
fi
