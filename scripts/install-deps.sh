#!/usr/bin/env bash
# Installs what building, running and testing need on Debian 12, only when missing.
set -euo pipefail
pkgs=(
    build-essential cmake pkg-config
    qtbase5-dev qtbase5-dev-tools qttools5-dev-tools libqt5svg5
    libx11-dev libxcb1-dev libqt5x11extras5-dev
    libavformat-dev libavcodec-dev libavutil-dev
    libpipewire-0.3-dev libyuv-dev libpulse-dev
    ffmpeg
    fonts-noto-cjk fonts-wqy-microhei
    pulseaudio pulseaudio-utils
)
if [ "${1:-}" = --test ] || [ "${1:-}" = --bench ]; then
    pkgs+=(xvfb openbox xdotool x11-utils x11-xserver-utils xauth sox
        desktop-file-utils dpkg-dev file imagemagick clang-format clang-tidy clazy)
    # The headless Wayland desktop (tests/env/waylandenv.sh): compositor, session
    # bus, PipeWire, the screen-cast portal, a Wayland client and key input.
    pkgs+=(sway xdg-desktop-portal xdg-desktop-portal-wlr pipewire pipewire-bin wireplumber
        dbus fuse3 qtwayland5 wtype foot)
    # The sound tests run once more under PipeWire's pulse server (label
    # "pipewire"); each test starts and stops its own.
    pkgs+=(pipewire-pulse)
    # What building the portal backend from its source package needs.
    pkgs+=(meson ninja-build libdrm-dev libinih-dev libgbm-dev libwayland-dev
        wayland-protocols libsystemd-dev)
fi
# The benchmarks' exactly timed clicks (XTest) and the peer recorder they
# race against.
if [ "${1:-}" = --bench ]; then
    pkgs+=(libxtst-dev simplescreenrecorder time)
fi
missing=()
for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO=sudo
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
    # The package enables pipewire-pulse for every user's next login, where it
    # would take the pulse socket from a desktop's PulseAudio. The tests start
    # their own; the desktop keeps the sound server it had.
    if [[ " ${missing[*]} " == *" pipewire-pulse "* ]] && command -v systemctl >/dev/null; then
        $SUDO systemctl --global disable pipewire-pulse.socket pipewire-pulse.service \
            >/dev/null 2>&1 || true
    fi
fi
