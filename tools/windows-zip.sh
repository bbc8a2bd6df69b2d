#!/bin/sh
# Makes the Windows zip: kstread.exe, setup.exe and kstimp.exe from the
# Windows build, a sample KSTREAD.CFG for C:\KSTREAD, the demo packets and
# README.TXT, all under one KSTREAD\ folder. There is no installer: the
# sysop unzips it to C:\ (README.TXT says what then). The sample record is
# written by the Unix build's kstcfg (the record's bytes are the same on
# both). A program missing from the Windows build stops it with a line
# saying so: no zip without all three.
#
#   tools/windows-zip.sh            -> build-windows/kestrel-news-reader-VERSION-windows.zip
#
# KESTREL_WINDOWS_BUILD names the Windows build (default build-windows/),
# KESTREL_UNIX_BUILD the Unix one that has kstcfg (default build/), and
# KESTREL_WINDOWS_TRANSFER the sample's transfer program (default: the one
# a new record has).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KESTREL_WINDOWS_BUILD:-$top/build-windows}
unix=${KESTREL_UNIX_BUILD:-$top/build}
transfer=${KESTREL_WINDOWS_TRANSFER:-}
me=windows-zip

die() {
    echo "$me: $1" >&2
    exit 1
}
command -v zip >/dev/null 2>&1 || die "no zip program (Debian: zip)"
[ -x "$unix/tools/kstcfg" ] || die "no $unix/tools/kstcfg: build the Unix tree first (cmake --build $unix)"
[ -d "$build" ] || die "no Windows build in $build (tools/test-windows.sh makes one)"
version=$(sed -n 's/^project(kestrel VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
[ -n "$version" ] || die "no version in CMakeLists.txt"

# Where the Windows build puts a program: by its target's folder (kstimp.exe
# goes beside setup.exe, in setup/).
find_program() {
    for dir in "$build" "$build/door" "$build/setup" "$build/kstimp"; do
        if [ -f "$dir/$1" ]; then
            echo "$dir/$1"
            return 0
        fi
    done
    return 1
}

for program in kstread.exe setup.exe kstimp.exe; do
    find_program "$program" >/dev/null || die "no $program in the Windows build $build: build it first (tools/test-windows.sh)"
done

stage="$build/zip-stage"
rm -rf "$stage"
folder="$stage/KSTREAD"
mkdir -p "$folder"
strip=$(command -v x86_64-w64-mingw32-strip || true)
for program in kstread.exe setup.exe kstimp.exe; do
    cp "$(find_program "$program")" "$folder/$program"
    # The build keeps its debug information; the sysop's copy needs none.
    # A file strip does not take (no program of this build) goes as it is.
    if [ -n "$strip" ]; then
        "$strip" --strip-debug "$folder/$program" 2>/dev/null || true
    fi
done

# The demo packets, each day with its KESTREL.ZIP; the sample's slots are PACKETS\DAY0\ to PACKETS\DAY4\, which the
# sysop seeds from DEMO\ once.
slots=""
for day in day0 day1 day2 day3 day4; do
    upper=$(echo "$day" | tr '[:lower:]' '[:upper:]')
    mkdir -p "$folder/DEMO/$upper"
    cp "$top/demo/packets/$day/"* "$folder/DEMO/$upper/"
    # Fixed times and no extra attributes: the same packet, the same archive.
    # shellcheck disable=SC2046 # the packet's file names have no blanks
    (cd "$folder/DEMO/$upper" && touch -d 2026-01-01T00:00:00 -- * &&
        zip -q -X -D KESTREL.ZIP $(LC_ALL=C ls))
    slots="$slots C:\\KSTREAD\\PACKETS\\$upper\\"
done
# shellcheck disable=SC2086 # one word a slot
if [ -n "$transfer" ]; then
    "$unix/tools/kstcfg" -o "$folder/KSTREAD.CFG.SAMPLE" --transfer "$transfer" $slots
else
    "$unix/tools/kstcfg" -o "$folder/KSTREAD.CFG.SAMPLE" $slots
fi
# Windows' Notepad wants CR LF.
sed 's/$/\r/' "$top/cmake/windows/README.TXT" >"$folder/README.TXT"

# The same sources give the same zip: fixed times, no extra attributes.
find "$stage" -exec touch -d 2026-01-01T00:00:00 {} +
zipfile="$build/kestrel-news-reader-$version-windows.zip"
rm -f "$zipfile"
(cd "$stage" && find KSTREAD | LC_ALL=C sort | zip -q -X -D "$zipfile" -@)
echo "$me: wrote $zipfile"
