#!/bin/sh
# Renders the README's screenshots from the current code: the door's ANSI
# main menu, section menu and article viewer on the bundled demo packets,
# taken from the door's local screen model and drawn with the VGA console
# font Debian ships in console-setup-linux (Uni2-VGA16, CP437 glyphs found
# through its Unicode table).
#
#   tools/screenshots.sh [OUTDIR]     (default docs/screenshots)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-"$top/docs/screenshots"}
font=/usr/share/consolefonts/Uni2-VGA16.psf.gz

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

if [ ! -r "$font" ]; then
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq console-setup-linux
fi
if ! pkg-config --exists libpng zlib 2>/dev/null; then
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq libpng-dev zlib1g-dev pkg-config
fi

build="$top/build-screenshots"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKESTREL_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)" --target screenshot >/dev/null

mkdir -p "$out"
# The record holds 65 characters a directory: the packets go to a short path.
packets=$(mktemp -d)
trap 'rm -rf "$packets"' EXIT
set --
for day in day0 day1 day2 day3 day4; do
    cp -R "$top/demo/packets/$day" "$packets/$day"
    set -- "$@" "$packets/$day"
done
"$build/tools/screenshot" "$font" "$out" "$@"
