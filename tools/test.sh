#!/bin/sh
# Installs what is needed, builds everything and runs every test. The full
# run (the default, and what CI does) then runs each fuzz target for a few
# seconds and the whole suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer. Every build treats warnings as errors, and the
# full run builds and tests with Clang as well as GCC. KESTREL_QUICK=1 stops
# after the first suite; KESTREL_FUZZ_SECONDS sets the time per fuzz target
# (default 8).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/install-deps.sh"

jobs=$(nproc 2>/dev/null || echo 2)
quick=${KESTREL_QUICK:-0}

# Prints how long each pass took, so that CI's budget stays in sight.
started=$(date +%s)
lap() {
    now=$(date +%s)
    echo "test.sh: $1 done after $((now - started))s"
}

build="$top/build"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_WERROR=ON >/dev/null
cmake --build "$build" -j"$jobs"
(cd "$build" && ctest --output-on-failure -j"$jobs" --timeout 300)
lap "build and tests"
if [ "$quick" = 1 ]; then
    exit 0
fi

# The same tree with the other compiler: both must build it without a
# warning, and the suite must pass on what each makes. This build takes the
# portable system-call file (the one macOS gets), so that it is built and
# tested here too.
clang="$top/build-clang"
cmake -S "$top" -B "$clang" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_WERROR=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKESTREL_OSDEP=posix >/dev/null
cmake --build "$clang" -j"$jobs" >/dev/null
(cd "$clang" && ctest --output-on-failure -j"$jobs" --timeout 300 >"$clang/ctest.log") || { cat "$clang/ctest.log"; exit 1; }
tail -n 3 "$clang/ctest.log"
lap "clang build and tests"

# Every fuzz target over its seed corpus and then for a few seconds of new
# inputs: about a minute in all.
"$top/fuzz/run.sh" "${KESTREL_FUZZ_SECONDS:-8}"
lap "fuzz targets"

asan="$top/build-asan"
# GCC's maybe-uninitialized warning misfires on instrumented code (the
# standard library's <regex> above all); the plain build keeps it.
quiet=""
if "${CXX:-c++}" --version 2>/dev/null | grep -q 'Free Software Foundation'; then
    quiet="-Wno-maybe-uninitialized"
fi
cmake -S "$top" -B "$asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_SANITIZE=ON -DKESTREL_WERROR=ON \
    -DCMAKE_CXX_FLAGS="$quiet" >/dev/null
cmake --build "$asan" -j"$jobs" >/dev/null
lap "sanitizer build"
# A sanitizer finding ends the program that made it with a report on
# stderr, so the test that ran it fails.
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1}
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export ASAN_OPTIONS UBSAN_OPTIONS
echo "test.sh: the suite under AddressSanitizer and UndefinedBehaviorSanitizer"
cd "$asan"
exec ctest --output-on-failure -j"$jobs" --timeout 600
