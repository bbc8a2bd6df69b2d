#!/bin/sh
# Installs what Kestrel needs to build, test and run, on Debian and its
# relatives. Quick when everything is there already; says what is missing
# where it cannot install.
set -eu

packages="build-essential cmake pkg-config libncurses-dev libgtest-dev libvterm-dev lrzsz zip unzip libcurl4-openssl-dev libxml2-dev libzip-dev"
# The import script setup writes is checked by dash and shellcheck.
packages="$packages dash shellcheck"
# clang and its runtime libraries (libFuzzer, the sanitizers) for the fuzz
# targets that tools/test.sh runs.
packages="$packages clang libclang-rt-14-dev"
# Callers' terminals the probe is tried against: pyte, and the telnet
# client in tmux.
packages="$packages python3-pyte inetutils-telnet tmux"
# Real terminal programs the door is drawn on under Xvfb, with xwininfo and
# ImageMagick for the screenshot (tests/links/real_terminals_test.cpp).
packages="$packages xvfb xterm rxvt-unicode mlterm kitty alacritty screen putty x11-utils imagemagick"
# The Windows cross build: mingw-w64 (posix threads), zlib built for it
# (kstimp.exe's archive reader), GoogleTest's sources to build for it, and
# wine to run its tests.
packages="$packages g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest wine wine64"
if [ "${KESTREL_EXTRA_PACKAGES:-}" ]; then
    packages="$packages $KESTREL_EXTRA_PACKAGES"
fi

missing=""
if command -v dpkg-query >/dev/null 2>&1; then
    for p in $packages; do
        status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
        case "$status" in
            *"install ok installed"*) ;;
            *) missing="$missing $p" ;;
        esac
    done
else
    echo "install-deps: this is not a Debian-style system; please install:" >&2
    echo "  a C++20 compiler, CMake 3.20+, pkg-config, ncurses (wide), GoogleTest," >&2
    echo "  libvterm, lrzsz, zip and unzip" >&2
    exit 1
fi

[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    sudo=""
elif command -v sudo >/dev/null 2>&1; then
    sudo="sudo"
else
    echo "install-deps: missing packages:$missing" >&2
    echo "install-deps: run as root, or install them with: apt-get install$missing" >&2
    exit 1
fi

echo "install-deps: installing$missing"
export DEBIAN_FRONTEND=noninteractive
# shellcheck disable=SC2086
if ! $sudo apt-get install -y -q $missing >/dev/null; then
    $sudo apt-get update -q >/dev/null
    # shellcheck disable=SC2086
    if ! $sudo apt-get install -y -q $missing >/dev/null; then
        echo "install-deps: apt-get could not install:$missing" >&2
        exit 1
    fi
fi
