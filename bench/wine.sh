#!/bin/sh
# The Windows door under wine: start-up to the drawn main menu through the
# project's Win32 test host (from starting wine, and from the caller's
# connect) and a key's answer, beside the same for the stand-in door that
# only greets and echoes. Needs the Windows build (tools/test-windows.sh
# makes it; KESTREL_WINDOWS_BUILD names another) and wine; prints rows of
# the bench table, and a row saying why where it measures nothing.
#
#   bench/wine.sh [RUNS]     (runs for the medians, default 5)
#
# Benchmarks report; they never fail the build and are not part of the tests.
set -u
top=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
build="$top/build-bench"
windows=${KESTREL_WINDOWS_BUILD:-$top/build-windows}

row() {
    echo "| the door under wine | not measured ($1) | |"
    exit 0
}
command -v wine >/dev/null 2>&1 || row "no wine"
[ -f "$windows/tests/windows/testhost.exe" ] || row "no Windows build in $windows: run tools/test-windows.sh"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKESTREL_TESTS=OFF >/dev/null || row "no bench build"
cmake --build "$build" --target kstcfg bench_wine >/dev/null || row "bench_wine did not build"

WINEPREFIX=${WINEPREFIX:-$windows/wine-prefix}
WINEDEBUG=-all
WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
unset DISPLAY WAYLAND_DISPLAY
timeout 180 wineboot -u >/dev/null 2>&1 || row "wineboot failed"
# One wine server for every run, as a BBS machine has its system running.
wineserver -p >/dev/null 2>&1
door=$(mktemp -d)
trap 'rm -rf "$door"; wineserver -k >/dev/null 2>&1' EXIT
# The record holds Windows paths: drive Z: is wine's root.
set --
for day in day0 day1 day2 day3 day4; do
    cp -R "$top/demo/packets/$day" "$door/$day"
    set -- "$@" "Z:$(echo "$door/$day/" | tr / \\\\)"
done
"$build/tools/kstcfg" -o "$door/KSTREAD.CFG" "$@" || row "kstcfg failed"
"$build/bench/bench_wine" "$windows" "$door" "$runs" || row "bench_wine failed"
exit 0
