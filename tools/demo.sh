#!/bin/sh
# Builds the door and starts it for the sysop at this terminal (LOCAL) on
# the bundled demo packets. The demo runs in build/demo, a fresh copy each
# time, so nothing in the source tree changes. Each step says so as it
# starts, and the build shows its progress: a first build takes a while.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
say() { echo "demo.sh: $*"; }

say "checking the build's dependencies"
"$top/tools/install-deps.sh"

jobs=$(nproc 2>/dev/null || echo 2)
build="$top/build"
say "configuring $build"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
say "building kstread, setup and kstcfg ($jobs jobs)"
cmake --build "$build" -j"$jobs" --target kstread kestrel_setup_program kstcfg

demo="$build/demo"
say "making the demo packets and KSTREAD.CFG in $demo"
rm -rf "$demo"
mkdir -p "$demo"
cp -R "$top/demo/packets" "$demo/packets"
for day in "$demo"/packets/*/; do
    (cd "$day" && zip -q -X KESTREL.ZIP -- *)
done
"$build/tools/kstcfg" -o "$demo/KSTREAD.CFG" --transfer "$top/tools/kstdsz" \
    "$demo/packets/day0" "$demo/packets/day1" "$demo/packets/day2" "$demo/packets/day3" "$demo/packets/day4"

say "starting kstread LOCAL (on the main menu X, then Enter, leaves)"
cd "$demo"
exec "$build/door/kstread" LOCAL
