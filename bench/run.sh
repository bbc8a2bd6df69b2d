#!/bin/sh
# Builds the door in release mode (into build-bench) and prints the bench
# table for this machine in one run: start-up to the drawn main menu beside a
# program that only writes the same bytes and two trivial ncurses programs
# (a small menu of its own; the door's main menu cell for cell), peak
# memory, CPU idle and after a lone ESC, a remote caller's connect to the
# main menu (a terminal that answers the position request, wide, GNU
# screen, RIP with and without a status bar, a silent one), bytes per
# screen and their time on the line, section load time, and what the read
# marks add to a section's opening, to a key's redraw and to the start-up.
#
#   bench/run.sh [RUNS]     (start-up runs for the medians, default 51)
#
# Then many remote callers at once (bench_callers, KESTREL_BENCH_CALLERS of
# them, default 2000, 0 to skip; the doors pinned to processors 0 and 1,
# the drivers on the others; each caller presses Down once a second), and
# the same for a floor door that only polls, reads and writes. For 10,000
# or 20,000 callers run build-bench/bench/bench_callers by hand (-n, -d).
# Last, the instructions a key costs the door, counted by callgrind.
#
# Benchmarks report; they never fail the build and are not part of the tests.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-51}
build="$top/build-bench"
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 4 ] && jobs=4

cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKESTREL_TESTS=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target kstread kstcfg bench_startup bench_probe bench_screens \
    bench_callers bench_floor_door bench_curses_floor bench_curses_menu_floor >/dev/null
# Only where Google Benchmark is installed (libbenchmark-dev).
rm -f "$build/bench/bench_door" "$build/bench/bench_marks"
cmake --build "$build" -j"$jobs" --target bench_door bench_marks >/dev/null 2>&1 || true

# A door directory on a short path: the record holds 65 characters a path.
door=$(mktemp -d)
trap 'rm -rf "$door"' EXIT
set --
for day in day0 day1 day2 day3 day4; do
    cp -R "$top/demo/packets/$day" "$door/$day"
    set -- "$@" "$door/$day"
done
"$build/tools/kstcfg" -o "$door/KSTREAD.CFG" --transfer "$top/tools/kstdsz" "$@"

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo 2>/dev/null | head -n 1)
echo "Machine: ${cpu:-unknown CPU}, $(nproc 2>/dev/null || echo '?') cores, Linux $(uname -r); release build"
echo
echo "| measurement | this machine | goal |"
echo "|---|---|---|"
"$build/bench/bench_startup" "$build/door/kstread" "$door" "$runs" ||
    echo "| start-up, memory, CPU | not measured (bench_startup failed) | |"
# A silent terminal costs its second a run: fewer runs here.
"$build/bench/bench_probe" "$build/door/kstread" "$door" 11 ||
    echo "| connect to the drawn main menu | not measured (bench_probe failed) | |"
"$build/bench/bench_screens" "$@" ||
    echo "| bytes per screen | not measured (bench_screens failed) | |"
if [ -x "$build/bench/bench_door" ]; then
    "$build/bench/bench_door" --benchmark_color=false --benchmark_min_time=0.5 2>/dev/null |
        awk '
            $1 == "BM_LoadSection" {
                printf "| section load, 40000-byte file (LoadSection) | %s %s | |\n", $2, $3 }
            $1 == "BM_LoadSectionAndFirstPage" {
                printf "| section load and first page drawn for the caller (frame and page) | %s %s | |\n", $2, $3 }
        ' | sed 's/ us |/ µs |/'
else
    echo "| section load, 40000-byte file | not measured (Google Benchmark not installed: libbenchmark-dev) | |"
