#!/bin/sh
# What escaping every control character costs a ZMODEM download: lrzsz's
# sz sends a file to rz over a pair of pipes, plain (what the door sends on
# sockets and serial lines) and with -e (what it asks for on standard I/O
# links, KSTDSZ_ESCAPE=1), and the times, speeds and bytes on the line are
# printed. The door relays its child through a socketpair on every link,
# so the escaping is the only difference between the two.
#
#   bench/escape_throughput.sh [MEGABYTES] [RUNS]    (default 16 MB, 5 runs)
#
# Benchmarks report; they never fail the build and are not part of the tests.
set -eu
megabytes=${1:-16}
runs=${2:-5}
command -v sz >/dev/null 2>&1 && command -v rz >/dev/null 2>&1 || {
    echo "lrzsz is not installed (sz, rz): nothing measured"
    exit 0
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c "$((megabytes * 1024 * 1024))" /dev/urandom >"$work/KESTREL.ZIP"
mkfifo "$work/back"

# One transfer: prints seconds and the bytes sz wrote.
transfer() {
    rm -rf "$work/in" && mkdir "$work/in"
    start=$(date +%s.%N)
    # sz -> rz on a pipe, rz -> sz on the FIFO; tee counts what sz sent.
    # shellcheck disable=SC2086 # $1 is one option or none
    sz $1 "$work/KESTREL.ZIP" <"$work/back" 2>/dev/null | tee "$work/wire" |
        (cd "$work/in" && rz -y >"$work/back" 2>/dev/null)
    end=$(date +%s.%N)
    cmp -s "$work/KESTREL.ZIP" "$work/in/KESTREL.ZIP" || echo "warning: the file did not arrive whole" >&2
    echo "$start $end $(wc -c <"$work/wire")"
}

# Median of the runs: "seconds bytes".
measure() {
    i=0
    : >"$work/times"
    while [ "$i" -lt "$runs" ]; do
        transfer "$1" | awk '{ printf "%.4f %d\n", $2 - $1, $3 }' >>"$work/times"
        i=$((i + 1))
    done
    sort -n "$work/times" | awk '{ t[NR] = $1; b[NR] = $2 } END { m = int((NR + 1) / 2); print t[m], b[m] }'
}

plain=$(measure "")
escaped=$(measure "-e")
echo "ZMODEM, ${megabytes} MB of random bytes, sz to rz over pipes, median of $runs runs"
echo
echo "| send | seconds | MB/s | bytes on the line |"
echo "|---|---|---|---|"
echo "$plain" | awk -v mb="$megabytes" '{ printf "| plain (sockets, serial) | %.3f | %.1f | %d |\n", $1, mb / $1, $2 }'
echo "$escaped" | awk -v mb="$megabytes" '{ printf "| escaped, sz -e (standard I/O) | %.3f | %.1f | %d |\n", $1, mb / $1, $2 }'
echo "$plain $escaped" | awk '{ printf "\nescaped / plain: %.2f x the time, %.2f x the bytes\n", $3 / $1, $4 / $2 }'
