#!/bin/sh
# Cross-builds what builds for Windows so far (cmake/mingw-w64.cmake) in
# build-windows/ and runs its unit tests under wine, headless: the wine
# prefix lives in the build directory, no display is used, and wine's
# offers to fetch Mono and Gecko are turned off. Exits 77, with a line
# saying why, when mingw-w64, wine or GoogleTest's sources are missing.
# KESTREL_WINDOWS_BUILD sets the build directory, KESTREL_JOBS the jobs.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KESTREL_WINDOWS_BUILD:-$top/build-windows}
jobs=${KESTREL_JOBS:-$(nproc 2>/dev/null || echo 2)}

skip() {
    echo "test-windows: skipped: $1"
    exit 77
}
command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || skip "no mingw-w64 (x86_64-w64-mingw32-g++-posix)"
command -v wine >/dev/null 2>&1 || command -v wine64 >/dev/null 2>&1 || skip "no wine"
command -v wineboot >/dev/null 2>&1 || skip "no wineboot"
[ -f /usr/src/googletest/googletest/CMakeLists.txt ] || skip "no GoogleTest sources in /usr/src/googletest"

cmake -S "$top" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_WERROR=ON >/dev/null
cmake --build "$build" -j"$jobs"

WINEPREFIX="$build/wine-prefix"
WINEDEBUG=-all
WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
unset DISPLAY WAYLAND_DISPLAY
# The prefix is made (or brought up to date) once; one wine server then
# serves every test program and is ended with the run.
timeout 180 wineboot -u >"$build/wineboot.log" 2>&1 || {
    echo "test-windows: wineboot failed (exit $?); its output:" >&2
    cat "$build/wineboot.log" >&2
    exit 1
}
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
(cd "$build" && ctest --output-on-failure --timeout 120)