fi
if [ -x "$build/bench/bench_marks" ]; then
    "$build/bench/bench_marks" --benchmark_color=false --benchmark_min_time=0.3 --benchmark_repetitions=7 \
        --benchmark_report_aggregates_only=true 2>/dev/null |
        awk '
            function us(t, u) { return u == "ms" ? t * 1000 : u == "ns" ? t / 1000 : t }
            $1 ~ /_median$/ { name = $1; sub(/_median$/, "", name); t[name] = us($2, $3) }
            END {
                printf "| read marks: section opening, record of five full days written (median of 7) | %.1f µs; %.1f µs without marks, %.1f µs added | < 1 ms added |\n",
                    t["BM_SectionOpeningWithMarks"], t["BM_SectionOpeningWithoutMarks"],
                    t["BM_SectionOpeningWithMarks"] - t["BM_SectionOpeningWithoutMarks"]
                printf "| read marks: a section'"'"'s first opening in the viewer with a 40 KB record, to the page gone out (median of 7) | %.1f µs; %.1f µs without marks | the record written after the page |\n",
                    t["BM_FirstOpeningFortyKilobyteRecord/manual_time"], t["BM_FirstOpeningWithoutMarks/manual_time"]
                printf "| read marks: a key'"'"'s redraw of a page (median of 7) | %.1f µs; %.1f µs without marks | nothing added (no file touched) |\n",
                    t["BM_KeyRedrawWithMarks"], t["BM_KeyRedrawWithoutMarks"]
                printf "| read marks: start-up part (record read, packet indexed; median of 7) | %.1f µs with 10,000 records in readers/, %.1f µs with one | no slower with 10,000 |\n",
                    t["BM_StartUpTenThousandRecords"], t["BM_StartUpEmptyFolder"]
            }'
fi
callers=${KESTREL_BENCH_CALLERS:-2000}
if [ "$callers" -gt 0 ] && [ "$(nproc 2>/dev/null || echo 2)" -ge 4 ]; then
    drivers=$(( callers / 1500 + 4 ))
    "$build/bench/bench_callers" -n "$callers" -d "$drivers" -c 0,1 "$door" -- "$build/door/kstread" ||
        echo "| $callers remote callers | not measured (bench_callers failed) | |"
    "$build/bench/bench_callers" -n "$callers" -d "$drivers" -c 0,1 -i 0 "$door" -- "$build/bench/bench_floor_door" |
        grep -E 'CPU per key|first byte' | sed 's/remote callers/floor doors (poll, read, write)/' ||
        echo "| $callers floor doors | not measured | |"
    # One run's CPU a key moves by several microseconds with what else the
    # machine does: five runs of each, taking turns, and their medians.
    rounds=5
    for round in $(seq "$rounds"); do
        for who in door floor; do
            if [ "$who" = door ]; then command="$build/door/kstread"; else command="$build/bench/bench_floor_door"; fi
            "$build/bench/bench_callers" -n "$callers" -d "$drivers" -c 0,1 -i 0 -s 10 "$door" -- "$command" 2>/dev/null |
                sed -n "s/^| CPU per key.* | \([0-9.]*\) ms | |$/$who \1/p"
        done
    done | awk -v rounds="$rounds" -v callers="$callers" '
        { v[$1, ++n[$1]] = $2 }
        function median(who,   i, j, t, m) {
            m = n[who]
            for (i = 1; i <= m; ++i) for (j = i + 1; j <= m; ++j)
                if (v[who, j] < v[who, i]) { t = v[who, i]; v[who, i] = v[who, j]; v[who, j] = t }
            return m % 2 ? v[who, (m + 1) / 2] : (v[who, m / 2] + v[who, m / 2 + 1]) / 2
        }
        END {
            if (n["door"] == 0 || n["floor"] == 0) { print "| CPU per key, median of runs | not measured | |"; exit }
            d = median("door"); f = median("floor")
            printf "| CPU per key, %d callers, median of %d runs taking turns with the floor door | %.4f ms; floor %.4f ms, the door'"'"'s own %.4f ms | |\n", callers, rounds, d, f, d - f
        }'
fi
# The door's own work a key, in instructions: the same on any machine.
if command -v valgrind >/dev/null 2>&1; then
    count() {
        out=$(mktemp)
        "$build/bench/bench_callers" -n 1 -d 1 -c "" -s "$1" -r 100 -i 0 "$door" -- \
            valgrind --tool=callgrind --callgrind-out-file="$out" "$build/door/kstread" >/dev/null 2>&1
        sed -n 's/^summary: //p' "$out"
        rm -f "$out"
    }
    short=$(count 3)
    long=$(count 9)
    if [ -n "$short" ] && [ -n "$long" ]; then
        echo "| instructions a key in the door (callgrind, Down arrow on the main menu, 600 keys) | $(( (long - short) / 600 )) | |"
    fi
fi

# The daily import: the old long script against kstimp.
"$top/bench/import_bench.sh" 21 ||
    echo "| import of a normal packet | not measured (import_bench.sh failed) | |"

# The Windows door under wine, where tools/test-windows.sh made a Windows
# build (a row says so where not).
"$top/bench/wine.sh" 5
