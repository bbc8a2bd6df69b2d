#!/bin/sh
# The import script setup's B screen wrote before kstimp, as it wrote it for
# five relative slots day0/ .. day4/ and incoming/: kept only for
# bench/import_bench.sh to time against kstimp.
# Written by Kestrel News Reader Setup: run it when a new KESTREL.ZIP
# may have arrived. A run either puts the new day in and the oldest out,
# every other day one slot older, or changes nothing and leaves the archive
# waiting; a run killed or failing part-way is finished by the next one.
set -u
unset CDPATH
LC_ALL=C
export LC_ALL
say() {
  printf 'KSTIMP.SH: %s\n' "$*" >&2
}
die() {
  say "$*"
  exit 1
}
# The test suite stops a run at a named point with this; it only ever
# ends this run.
point() {
  [ "${KSTIMP_TEST_KILL:-}" != "$1" ] || kill -KILL $$
}

# The door directory is where the script really is, links followed, so
# that relative slots and the lock are the door's from cron too.
self=$0
case $self in */*) ;; *) self=./$self ;; esac
hops=0
while [ -L "$self" ]; do
  hops=$((hops + 1))
  [ "$hops" -le 40 ] || die "too many links lead to the script: nothing imported"
  link=$(readlink -- "$self") || die "cannot read the link $self: nothing imported"
  case $link in
  /*) self=$link ;;
  *) self=$(dirname -- "$self")/$link ;;
  esac
done
cd -P -- "$(dirname -- "$self")" || die "cannot go to the script's own directory: nothing imported"
door=$(pwd -P)
# A run started while another one works waits for it (flock is released
# by the kernel however the other run ends, so no lock is ever stale).
command -v flock >/dev/null || die "flock (from util-linux) is needed"
exec 9< .
flock -w 600 9 || die "another import has been running for 10 minutes: nothing done"

journal=$door/.KSTIMP.journal
known='NEWSLINE.KST MONYLINE.KST SPRTLINE.KST LIFELINE.KST WTHRLINE.KST MOVIES BOXOFF KESTREL.ZIP'
phase=idle
resumed=
switched=
refused=
kept_aside=
upper() {
  printf '%s' "$1" | tr 'a-z' 'A-Z'
}
is_known() {
  case $1 in
  NEWSLINE.KST | MONYLINE.KST | SPRTLINE.KST | LIFELINE.KST | WTHRLINE.KST | MOVIES | BOXOFF | KESTREL.ZIP) return 0 ;;
  esac
  return 1
}
where() {
  (cd -P -- "$1" 2>/dev/null && pwd -P) || die "$2 does not exist: nothing imported"
}
slot_name() {
  if [ "$1" -eq 0 ]; then name="today's packets"; else name="packets $1 days old"; fi
}
# The file the door reads for a name: the exact name, else the first of
# its other cases.
find_in() {
  found=
  if [ -e "$1/$2" ] || [ -L "$1/$2" ]; then
    found=$1/$2
    return 0
  fi
  for f in "$1"/*; do
    [ -e "$f" ] || [ -L "$f" ] || continue
    [ "$(upper "${f##*/}")" = "$2" ] || continue
    found=$f
    return 0
  done
}
# A packet's date read as the door reads it from the third line of its
# NEWSLINE.KST (MM/DD/YYYY), or nothing.
packet_date() {
  [ -n "$1" ] && [ -f "$1" ] || return 0
  head -c 40000 -- "$1" | od -An -v -tu1 | awk '
    function get() { return p < n ? b[p++] : -1 }
    function digit(c) { return c >= 48 && c <= 57 }
    {
      for (i = 1; i <= NF; i++) {
        c = $i + 0
        if (c == 26) exit
        if (c != 13) b[n++] = c
      }
    }
    END {
      for (lf = 0; lf < 2;) { c = get(); if (c < 0) exit; if (c == 10) lf++ }
      letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
      token = ""
      for (i = 0; i < 3; i++) {
        c = get(); if (c < 0) exit
        if (c >= 97 && c <= 122) c -= 32
        token = token (c >= 65 && c <= 90 ? substr(letters, c - 64, 1) : "?")
      }
      months = "JANFEBMARAPRMAYJUNJULAUGSEPOCTNOVDEC"
      month = 0
      for (i = 1; i <= 12 && month == 0; i++) if (substr(months, 3 * i - 2, 3) == token) month = i
      if (month == 0) exit
      do { c = get(); if (c < 0) exit } while (!digit(c) && c != 10)
      day = 0
      for (t = 0; digit(c) && t < 2; t++) { day = day * 10 + c - 48; c = get(); if (c < 0) exit }
      if (day == 0) exit
      while (c != 44) { c = get(); if (c < 0) exit }
      do { c = get(); if (c < 0) exit } while (!digit(c) && c != 10)
      year = ""
      for (t = 0; digit(c) && t < 4; t++) { year = year (c - 48); c = get(); if (c < 0) exit }
      printf "%02d/%02d/%s\n", month, day, year
    }'
}
# A date as YYYYMMDD for comparing, or nothing when its year is not one
# to compare: four digits, or two (70-99 are 19xx, 00-69 are 20xx).
date_key() {
  key=
  month=${1%%/*}
  rest=${1#*/}
  day=${rest%%/*}
  year=${rest#*/}
  case $year in
  [0-9][0-9][0-9][0-9]) ;;
  [7-9][0-9]) year=19$year ;;
  [0-6][0-9]) year=20$year ;;
  *) return 0 ;;
  esac
  key=$year$month$day
}
told() {
  if [ -n "$1" ]; then told="of $1"; else told="without a readable date"; fi
}
# Unpacked files get 0644 less the umask, whatever the archive says.
file_mode=$(printf '%o' $((0644 & ~0$(umask))))

