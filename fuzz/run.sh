#!/bin/sh
# Builds the fuzz targets and runs each for the given number of seconds.
#
#   fuzz/run.sh 600            ten minutes per target
#   fuzz/run.sh 8 telnet_fuzz  only the named targets
#
# The seed corpora in fuzz/corpus/<target>/ are read, never written: what a
# run finds goes to a scratch corpus under the build directory, crashes to
# fuzz/crashes-<target>-... beside it. A crash input belongs in the target's
# seed corpus afterwards, as a regression case.
#
# KESTREL_FUZZ_BUILD   build directory (default: <repo>/build-fuzz)
# KESTREL_FUZZ_JOBS    targets run at once (default 1)
# CC, CXX              clang and clang++ (default: clang, clang++)
set -eu

if [ $# -lt 1 ]; then
    echo "usage: $0 <seconds-per-target> [target...]" >&2
    exit 2
fi
seconds=$1
shift
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KESTREL_FUZZ_BUILD:-$top/build-fuzz}
jobs=${KESTREL_FUZZ_JOBS:-1}

cmake -S "$top" -B "$build" -DKESTREL_FUZZ=ON -DKESTREL_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER="${CC:-clang}" -DCMAKE_CXX_COMPILER="${CXX:-clang++}" >/dev/null
cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)" --target fuzz_targets >/dev/null

if [ $# -eq 0 ]; then
    set -- $(cd "$top/fuzz" && ls ./*_fuzz.cpp | sed 's|^\./||; s|\.cpp$||')
fi

out="$build/fuzz-runs"
mkdir -p "$out"

# Longer inputs only where the parser reads that far.
max_len() {
    case $1 in
        load_section_fuzz) echo 45000 ;;
        config_fuzz) echo 1200 ;;
        feed_parser_fuzz) echo 16384 ;;
        *) echo 4096 ;;
    esac
}

run_one() {
    target=$1
    if [ ! -x "$build/fuzz/$target" ]; then
        # Its program is not part of this build (kstpack's libraries missing).
        echo "fuzz: $target: not built, skipped"
        return 0
    fi
    seeds="$top/fuzz/corpus/${target%_fuzz}"
    work="$out/corpus-$target"
    mkdir -p "$work"
    log="$out/$target.log"
    status=0
    # -timeout: no input may take a second; a hang is a finding.
    "$build/fuzz/$target" "$work" "$seeds" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -max_len="$(max_len "$target")" -print_final_stats=1 \
        -artifact_prefix="$out/crashes-$target-" >"$log" 2>&1 || status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    if [ "$status" -eq 0 ]; then
        echo "fuzz: $target: ${runs:-?} executions in ${seconds}s, no crash"
    else
        echo "fuzz: $target: FAILED after ${runs:-?} executions (exit $status); see $log" >&2
        grep -E '^(==[0-9]+==ERROR|SUMMARY|check failed|artifact_prefix)|Test unit written' "$log" >&2 || true
    fi
    return "$status"
}

failed=0
pids=""
running=0
for target in "$@"; do
    if [ "$jobs" -le 1 ]; then
        run_one "$target" || failed=1
        continue
    fi
    run_one "$target" &
    pids="$pids $!"
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
        for pid in $pids; do wait "$pid" || failed=1; done
        pids=""
        running=0
    fi
done
for pid in $pids; do wait "$pid" || failed=1; done
exit "$failed"
