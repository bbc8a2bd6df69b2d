/*
 * Builds the text of a news packet import script, as a DOS batch file or a POSIX shell script, and
 * checks the directories such a script would work on. MakeImportScript picks the kind and returns
 * the script as text parts in the order they have to stand. The shell script is a fixed block of
 * functions followed by generated code that finds the work, checks the directories, claims the
 * archive and calls the steps from oldest slot to newest. SlotClash, DirectoryClash and
 * IncomingClash make much the same directory comparisons in C++, so they can report a bad setup
 * without a script being run. Slot 0 is today's packet, and higher numbers are older ones.
 */
#include "setup/import_script.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "setup/setup.h"

namespace {

// The slot number is not checked here, so callers keep it from 0 up to one less than
// KeptIssues(config).
std::string Slot(const ReaderConfig& config, int slot) {
    return FieldText(config.packetDirs[slot]);
}

// A slot as the shell script uses it: always ending in '/', so that a glob
// on it takes the slot's files (not the ones beside it) and a name added to
// it lands inside it.
std::string ShellSlot(const ReaderConfig& config, int slot) {
    std::string path = Slot(config, slot);
    // An empty slot stays empty, because a lone "/" would turn an unset directory into the root
    // directory. "/bbs/news" becomes "/bbs/news/", and a path that already ends in a slash is left
    // alone.
    if (!path.empty() && path.back() != '/') {
        path.push_back('/');
    }
    return path;
}

// Measures first, then prints: the first snprintf writes nothing and returns the length, the
// second fills a buffer one byte longer, and pop_back drops the terminating NUL that snprintf put
// there. The views are copied into strings because a string_view need not end in NUL, which %s
// relies on. A format may hold at most two conversions, both %s; with only one, the second
// argument is ignored.
std::string Format(const char* format, std::string_view a, std::string_view b = {}) {
    std::string first(a), second(b);
    int length = std::snprintf(nullptr, 0, format, first.c_str(), second.c_str());
    std::string text(std::size_t(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, first.c_str(), second.c_str());
    text.pop_back();
    return text;
}

// Where a directory really is: relative ones count from the door directory
// (the script goes there first), links and ".." resolved as far as the
// directory exists.
std::filesystem::path Resolved(std::string_view doorDirectory, std::string path) {
    namespace fs = std::filesystem;
    // Trailing slashes go, but a lone "/" is kept so that the root directory does not turn into an
    // empty, relative path.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    std::error_code error;
    fs::path full(path);
    // An empty path counts as relative and joins to the door directory itself. An unset slot
    // therefore resolves to the door directory, and SlotClash reports it as such.
    if (full.is_relative()) {
        fs::path base = doorDirectory.empty() ? fs::current_path(error) : fs::path(doorDirectory);
        // The door directory may itself be given relative to the current directory, so it is made
        // absolute before the path is joined to it.
        if (base.is_relative()) {
            base = fs::current_path(error) / base;
        }
        full = base / full;
    }
    // The overload with an error code is used so that an unreadable or odd path does not throw. If
    // resolving fails, the joined path is used with its links unresolved, and the next step still
    // folds "." and ".." by their text alone.
    fs::path resolved = fs::weakly_canonical(full, error);
    if (error) {
        resolved = full;
    }
    resolved = resolved.lexically_normal();
    std::string text = resolved.string();
    // Normalizing can leave a slash at the end: "/a/b/.." becomes "/a/". It is cut again because
    // callers compare results with ==, where "/a/" and "/a" would count as different directories.
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

// Makes room from the old end: the oldest slot is emptied, every other slot moves one older, and
// the archive goes into slot 0 to be unpacked there. With kept = 3 that is: delete slot 2, move 1
// to 2, move 0 to 1, fill 0. At least one slot must be kept, since slot kept - 1 is read. Slot
// texts are put directly before "*.*" as configured, so each must already end in a backslash.
// Lines end in CR LF, as DOS batch files do.
std::vector<std::string> DosBatch(const ReaderConfig& config, std::string incoming, int kept) {
    // The archive's name is put right behind this text, so it has to end in a backslash. An empty
    // directory becomes "\", the root of the current drive.
    if (incoming.empty() || incoming.back() != '\\') {
        incoming.push_back('\\');
    }
    std::vector<std::string> parts;
    parts.push_back("@echo off\r\n");
    // This test has to come before the delete below: without a new archive the batch jumps to its
    // end and no slot is touched.
    parts.push_back(Format("\r\nif not exist %sKESTREL.ZIP goto end\r\n\r\n", incoming));
    // The piped "y" answers the question DEL asks before it deletes "*.*", so the batch runs
    // without anyone at the keyboard.
    parts.push_back(Format("echo y|del %s*.*\r\n\r\n", Slot(config, kept - 1)));
    // Counts down so that each target has been emptied before it is filled. With kept = 5 the
    // moves are 3 to 4, 2 to 3, 1 to 2 and 0 to 1; counting up would carry today's files on into
    // every older slot. With kept = 1 there is nothing to move.
    for (int k = kept - 2; k >= 0; --k) {
        parts.push_back(Format("move /y %s*.* %s\r\n", Slot(config, k), Slot(config, k + 1)));
    }
    // Slot 0 has been emptied by now. Moving the archive, not copying it, also takes it out of the
    // incoming directory, so the next run stops at the first test until another one arrives.
    parts.push_back(Format("\r\nmove /y %sKESTREL.ZIP %s\r\n", incoming, Slot(config, 0)));
    parts.push_back(Format("PKUNZIP %skestrel.zip %s\r\n", Slot(config, 0), Slot(config, 0)));
    parts.push_back("\r\n:end\r\n");
    return parts;
}

// What the script calls a slot in its messages.
std::string SlotName(int slot) {
    // The script's own slot_name function builds the same wording, so a change here belongs there
    // too. Slot 3 gives "packets 3 days old".
    return slot == 0 ? std::string("today's packets")
                     : "packets " + std::to_string(slot) + " days old";
}

// The run's machinery: where the door directory is, the lock, and the
// steps of the transaction as functions that the parts below call.
constexpr std::string_view kShellMachinery = R"SH(#!/bin/sh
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
)SH";

// The slots and the incoming directory as the run resolves them, then what
// there is to do: nothing at all (no output, status 0) unless an earlier
// run left its work part-way, an archive was claimed, or one arrived.
std::string ShellFindWork(const std::string& incoming, int kept) {
    // The functions before this part use slots, all_slots and slot_dir, which depend on how many
    // slots are kept. With kept = 3 the text is slots=3, all_slots='0 1 2', and a slot_dir whose
    // call with 1 sets dir to $s1.
    std::string text = "\nslots=" + std::to_string(kept) + "\nall_slots='";
    for (int k = 0; k < kept; ++k) {
        text += (k == 0 ? "" : " ") + std::to_string(k);
    }
    // $s0, $s1 and so on get their values only in the directory checks that follow. That is early
    // enough, as the shell expands them when slot_dir is called and not when it is defined; a call
    // before those checks would stop the script, because it runs with set -u.
    text += "'\nslot_dir() {\n  case $1 in\n";
    for (int k = 0; k < kept; ++k) {
        text += "  " + std::to_string(k) + ") dir=$s" + std::to_string(k) + " ;;\n";
    }
    text += "  esac\n}\n";
    // Fails quietly here: an incoming directory that cannot be entered leaves in empty. Without a
    // journal the run then ends with status 0 and no message, while with one it goes on to the
    // directory checks, which do complain.
    text += "in=$(cd -P -- " + ShellWord(incoming) + " 2>/dev/null && pwd -P) || in=\n";
    // The three names are set to empty first because set -u makes reading an unset one fatal. A
    // claim left by an earlier run is taken before a new arrival is even looked for, so the older
    // archive is imported first and the newer one waits for a later run.
    text += "claim=\n"
            "arrival=\n"
            "taken=\n"
            "if [ -n \"$in\" ]; then\n"
            "  claim=$in/.KESTREL.ZIP.importing\n"
            "  if [ -f \"$claim\" ] && [ ! -L \"$claim\" ]; then\n"
            "    taken=yes\n"
            "  else\n"
            "    find_in \"$in\" KESTREL.ZIP\n"
            "    arrival=$found\n"
            "  fi\n"
            "fi\n"
            "[ -f \"$journal\" ] || [ -n \"$taken\" ] || [ -n \"$arrival\" ] || exit 0\n";
    return text;
}

// Every directory resolved and compared with the door's, the incoming one
// and each other, before anything is touched.
std::string ShellDirectoryChecks(const ReaderConfig& config, const std::string& incoming, int kept) {
    std::string text = "\n# Nothing moves until every directory is known to be right.\n";
    // The where function runs inside $(...), so its die ends only that subshell. The "|| exit 1"
    // is what ends the script itself, here and for each slot below.
    text += "in=$(where " + ShellWord(incoming) + " \"the incoming directory\") || exit 1\n";
    text += "[ -w \"$in\" ] || die \"the incoming directory is not writable: nothing imported\"\n";
    text += "[ \"$in\" != \"$door\" ] || die \"the incoming directory is the door directory\"\n";
    // The journal is written into the door directory, and a run that cannot write it could not be
    // taken up again after a kill.
    text += "[ -w \"$door\" ] || die \"the door directory is not writable: nothing imported\"\n";
    for (int k = 0; k < kept; ++k) {
        // This text lands inside double quotes in the script, so the apostrophe in "today's
        // packets" needs no escaping. A name holding a double quote, a dollar sign or a backquote
        // would.
        const std::string name = SlotName(k);
        const std::string var = "$s" + std::to_string(k);
        const std::string quoted = "\"" + var + "\"";
        // Sets the $s variable that slot_dir hands out, as an absolute path with its links
        // resolved. The comparisons below are plain text comparisons and are only right because
        // both sides went through pwd -P.
        text += "s" + std::to_string(k) + "=$(where " + ShellWord(ShellSlot(config, k)) +
                " \"the directory of " + name + "\") || exit 1\n";
        text += "[ " + quoted + " != / ] || die \"the directory of " + name + " is the root directory\"\n";
        text += "[ " + quoted + " != \"$door\" ] || die \"the directory of " + name +
                " is the door directory\"\n";
        // Both sides carry a slash so that only whole path components match: a slot /bbs/news
        // holds a door /bbs/news/door, but not /bbs/newsdoor. The variable is quoted in the
        // pattern so that a "*" or "[" in a directory name is taken literally. The reverse, a slot
        // below the door directory, is allowed.
        text += "case $door/ in " + quoted + "/*) die \"the directory of " + name +
                " holds the door directory\" ;; esac\n";
        text += "[ " + quoted + " != \"$in\" ] || die \"the incoming directory is the directory of " + name +
                "\"\n";
        // Only slots with a lower number are compared, as their variables are set by now; over the
        // whole loop every pair is checked once. Nesting is refused in both directions, since
        // either slot could be the outer one.
        for (int j = 0; j < k; ++j) {
            const std::string other = "\"$s" + std::to_string(j) + "\"";
            text += "[ " + quoted + " != " + other + " ] || die \"the directories of " + SlotName(j) +
                    " and of " + name + " are the same\"\n";
            text += "case " + var + "/ in " + other + "/*) die \"the directory of " + name +
                    " is inside the directory of " + SlotName(j) + "\" ;; esac\n";
            text += "case $s" + std::to_string(j) + "/ in " + quoted + "/*) die \"the directory of " +
                    SlotName(j) + " is inside the directory of " + name + "\" ;; esac\n";
        }
        // Each slot needs to be writable because its stage, .kstimp, is made inside it, and the
        // files are then renamed from there into place.
        text += "[ -w " + quoted + " ] || die \"the directory of " + name +
                " is not writable: nothing imported\"\n";
    }
    return text;
}

// The bound on what the archive unpacks to, the journal's check that it
// belongs to these directories, then either the earlier run's work taken
// up or the archive claimed, unpacked aside and judged.
std::string ShellClaimAndPrepare(int kept) {
    // An unset or empty KSTIMP_MAX_MB means 64, which gives a limit of 64 * 1048576 = 67108864
    // bytes. A leading zero is refused, which rules out 0 and also numbers like 010 that shell
    // arithmetic reads as octal. Six digits at most keep the product near 10^12, well within
    // 64-bit arithmetic. The fingerprint begins here as one line for the incoming directory, and
    // the loop below adds one per slot.
    std::string text =
        "max_mb=${KSTIMP_MAX_MB:-64}\n"
        "case $max_mb in\n"
        "'' | *[!0-9]* | 0*) die \"KSTIMP_MAX_MB must be a whole number of megabytes from 1: nothing imported\" ;;\n"
        "esac\n"
        "[ ${#max_mb} -le 6 ] || die \"KSTIMP_MAX_MB is too large: nothing imported\"\n"
        "limit=$((max_mb * 1048576))\n"
        "fingerprint=$(printf '%s\\n' \"$in\"";
    // The slots go in by number, so changing a directory, swapping two or keeping a different
    // number alters the checksum. The read_journal function then refuses to continue a journal
    // written for the earlier setup.
    for (int k = 0; k < kept; ++k) {
        text += " \"$s" + std::to_string(k) + "\"";
    }
    // Only the checksum is kept of what cksum prints. The signal traps turn HUP, INT and TERM into
    // exits with 128 plus the signal number, so the EXIT trap runs stopped for them too. What
    // stopped does depends on phase: it is still idle while the journal is read, so a damaged one
    // is left alone, and it becomes prepare only after the archive is renamed to its claim name.
    // From then on a failure rolls back and returns the archive. With a journal present, a new
    // arrival is not claimed in this run.
    text += " | cksum)\n"
            "fingerprint=${fingerprint%% *}\n"
            "trap stopped EXIT\n"
            "trap 'exit 129' HUP\n"
            "trap 'exit 130' INT\n"
            "trap 'exit 143' TERM\n"
            "if [ -f \"$journal\" ]; then\n"
            "  read_journal\n"
            "  resumed=yes\n"
            "  phase=commit\n"
            "  say \"finishing the import an earlier run left part-way\"\n"
            "else\n"
            "  if [ -z \"$taken\" ]; then\n"
            "    [ -f \"$arrival\" ] && [ ! -L \"$arrival\" ] ||\n"
            "      die \"the incoming ${arrival##*/} is not a regular file: nothing imported\"\n"
            "    mv -fT -- \"$arrival\" \"$claim\" ||\n"
            "      die \"cannot take the new ${arrival##*/} out of the incoming directory: nothing imported\"\n"
            "  fi\n"
            "  phase=prepare\n"
            "  point claimed\n"
            "  note_others\n"
            "  prepare\n"
            "  point staged\n"
            "  decide\n"
            "fi\n";
    return text;
}

// The order of the parts matters: the functions come first, then the code that sets slots, claim
// and the $s variables, then the code that uses them, and last the step calls. The read_journal
// function accepts only "done" or a step from 0 to 4, and only one below slots, so a run can be
// resumed with at most five kept slots.
std::vector<std::string> PosixShell(const ReaderConfig& config, std::string incoming, int kept) {
    // The script passes this path through cd and pwd -P, so the added slash does not show up in
    // its messages. An empty directory becomes "/", the root directory.
    if (incoming.empty() || incoming.back() != '/') {
        incoming.push_back('/');
    }
    std::vector<std::string> parts;
    parts.push_back(std::string(kShellMachinery));
    // All of this is one part, and the three pieces have to stay in this order: the checks give
    // the slot variables their values, and the fingerprint in the last piece reads them.
    parts.push_back(ShellFindWork(incoming, kept) + ShellDirectoryChecks(config, incoming, kept) +
                    ShellClaimAndPrepare(kept));
    // From here on each step is in the journal before the next begins.
    parts.push_back("\nif [ -z \"$resumed\" ]; then\n"
                    "  phase=commit\n"
                    "  write_journal || die \"cannot write $journal (is the disk full?)\"\n"
                    "  point journal\n"
                    "fi\n\n");
    // The oldest slot first: each slot takes the packet of the one before
    // it, which is untouched until its own turn.
    for (int k = kept - 1; k >= 1; --k) {
        // Every step is written out, but a step returns at once unless next holds its number. With
        // kept = 3 the calls are step 2, step 1, step 0. A rotation starts with next=2 and runs
        // them all, an update of today's packet starts with next=0 and skips to the last, and a
        // resumed run whose journal says 1 begins at step 1. Any other order would leave steps
        // undone, as each one sets next to the number below its own.
        parts.push_back("step " + std::to_string(k) + "\n");
    }
    parts.push_back("\nstep 0\n");
    // Does its work only when step 0 has set next to done, or when a resumed journal already says
    // so. The claimed archive is removed before the journal, so a run killed between the two still
    // finds the journal and finishes.
    parts.push_back("finish\n");
    parts.push_back("\nexit 0\n");
    return parts;
}

}  // namespace

// The shell script repeats the name KSTIMP.SH in its own messages, so a new name has to be put
// there as well. The choice is made by the same test as in MakeImportScript, which keeps name and
// contents together.
std::string_view ImportScriptName(ImportScriptKind kind) {
    return kind == ImportScriptKind::dosBatch ? "KSTIMP.BAT" : "KSTIMP.SH";
}

// Quotes a path as one word of shell source. Within single quotes the shell treats no character
// specially except the closing quote, so spaces, "$" and "*" stay as they are. An empty path gives
// '', still one word.
std::string ShellWord(std::string_view path) {
    std::string word = "'";
    // A leading "-" could be read as an option, and cd takes a lone "-" as the previous directory
    // even after "--". With "./" in front, "-old" becomes './-old', which names the same
    // directory.
    if (!path.empty() && path.front() == '-') {
        word += "./";
    }
    for (char c : path) {
        // A quote cannot be escaped within single quotes, so the word is closed, an escaped quote
        // added and the word opened again: it's becomes 'it'\''s'.
        if (c == '\'') {
            word += "'\\''";
        } else {
            word.push_back(c);
        }
    }
    return word + "'";
}

namespace {

// Whether path is below (not at) directory.
bool Inside(const std::filesystem::path& path, const std::filesystem::path& directory) {
    // Compares text, so both paths should come from Resolved. The slash added to the outer one
    // keeps /bbs/newsdoor from counting as inside /bbs/news, and it also makes equal paths fail
    // the length test. The root directory already ends in its slash and gets no second one.
    const std::string inner = path.string();
    std::string outer = directory.string();
    if (outer.empty() || outer.back() != '/') {
        outer.push_back('/');
    }
    return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0;
}

}  // namespace

// Returns a message for the first clash found, or an empty string. The slot is compared with the
// door directory and with slots 0 to before - 1; slot itself must not be among those, or it would
// be reported as being the same as itself. Unlike the script's checks, this neither needs the
// directories to exist nor tests whether they are writable.
std::string SlotClash(const ReaderConfig& config, std::string_view doorDirectory, int slot, int before) {
    const auto door = Resolved(doorDirectory, ".");
    const auto here = Resolved(doorDirectory, Slot(config, slot));
    const std::string name = SlotName(slot);
    // Comes first because the root directory also holds the door directory, and the later message
    // would be less to the point.
    if (here == "/") {
        return "The directory of " + name + " is the root directory";
    }
    if (here == door) {
        return "The directory of " + name + " is the door directory";
    }
    // Only this direction is a clash: a slot may lie below the door directory, but not above it.
    if (Inside(door, here)) {
        return "The directory of " + name + " holds the door directory";
    }
    for (int j = 0; j < before; ++j) {
        const auto other = Resolved(doorDirectory, Slot(config, j));
        if (other == here) {
            return "The directories of " + SlotName(j) + " and of " + name + " are the same";
        }
        if (Inside(here, other)) {
            return "The directory of " + name + " is inside the directory of " + SlotName(j);
        }
        if (Inside(other, here)) {
            return "The directory of " + SlotName(j) + " is inside the directory of " + name;
        }
    }
    return {};
}

// Passing k as both the slot and the limit compares each slot only with those before it, so every
// pair is looked at once and the first clash in slot order is returned. An empty string means
// there is none.
std::string DirectoryClash(const ReaderConfig& config, std::string_view doorDirectory) {
    for (int k = 0; k < KeptIssues(config); ++k) {
        if (std::string clash = SlotClash(config, doorDirectory, k, k); !clash.empty()) {
            return clash;
        }
    }
    return {};
}

// Tests only for equality, as the script does: an incoming directory above or below the door or a
// slot is accepted. An empty one resolves to the door directory and is reported as that.
std::string IncomingClash(const ReaderConfig& config, std::string_view doorDirectory,
                          std::string_view incoming) {
    const auto in = Resolved(doorDirectory, std::string(incoming));
    if (in == Resolved(doorDirectory, ".")) {
        return "The incoming directory is the door directory";
    }
    for (int k = 0; k < KeptIssues(config); ++k) {
        if (in == Resolved(doorDirectory, Slot(config, k))) {
            return "The incoming directory is the directory of " + SlotName(k);
        }
    }
    return {};
}

// Looks only at the slots that are kept, from today's on, and returns -1 when all of them are set.
// It tells an unset slot apart from one that really names the door directory, which the clash
// checks cannot do, since both resolve to the same path.
int FirstUnsetSlot(const ReaderConfig& config) {
    for (int slot = 0; slot < KeptIssues(config); ++slot) {
        if (Slot(config, slot).empty()) {
            return slot;
        }
    }
    return -1;
}

// Makes no checks on the directories itself; FirstUnsetSlot, DirectoryClash and IncomingClash are
// there for that. The shell script repeats such checks each time it runs, but the batch file tests
// only whether the archive is there, so for that kind a clash has to be found beforehand. At least
// one slot must be kept.
std::vector<std::string> MakeImportScript(ImportScriptKind kind, const ReaderConfig& config,
                                          std::string_view incoming) {
    int kept = KeptIssues(config);
    return kind == ImportScriptKind::dosBatch ? DosBatch(config, std::string(incoming), kept)
                                              : PosixShell(config, std::string(incoming), kept);
}