# A slot's known packet files, in canonical names, put beside it in its
# .kstimp directory: slot k from slot k - 1, untouched until its own turn.
restage() {
  from=$1
  stage=$2/.kstimp
  rm -rf -- "$stage"
  mkdir -- "$stage" || return 1
  : > "$stage/.manifest.new" || return 1
  for name in $known; do
    find_in "$from" "$name"
    [ -n "$found" ] && [ -f "$found" ] || continue
    if [ -L "$found" ] || ! ln -- "$found" "$stage/$name" 2>/dev/null; then
      cp -- "$found" "$stage/$name" || return 1
      chmod "$file_mode" "$stage/$name" || return 1
    fi
    echo "$name" >> "$stage/.manifest.new" || return 1
  done
  mv -fT -- "$stage/.manifest.new" "$stage/.manifest"
}
# Slot directory $1 switched to its staged packet, file by file (so the
# door always finds a packet there), then its other known packet files
# removed. Done twice, the second time changes nothing. The stage goes
# only once the journal has moved past it.
switch() {
  stage=$1/.kstimp
  [ -f "$stage/.manifest" ] || return 1
  while read -r name; do
    is_known "$name" || return 1
    if [ -e "$stage/$name" ] && [ "$stage/$name" -ef "$1/$name" ]; then
      rm -f -- "$stage/$name" || return 1
    elif [ -e "$stage/$name" ]; then
      # Said before the rename: a signal between the two must not take a
      # switched file for none.
      switched=yes
      mv -fT -- "$stage/$name" "$1/$name" || return 1
      point "switching-$2"
    elif [ ! -f "$1/$name" ]; then
      return 1
    fi
  done < "$stage/.manifest"
  for f in "$1"/*; do
    [ -f "$f" ] || [ -L "$f" ] || continue
    base=${f##*/}
    name=$(upper "$base")
    is_known "$name" || continue
    if [ "$base" = "$name" ] && grep -qxF -- "$name" "$stage/.manifest"; then
      continue
    fi
    rm -f -- "$f" || return 1
  done
}
write_journal() {
  # One write, whose status is the whole journal's.
  printf 'kestrel import journal 1\ndirectories %s\nkind %s\nnext %s\nnew %s\nold %s\n' \
    "$fingerprint" "$kind" "$next" "$new_date" "$old_date" > "$journal.new" &&
    mv -fT -- "$journal.new" "$journal"
}
damaged_journal() {
  die "the journal $journal is damaged: nothing done; compare the packet directories by hand, then remove it"
}
read_journal() {
  { read -r l1 && read -r k2 v2 && read -r k3 v3 && read -r k4 v4 && read -r k5 v5 && read -r k6 v6; } < "$journal" ||
    damaged_journal
  [ "$l1" = "kestrel import journal 1" ] && [ "$k2" = directories ] && [ "$k3" = kind ] &&
    [ "$k4" = next ] && [ "$k5" = new ] && [ "$k6" = old ] || damaged_journal
  case $v3 in rotate | update) ;; *) damaged_journal ;; esac
  case $v4 in done | [0-4]) ;; *) damaged_journal ;; esac
  [ "$v4" = done ] || [ "$v4" -lt "$slots" ] || damaged_journal
  case $v5$v6 in *[!0-9/]*) damaged_journal ;; esac
  [ "$v2" = "$fingerprint" ] ||
    die "the journal $journal was left by a run for other packet directories: nothing done; set them back, or compare them by hand and remove it"
  kind=$v3 next=$v4 new_date=$v5 old_date=$v6
}
# The claimed archive goes back to waiting: as KESTREL.ZIP when that name
# is free; else a claim the next run takes first, or, when the archive
# itself was refused, a name no run takes.
unclaim() {
  [ -f "$claim" ] || return 0
  if ln -- "$claim" "$in/KESTREL.ZIP" 2>/dev/null; then
    rm -f -- "$claim"
  elif [ ! -e "$in/KESTREL.ZIP" ] && [ ! -L "$in/KESTREL.ZIP" ]; then
    mv -fT -- "$claim" "$in/KESTREL.ZIP"
  elif [ -n "$refused" ]; then
    mv -fT -- "$claim" "$in/KESTREL.ZIP.refused"
    kept_aside=yes
  fi
}
roll_back() {
  # The journal goes first: killed meanwhile, a run finds no journal and
  # prepares again from the claim, never a journal without its stages.
  rm -f -- "$journal" "$journal.new"
  for k in $all_slots; do
    slot_dir "$k"
    rm -rf -- "$dir/.kstimp"
  done
  unclaim
}
stopped() {
  status=$?
  trap - EXIT
  if [ "$phase" = prepare ] || { [ "$phase" = commit ] && [ -z "$switched" ] && [ -z "$resumed" ]; }; then
    roll_back
    if [ -n "$kept_aside" ]; then
      say "nothing changed; a newer KESTREL.ZIP has arrived, so the refused one is kept as KESTREL.ZIP.refused"
    else
      say "stopped; nothing changed, the new KESTREL.ZIP still waits in the incoming directory"
    fi
  elif [ "$phase" = commit ]; then
    say "stopped part-way; $journal says how far it got, and the next run finishes the import"
  fi
  exit "$status"
}
# The archive is no packet to import: nothing moves, and it waits.
refuse() {
  refused=yes
  die "$*"
}
# Names everything in the slots that is no packet file: it stays where it is.
note_others() {
  for k in $all_slots; do
    slot_dir "$k"
    slot_name "$k"
    for f in "$dir"/*; do
      [ -e "$f" ] || [ -L "$f" ] || continue
      is_known "$(upper "${f##*/}")" || say "left as it is in the directory of $name: ${f##*/}"
    done
  done
}
# The new packet unpacked into today's .kstimp directory, where callers do
# not see it: only the known top-level files, in canonical names, bounded
# in size however large the archive says they are, then a copy of the
# archive, then the manifest that says it is whole.
prepare() {
  stage=$s0/.kstimp
  rm -rf -- "$stage"
  mkdir -- "$stage" || die "cannot make $stage: nothing imported"
  command -v unzip >/dev/null || die "unzip (Info-ZIP) is needed"
  unzip -Z1 "$claim" > "$stage/.members" 2>/dev/null ||
    refuse "the new KESTREL.ZIP cannot be read as a zip archive: nothing imported"
  used=0
  : > "$stage/.manifest.new" || die "cannot write into $stage (is the disk full?)"
  while IFS= read -r member; do
    case $member in */*) continue ;; esac
    name=$(upper "$member")
    [ "$name" != KESTREL.ZIP ] && is_known "$name" || continue
    case $(unzip -Z "$claim" "$member" 2>/dev/null) in -*) ;; *) continue ;; esac
    [ ! -e "$stage/$name" ] || refuse "the new KESTREL.ZIP holds $name twice: nothing imported"
    left=$((limit - used))
    { unzip -p "$claim" "$member" 2>/dev/null; echo $? > "$stage/.status"; } |
      head -c $((left + 1)) > "$stage/$name" ||
      die "cannot unpack the new KESTREL.ZIP into $stage (is the disk full?)"
    size=$(wc -c < "$stage/$name")
    [ "$size" -le "$left" ] ||
      refuse "the new KESTREL.ZIP unpacks to more than $max_mb MB (see KSTIMP_MAX_MB): nothing imported"
    [ "$(cat "$stage/.status")" = 0 ] || refuse "the new KESTREL.ZIP is damaged: nothing imported"
    used=$((used + size))
    chmod "$file_mode" "$stage/$name" || die "cannot set the mode of $stage/$name"
    echo "$name" >> "$stage/.manifest.new" || die "cannot write into $stage (is the disk full?)"
  done < "$stage/.members"
  [ -f "$stage/NEWSLINE.KST" ] || refuse "the new KESTREL.ZIP holds no NEWSLINE.KST: nothing imported"
  { ln -- "$claim" "$stage/KESTREL.ZIP" 2>/dev/null || cp -- "$claim" "$stage/KESTREL.ZIP"; } &&
    chmod "$file_mode" "$stage/KESTREL.ZIP" && echo KESTREL.ZIP >> "$stage/.manifest.new" &&
    mv -fT -- "$stage/.manifest.new" "$stage/.manifest" ||
    die "cannot copy the new KESTREL.ZIP into $stage (is the disk full?)"
  rm -f -- "$stage/.members" "$stage/.status"
}
# The same section files as today's, byte for byte, whatever the archive.
same_packet() {
  for name in $known; do
    [ "$name" != KESTREL.ZIP ] || continue
    find_in "$s0" "$name"
    if [ -f "$stage/$name" ]; then
      [ -n "$found" ] && [ -f "$found" ] && cmp -s -- "$stage/$name" "$found" || return 1
    elif [ -n "$found" ] && [ -f "$found" ]; then
      return 1
    fi
  done
}
# A new day, an update of today's, nothing to do, or an older packet.
decide() {
  new_date=$(packet_date "$stage/NEWSLINE.KST")
  find_in "$s0" NEWSLINE.KST
  today_date=$(packet_date "$found")
  told "$new_date"
  if same_packet; then
    rm -rf -- "$stage"
    rm -f -- "$claim"
    phase=idle
    echo "KSTIMP.SH: the new packet $told is today's packet already: nothing changed"
    exit 0
  fi
  if [ -n "$new_date" ] && [ "$new_date" = "$today_date" ]; then
    kind=update next=0 old_date=$today_date
    return 0
  fi
  date_key "$new_date"
  new_key=$key
  date_key "$today_date"
  if [ -n "$new_key" ] && [ -n "$key" ] && [ "$new_key" -lt "$key" ]; then
    refuse "the new packet of $new_date is older than today's of $today_date: refused"
  fi
  kind=rotate next=$((slots - 1))
  slot_dir "$next"
  find_in "$dir" NEWSLINE.KST
  old_date=$(packet_date "$found")
}
# Slot $1 gets the packet of slot $1 - 1 (slot 0: the new one), then the
# journal says the next step. Run again after a kill, it does the same.
step() {
  [ "$next" = "$1" ] || return 0
  slot_dir "$1"
  to=$dir
  if [ "$1" -gt 0 ]; then
    slot_dir $(($1 - 1))
    restage "$dir" "$to" || die "cannot copy the packet of $dir into $to/.kstimp (is the disk full?)"
    point "staged-$1"
  elif [ ! -f "$to/.kstimp/.manifest" ]; then
    die "the new packet staged in $to/.kstimp is gone: put today's packet in by hand, then remove $journal"
  fi
  switch "$to" "$1" || die "cannot put the new files into $to"
  if [ "$1" -gt 0 ]; then next=$(($1 - 1)); else next=done; fi
  write_journal || die "cannot write $journal (is the disk full?)"
  point "switched-$1"
  rm -rf -- "$to/.kstimp"
}
# The archive that went in leaves the incoming directory, then the journal
# goes, and one line says what the run did.
finish() {
  [ "$next" = done ] || return 0
  for k in $all_slots; do
    slot_dir "$k"
    rm -rf -- "$dir/.kstimp"
  done
  rm -f -- "$claim" || die "cannot remove $claim"
  point claim-removed
  rm -f -- "$journal" || die "cannot remove $journal"
  phase=idle
  told "$new_date"
  if [ "$kind" = update ]; then
    echo "KSTIMP.SH: today's packet $told updated; nothing rotated"
  else
    into=$told
    if [ -n "$old_date" ]; then told="the packet of $old_date left"; else told="no dated packet left"; fi
    echo "KSTIMP.SH: the packet $into is today's; $told"
  fi
  if [ -n "$resumed" ]; then
    find_in "$in" KESTREL.ZIP
    [ -z "$found" ] || say "a new KESTREL.ZIP waits for the next run"
  fi
}

slots=5
all_slots='0 1 2 3 4'
slot_dir() {
  case $1 in
  0) dir=$s0 ;;
  1) dir=$s1 ;;
  2) dir=$s2 ;;
  3) dir=$s3 ;;
  4) dir=$s4 ;;
  esac
}
in=$(cd -P -- 'incoming/' 2>/dev/null && pwd -P) || in=
claim=
arrival=
taken=
if [ -n "$in" ]; then
  claim=$in/.KESTREL.ZIP.importing
  if [ -f "$claim" ] && [ ! -L "$claim" ]; then
    taken=yes
  else
    find_in "$in" KESTREL.ZIP
    arrival=$found
  fi
fi
[ -f "$journal" ] || [ -n "$taken" ] || [ -n "$arrival" ] || exit 0

# Nothing moves until every directory is known to be right.
in=$(where 'incoming/' "the incoming directory") || exit 1
[ -w "$in" ] || die "the incoming directory is not writable: nothing imported"
[ "$in" != "$door" ] || die "the incoming directory is the door directory"
[ -w "$door" ] || die "the door directory is not writable: nothing imported"
s0=$(where 'day0/' "the directory of today's packets") || exit 1
[ "$s0" != / ] || die "the directory of today's packets is the root directory"
[ "$s0" != "$door" ] || die "the directory of today's packets is the door directory"
case $door/ in "$s0"/*) die "the directory of today's packets holds the door directory" ;; esac
[ "$s0" != "$in" ] || die "the incoming directory is the directory of today's packets"
[ -w "$s0" ] || die "the directory of today's packets is not writable: nothing imported"
s1=$(where 'day1/' "the directory of packets 1 days old") || exit 1
[ "$s1" != / ] || die "the directory of packets 1 days old is the root directory"
[ "$s1" != "$door" ] || die "the directory of packets 1 days old is the door directory"
case $door/ in "$s1"/*) die "the directory of packets 1 days old holds the door directory" ;; esac
[ "$s1" != "$in" ] || die "the incoming directory is the directory of packets 1 days old"
[ "$s1" != "$s0" ] || die "the directories of today's packets and of packets 1 days old are the same"
case $s1/ in "$s0"/*) die "the directory of packets 1 days old is inside the directory of today's packets" ;; esac
case $s0/ in "$s1"/*) die "the directory of today's packets is inside the directory of packets 1 days old" ;; esac
[ -w "$s1" ] || die "the directory of packets 1 days old is not writable: nothing imported"
s2=$(where 'day2/' "the directory of packets 2 days old") || exit 1
[ "$s2" != / ] || die "the directory of packets 2 days old is the root directory"
[ "$s2" != "$door" ] || die "the directory of packets 2 days old is the door directory"
case $door/ in "$s2"/*) die "the directory of packets 2 days old holds the door directory" ;; esac
[ "$s2" != "$in" ] || die "the incoming directory is the directory of packets 2 days old"
[ "$s2" != "$s0" ] || die "the directories of today's packets and of packets 2 days old are the same"
case $s2/ in "$s0"/*) die "the directory of packets 2 days old is inside the directory of today's packets" ;; esac
case $s0/ in "$s2"/*) die "the directory of today's packets is inside the directory of packets 2 days old" ;; esac
[ "$s2" != "$s1" ] || die "the directories of packets 1 days old and of packets 2 days old are the same"
case $s2/ in "$s1"/*) die "the directory of packets 2 days old is inside the directory of packets 1 days old" ;; esac
case $s1/ in "$s2"/*) die "the directory of packets 1 days old is inside the directory of packets 2 days old" ;; esac
[ -w "$s2" ] || die "the directory of packets 2 days old is not writable: nothing imported"
s3=$(where 'day3/' "the directory of packets 3 days old") || exit 1
[ "$s3" != / ] || die "the directory of packets 3 days old is the root directory"
[ "$s3" != "$door" ] || die "the directory of packets 3 days old is the door directory"
case $door/ in "$s3"/*) die "the directory of packets 3 days old holds the door directory" ;; esac
[ "$s3" != "$in" ] || die "the incoming directory is the directory of packets 3 days old"
[ "$s3" != "$s0" ] || die "the directories of today's packets and of packets 3 days old are the same"
case $s3/ in "$s0"/*) die "the directory of packets 3 days old is inside the directory of today's packets" ;; esac
case $s0/ in "$s3"/*) die "the directory of today's packets is inside the directory of packets 3 days old" ;; esac
[ "$s3" != "$s1" ] || die "the directories of packets 1 days old and of packets 3 days old are the same"
case $s3/ in "$s1"/*) die "the directory of packets 3 days old is inside the directory of packets 1 days old" ;; esac
case $s1/ in "$s3"/*) die "the directory of packets 1 days old is inside the directory of packets 3 days old" ;; esac
[ "$s3" != "$s2" ] || die "the directories of packets 2 days old and of packets 3 days old are the same"
case $s3/ in "$s2"/*) die "the directory of packets 3 days old is inside the directory of packets 2 days old" ;; esac
case $s2/ in "$s3"/*) die "the directory of packets 2 days old is inside the directory of packets 3 days old" ;; esac
[ -w "$s3" ] || die "the directory of packets 3 days old is not writable: nothing imported"
s4=$(where 'day4/' "the directory of packets 4 days old") || exit 1
[ "$s4" != / ] || die "the directory of packets 4 days old is the root directory"
[ "$s4" != "$door" ] || die "the directory of packets 4 days old is the door directory"
case $door/ in "$s4"/*) die "the directory of packets 4 days old holds the door directory" ;; esac
[ "$s4" != "$in" ] || die "the incoming directory is the directory of packets 4 days old"
[ "$s4" != "$s0" ] || die "the directories of today's packets and of packets 4 days old are the same"
case $s4/ in "$s0"/*) die "the directory of packets 4 days old is inside the directory of today's packets" ;; esac
case $s0/ in "$s4"/*) die "the directory of today's packets is inside the directory of packets 4 days old" ;; esac
[ "$s4" != "$s1" ] || die "the directories of packets 1 days old and of packets 4 days old are the same"
case $s4/ in "$s1"/*) die "the directory of packets 4 days old is inside the directory of packets 1 days old" ;; esac
case $s1/ in "$s4"/*) die "the directory of packets 1 days old is inside the directory of packets 4 days old" ;; esac
[ "$s4" != "$s2" ] || die "the directories of packets 2 days old and of packets 4 days old are the same"
case $s4/ in "$s2"/*) die "the directory of packets 4 days old is inside the directory of packets 2 days old" ;; esac
case $s2/ in "$s4"/*) die "the directory of packets 2 days old is inside the directory of packets 4 days old" ;; esac
[ "$s4" != "$s3" ] || die "the directories of packets 3 days old and of packets 4 days old are the same"
case $s4/ in "$s3"/*) die "the directory of packets 4 days old is inside the directory of packets 3 days old" ;; esac
case $s3/ in "$s4"/*) die "the directory of packets 3 days old is inside the directory of packets 4 days old" ;; esac
[ -w "$s4" ] || die "the directory of packets 4 days old is not writable: nothing imported"
max_mb=${KSTIMP_MAX_MB:-64}
case $max_mb in
'' | *[!0-9]* | 0*) die "KSTIMP_MAX_MB must be a whole number of megabytes from 1: nothing imported" ;;
esac
[ ${#max_mb} -le 6 ] || die "KSTIMP_MAX_MB is too large: nothing imported"
limit=$((max_mb * 1048576))
fingerprint=$(printf '%s\n' "$in" "$s0" "$s1" "$s2" "$s3" "$s4" | cksum)
fingerprint=${fingerprint%% *}
trap stopped EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
if [ -f "$journal" ]; then
  read_journal
  resumed=yes
  phase=commit
  say "finishing the import an earlier run left part-way"
else
  if [ -z "$taken" ]; then
    [ -f "$arrival" ] && [ ! -L "$arrival" ] ||
      die "the incoming ${arrival##*/} is not a regular file: nothing imported"
    mv -fT -- "$arrival" "$claim" ||
      die "cannot take the new ${arrival##*/} out of the incoming directory: nothing imported"
  fi
  phase=prepare
  point claimed
  note_others
  prepare
  point staged
  decide
fi

if [ -z "$resumed" ]; then
  phase=commit
  write_journal || die "cannot write $journal (is the disk full?)"
  point journal
fi

step 4
step 3
step 2
step 1

step 0
finish

exit 0
