#!/bin/sh
# The archives the Windows import test hands kstimp.exe, made with
# Info-ZIP's zip on the Linux side (wine cannot start it): two days'
# packets deflated and one stored, one with more members than a packet
# holds, one whose data is damaged, one too large for a 1 MB bound, and a
# file that is no zip at all.
set -eu
out=$1
rm -rf "$out"
mkdir -p "$out/work"
cd "$out/work"
day() {
    printf 'KESTREL NEWSLINE\r\n\r\n%s\r\n\r\nThe news of %s.\r\n' "$1" "$1"
    i=0
    while [ $i -lt 200 ]; do
        printf 'Line %d of the day'"'"'s news, told at length to be worth deflating.\r\n' $i
        i=$((i + 1))
    done
}
day "JAN 02, 2026" > NEWSLINE.KST
printf 'MOVIES OF THE DAY\r\n' > MOVIES
zip -q -X -9 ../day1-deflate.zip NEWSLINE.KST MOVIES
zip -q -X -0 ../day1-stored.zip NEWSLINE.KST MOVIES
cp NEWSLINE.KST ../day1.NEWSLINE.KST
cp MOVIES ../day1.MOVIES
cp ../day1-deflate.zip ../damaged.zip
# A byte of NEWSLINE.KST's deflated data changed (its local header is 30
# bytes and its name 12).
printf '\377\377\377\377' | dd of=../damaged.zip bs=1 seek=100 conv=notrunc 2>/dev/null
day "JAN 03, 2026" > NEWSLINE.KST
zip -q -X -9 ../day2-deflate.zip NEWSLINE.KST
cp NEWSLINE.KST ../day2.NEWSLINE.KST
mkdir many
i=0
while [ $i -lt 70 ]; do
    printf x > many/F$i
    i=$((i + 1))
done
(cd many && zip -q -X -0 ../../too-many.zip F*)
day "JAN 04, 2026" > NEWSLINE.KST
head -c 1500000 /dev/zero | tr '\0' 'x' > MOVIES
zip -q -X -9 ../too-large.zip NEWSLINE.KST MOVIES
printf 'This is no zip archive, only its name.\r\n' > ../not-a-zip.zip
cd ..
rm -rf work
