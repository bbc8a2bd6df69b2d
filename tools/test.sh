#!/bin/sh
# Installs what is needed, builds everything and runs every test. The full
# run (the default, and what CI does) then runs each fuzz target for a few
# seconds and the whole suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer, and last cross-builds for Windows and runs
# those tests under wine. Every build treats warnings as errors, and the
# full run builds and tests with Clang as well as GCC. KESTREL_QUICK=1 stops
# after the first suite; KESTREL_FUZZ_SECONDS sets the time per fuzz target
# (default 8), KESTREL_JOBS the jobs each build and suite runs (default:
# every processor).
#
# A line goes out as each stage starts and ends; the run ends with one
# summary of every stage (tests passed in each build, fuzz targets run,
# the time each took). The exit status is the first failure's.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)

jobs=${KESTREL_JOBS:-$(nproc 2>/dev/null || echo 2)}
quick=${KESTREL_QUICK:-0}

started=$(date +%s)
stage_started=$started
summary=""

# begin NAME: a stage starts. end RESULT: it ended so, and goes into the
# summary with its time.
begin() {
    stage=$1
    stage_started=$(date +%s)
    echo "test.sh: [$(($(date +%s) - started))s] $stage ..."
}
end() {
    now=$(date +%s)
    line="$stage: $1 ($((now - stage_started))s)"
    summary="$summary
  $line"
    echo "test.sh: [$((now - started))s] $line"
}
finish() {
    echo "test.sh: summary after $(($(date +%s) - started))s:$summary"
}
# What ctest said of a run, from its log: "N of M tests passed".
passed() {
    sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests* failed out of \([0-9]*\)$/\1 \2/p' "$1" | tail -n 1 |
        { read -r failed total && echo "$((total - failed)) of $total tests passed" || echo "no test count"; }
}
# Runs a ctest suite in a build directory with its output shown (and kept
# in ctest.log there); returns ctest's status.
suite() {
    dir=$1
    shift
    # Inside the pipe set -e would end the group at a failing ctest,
    # before its status is kept.
    { (cd "$dir" && ctest "$@") && s=0 || s=$?; echo "$s" >"$dir/ctest.status"; } | tee "$dir/ctest.log"
    return "$(cat "$dir/ctest.status")"
}
# A failed stage: its line, the summary so far, the status.
fail() {
    end "FAILED (exit $1)"
    finish
    exit "$1"
}

begin "dependencies"
"$top/tools/install-deps.sh" || fail $?
end "installed"

build="$top/build"
begin "GCC build in build/"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_WERROR=ON >/dev/null || fail $?
cmake --build "$build" -j"$jobs" || fail $?
end "built"
begin "GCC test suite"
status=0
suite "$build" --output-on-failure -j"$jobs" --timeout 300 || status=$?
[ "$status" -eq 0 ] || fail "$status"
end "$(passed "$build/ctest.log")"
if [ "$quick" = 1 ]; then
    finish
    exit 0
fi

# The same tree with the other compiler: both must build it without a
# warning, and the suite must pass on what each makes. This build takes the
# portable system-call file (the one macOS gets), so that it is built and
# tested here too.
clang="$top/build-clang"
begin "Clang build in build-clang/"
cmake -S "$top" -B "$clang" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_WERROR=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKESTREL_OSDEP=posix >/dev/null || fail $?
cmake --build "$clang" -j"$jobs" >/dev/null || fail $?
end "built"
begin "Clang test suite"
status=0
(cd "$clang" && ctest --output-on-failure -j"$jobs" --timeout 300 >"$clang/ctest.log") || status=$?
if [ "$status" -ne 0 ]; then
    cat "$clang/ctest.log"
    fail "$status"
fi
tail -n 3 "$clang/ctest.log"
end "$(passed "$clang/ctest.log")"

# Every fuzz target over its seed corpus and then for a few seconds of new
# inputs: about a minute in all.
begin "fuzz targets, ${KESTREL_FUZZ_SECONDS:-8}s each"
# The log goes into the fuzz build directory, not the source tree.
mkdir -p "${KESTREL_FUZZ_BUILD:-$top/build-fuzz}"
fuzzlog="${KESTREL_FUZZ_BUILD:-$top/build-fuzz}/test-run.log"
status=0
{ "$top/fuzz/run.sh" "${KESTREL_FUZZ_SECONDS:-8}" 2>&1 && s=0 || s=$?; echo "$s" >"$fuzzlog.status"; } |
    tee "$fuzzlog"
status=$(cat "$fuzzlog.status")
ran=$(grep -c ': [0-9?]* executions in .*no crash$' "$fuzzlog" || true)
skipped=$(grep -c ': not built, skipped$' "$fuzzlog" || true)
rm -f "$fuzzlog.status"
[ "$status" -eq 0 ] || fail "$status"
end "$ran targets run without a crash, $skipped not built"

asan="$top/build-asan"
# GCC's maybe-uninitialized warning misfires on instrumented code (the
# standard library's <regex> above all); the plain build keeps it.
quiet=""
if "${CXX:-c++}" --version 2>/dev/null | grep -q 'Free Software Foundation'; then
    quiet="-Wno-maybe-uninitialized"
fi
begin "sanitizer build in build-asan/"
cmake -S "$top" -B "$asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_SANITIZE=ON -DKESTREL_WERROR=ON \
    -DCMAKE_CXX_FLAGS="$quiet" >/dev/null || fail $?
cmake --build "$asan" -j"$jobs" >/dev/null || fail $?
end "built"
# A sanitizer finding ends the program that made it with a report on
# stderr, so the test that ran it fails.
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1}
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export ASAN_OPTIONS UBSAN_OPTIONS
begin "the suite under AddressSanitizer and UndefinedBehaviorSanitizer"
status=0
suite "$asan" --output-on-failure -j"$jobs" --timeout 600 || status=$?
[ "$status" -eq 0 ] || fail "$status"
end "$(passed "$asan/ctest.log")"

# The Windows programs, cross-built with mingw-w64, their unit
# tests run under wine, and the end-to-end tests through the Win32 test
# host, driven from the GCC build above (tools/test-windows.sh); skipped,
# with a line saying so, where mingw-w64 or wine is missing.
begin "Windows cross build in build-windows/ and its tests under wine"
# The log goes into the Windows build directory, not the source tree.
mkdir -p "${KESTREL_WINDOWS_BUILD:-$top/build-windows}"
winlog="${KESTREL_WINDOWS_BUILD:-$top/build-windows}/test-run.log"
status=0
{ "$top/tools/test-windows.sh" 2>&1 && s=0 || s=$?; echo "$s" >"$winlog.status"; } | tee "$winlog"
status=$(cat "$winlog.status")
rm -f "$winlog.status"
if [ "$status" -eq 77 ]; then
    end "$(sed -n 's/^test-windows: //p' "$winlog" | tail -n 1)"
elif [ "$status" -ne 0 ]; then
    fail "$status"
else
    end "$(passed "$winlog"); $(sed -n 's/^test-windows: end-to-end tests under wine: /end-to-end: /p' "$winlog" | tail -n 1)"
fi
finish
