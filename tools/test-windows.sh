#!/bin/sh
# Cross-builds the Windows programs and tests (cmake/mingw-w64.cmake) in
# build-windows/ and runs its unit tests under wine, headless: the wine
# prefix lives in the build directory, no display is used, and wine's
# offers to fetch Mono and Gecko are turned off. Then the end-to-end tests:
# the Windows programs under the project's Win32 test host, driven by
# windows_e2e_tests of the Unix build (the harness and lrzsz are Linux
# ones); without that build they are skipped with a line saying so.
# Exits 77, with a line saying why, when mingw-w64, wine or GoogleTest's
# sources are missing. KESTREL_WINDOWS_BUILD sets the build directory,
# KESTREL_UNIX_BUILD the Unix one (default build/), KESTREL_JOBS the jobs.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KESTREL_WINDOWS_BUILD:-$top/build-windows}
unix=${KESTREL_UNIX_BUILD:-$top/build}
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
# One server for the whole run: no wine start waits for a new one.
wineserver -p >/dev/null 2>&1 || true
(cd "$build" && ctest --output-on-failure --timeout 120)

# The end-to-end tests. The time limit's test waits out a minute, so it
# runs beside the others rather than after them.
e2e="$unix/tests/windows_e2e_tests"
if [ -f "$unix/CMakeCache.txt" ]; then
    cmake --build "$unix" -j"$jobs" --target windows_e2e_tests >/dev/null ||
        echo "test-windows: windows_e2e_tests did not build in $unix"
fi
if [ ! -x "$e2e" ]; then
    echo "test-windows: end-to-end tests under wine: skipped, no $e2e (build the Unix tree in $unix first, with wine and mingw-w64 installed)"
    exit 0
fi
KESTREL_E2E_WINDOWS_BUILD=$build
export KESTREL_E2E_WINDOWS_BUILD
slow='*TimeUp*'
"$e2e" --gtest_filter="$slow" >"$build/e2e-slow.log" 2>&1 &
slow_pid=$!
status=0
"$e2e" --gtest_filter="-$slow" >"$build/e2e.log" 2>&1 || status=$?
wait "$slow_pid" || status=$((status + 1))
cat "$build/e2e.log" "$build/e2e-slow.log"
passed=$(cat "$build/e2e.log" "$build/e2e-slow.log" | grep -c '^\[       OK \]' || true)
skipped=$(cat "$build/e2e.log" "$build/e2e-slow.log" | grep -c '^\[  SKIPPED \] .* ([0-9]* ms)$' || true)
if [ "$status" -ne 0 ]; then
    echo "test-windows: end-to-end tests under wine FAILED ($passed passed, $skipped skipped)" >&2
    exit 1
fi
# The zip for sysops: kstread.exe, setup.exe and kstimp.exe.
"$top/tools/windows-zip.sh"
echo "test-windows: end-to-end tests under wine: $passed passed, $skipped skipped"
