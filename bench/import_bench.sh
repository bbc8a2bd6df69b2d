#!/bin/sh
# The import of a normal packet (the demo's day, seven sections) into five
# kept days: the long shell script setup wrote before (old_import_script.sh,
# Info-ZIP's unzip and flock) against KSTIMP.SH running kstimp. Each run
# starts from the same slots and the same archive; the medians of RUNS.
#
#   bench/import_bench.sh [RUNS]     (default 21)
#
# Reports; never fails the build and is not part of the tests.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-21}
build="$top/build-bench"
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 4 ] && jobs=4
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKESTREL_TESTS=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target kstimp kstcfg >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/packet"
cp "$top"/demo/packets/day0/* "$work/packet/"
rm -f "$work/packet/KESTREL.ZIP"
# Today's date on its third line: a new day for both.
today=$(LC_ALL=C date +'%b %d, %Y' | tr '[:lower:]' '[:upper:]')
sed "3s/^[A-Za-z]* [0-9]*, [0-9]*/$today/" "$top/demo/packets/day0/NEWSLINE.KST" > "$work/packet/NEWSLINE.KST"
(cd "$work/packet" && zip -q -9 "$work/KESTREL.ZIP" ./*)

# A door directory with five days in it, the record, the archive waiting.
fresh() {
    rm -rf "$work/door"
    mkdir -p "$work/door/incoming"
    for day in 0 1 2 3 4; do
        cp -R "$top/demo/packets/day$day" "$work/door/day$day"
    done
    "$build/tools/kstcfg" -o "$work/door/KSTREAD.CFG" day0/ day1/ day2/ day3/ day4/
    cp "$work/KESTREL.ZIP" "$work/door/incoming/KESTREL.ZIP"
}

# The median in milliseconds of RUNS runs of the script $1 (written into
# the door directory as KSTIMP.SH), each from a fresh door directory.
median_ms() {
    : > "$work/times"
    i=0
    while [ "$i" -lt "$runs" ]; do
        fresh
        cp "$1" "$work/door/KSTIMP.SH"
        chmod 0755 "$work/door/KSTIMP.SH"
        start=$(date +%s%N)
        (cd / && PATH=/usr/bin:/bin "$work/door/KSTIMP.SH" >/dev/null 2>&1) ||
            { echo "| $2 | the run failed | |"; return 0; }
        end=$(date +%s%N)
        echo $(((end - start) / 1000)) >> "$work/times"
        i=$((i + 1))
    done
    us=$(sort -n "$work/times" | sed -n "$(((runs + 1) / 2))p")
    printf '| %s | %d.%02d ms | |\n' "$2" $((us / 1000)) $((us % 1000 / 10))
}

printf '%s\n' '#!/bin/sh' "exec '$build/setup/kstimp' --script \"\$0\" -- 'incoming/'" > "$work/short.sh"
if command -v unzip >/dev/null && command -v flock >/dev/null; then
    median_ms "$top/bench/old_import_script.sh" "import of a normal packet, five days: the old shell script"
else
    echo "| import of a normal packet, five days: the old shell script | not measured (needs unzip and flock) | |"
fi
median_ms "$work/short.sh" "import of a normal packet, five days: KSTIMP.SH running kstimp"
