#!/usr/bin/env bash
# Private desktop for the tests: Xvfb + openbox on a free display, a PulseAudio
# daemon in its own runtime folder with a null output ("speakers") playing a
# 440 Hz tone, and a "microphone" source carrying an 880 Hz tone.
#
#   tests/env/testenv.sh run CMD...     start, run CMD inside, stop; exit with CMD's code
#   source tests/env/testenv.sh; testenv_start; ...; testenv_stop
#
# Only processes started here are stopped here. Nothing depends on the
# developer's own display or sound server.
#
# Environment knobs: TESTENV_SCREEN (default 1920x1080x24), TESTENV_NO_LOOPBACK=1
# (do not create "virtual-audio-capturer"; tests that register it themselves).

testenv_log() { echo "[testenv] $*" >&2; }

testenv_start() {
    TESTENV_DIR=$(mktemp -d /tmp/vrn-testenv.XXXXXX)
    TESTENV_PIDS=()
    local screen=${TESTENV_SCREEN:-1920x1080x24}

    # --- X server: let Xvfb pick a free display number itself.
    Xvfb -displayfd 1 -screen 0 "$screen" -nolisten tcp -noreset >"$TESTENV_DIR/displayfd" 2>"$TESTENV_DIR/xvfb.log" &
    TESTENV_PIDS+=($!)
    local i
    for i in $(seq 100); do
        [ -s "$TESTENV_DIR/displayfd" ] && break
        sleep 0.05
    done
    local num
    num=$(head -n1 "$TESTENV_DIR/displayfd" | tr -dc 0-9)
    if [ -z "$num" ]; then
        testenv_log "Xvfb did not start"; cat "$TESTENV_DIR/xvfb.log" >&2; return 1
    fi
    export DISPLAY=":$num"
    unset WAYLAND_DISPLAY
    export XDG_SESSION_TYPE=x11
    export QT_QPA_PLATFORM=xcb

    openbox --sm-disable >"$TESTENV_DIR/openbox.log" 2>&1 &
    TESTENV_PIDS+=($!)

    # --- PulseAudio, private to this run.
    export XDG_RUNTIME_DIR="$TESTENV_DIR/run"
    mkdir -p "$XDG_RUNTIME_DIR/pulse" "$TESTENV_DIR/pulsehome"
    chmod 700 "$XDG_RUNTIME_DIR"
    export PULSE_RUNTIME_PATH="$XDG_RUNTIME_DIR/pulse"
    export PULSE_STATE_PATH="$TESTENV_DIR/pulsehome"
    export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
    printf 'autospawn = no\n' >"$TESTENV_DIR/client.conf"
    export PULSE_CLIENTCONFIG="$TESTENV_DIR/client.conf"
    cat >"$TESTENV_DIR/default.pa" <<EOF
load-module module-native-protocol-unix socket=$XDG_RUNTIME_DIR/pulse/native auth-anonymous=1
load-module module-null-sink sink_name=speakers sink_properties=device.description=Speakers
load-module module-null-sink sink_name=micsink sink_properties=device.description=MicFeed
load-module module-remap-source master=micsink.monitor source_name=test-mic source_properties=device.description=TestMicrophone
set-default-sink speakers
set-default-source test-mic
EOF
    pulseaudio -n -F "$TESTENV_DIR/default.pa" --daemonize=no --exit-idle-time=-1 \
        --disallow-exit=yes --use-pid-file=no --system=no --log-target=stderr \
        >"$TESTENV_DIR/pulse.log" 2>&1 &
    TESTENV_PIDS+=($!)
    for i in $(seq 100); do
        pactl info >/dev/null 2>&1 && break
        sleep 0.05
    done
    if ! pactl info >/dev/null 2>&1; then
        testenv_log "PulseAudio did not start"; cat "$TESTENV_DIR/pulse.log" >&2; return 1
    fi

    # Low-latency tone feeders: pulse's own sine modules deliver 2 s chunks.
    testenv_tone 440 speakers
    testenv_tone 880 micsink
    # Before their low latency applies the feeders fill each sink with about
    # 2 s of tone, which then plays out. Meanwhile the server places sound
    # 20-50 ms off in time (a recording started then had its sound ahead of
    # its picture by that much), so wait until the sinks have caught up.
    for i in $(seq 200); do
        [ "$(pactl list short sink-inputs 2>/dev/null | wc -l)" -ge 2 ] &&
            LC_ALL=C pactl list sinks | awk '/Latency:/ { if ($2 > 100000) late = 1 } END { exit late }' &&
            break
        sleep 0.05
    done

    if [ "${TESTENV_NO_LOOPBACK:-0}" != 1 ]; then
        pactl load-module module-remap-source master=speakers.monitor \
            source_name=virtual-audio-capturer \
            source_properties=device.description=virtual-audio-capturer >/dev/null
    fi

    for i in $(seq 100); do
        xdpyinfo >/dev/null 2>&1 && break
        sleep 0.05
    done
    export TESTENV_DIR
    testenv_log "DISPLAY=$DISPLAY PULSE_SERVER=$PULSE_SERVER dir=$TESTENV_DIR"
}

# testenv_tone FREQ SINK: endless sine into SINK from a low-latency client.
testenv_tone() {
    (sox -q -n -t raw -r 44100 -c 2 -b 16 -e signed-integer - synth 86400 sine "$1" vol 0.5 2>/dev/null |
        pacat --device="$2" --latency-msec=20 --format=s16le --rate=44100 --channels=2 \
            --client-name="tone-$1" 2>/dev/null) &
    TESTENV_PIDS+=($!)
}

testenv_stop() {
    local pid
    # The tone pipelines are subshells: end their children first.
    for pid in "${TESTENV_PIDS[@]}"; do
        pkill -TERM -P "$pid" 2>/dev/null
        kill -TERM "$pid" 2>/dev/null
    done
    sleep 0.2
    for pid in "${TESTENV_PIDS[@]}"; do
        kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    [ -n "${TESTENV_DIR:-}" ] && rm -rf "$TESTENV_DIR"
    TESTENV_PIDS=()
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    . "$(dirname "${BASH_SOURCE[0]}")/envmain.sh"
    env_main testenv "$@"
fi
