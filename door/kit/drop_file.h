// Drop-file parsing. The parsers are pure functions over the bytes of one
// file, so that tests and the fuzzer can feed them anything; finding and
// reading the file is ReadDropFile's job.
//
// All formats: lines end in CR LF or LF, a Ctrl-Z ends the text, trailing
// lines may be missing (only those holding what we read must be there) or
// extra. A number that is no number, a negative count or a baud rate that
// does not fit in 32 bits is an error naming the file and the line. Time
// left is capped at kMaxSecondsLeft (a sysop's 32767 minutes means
// "unlimited"); 0 left is under a minute (hosts round down), given as 60 s;
// a screen length of 0 or none means 24, others are clamped to
// kMinScreenLength..kMaxScreenLength.
//
// Which lines each format needs:
//   DOOR32.SYS    1 comm type, 2 handle (blank: none), 3 baud, 6 real name
//                 (7 alias when it is blank), 9 minutes left; 4 BBS name,
//                 10 emulation and 11 node when present.
//   DOOR.SYS      1 COMn:, 2 baud, 10 name, 18 seconds left (or, when it is
//                 blank or missing, 19 minutes left); 4 node, 20 graphics,
//                 21 page length and 36 alias when present.
//   DORINFOn.DEF  4 COMn, 5 "2400 BAUD,N,8,1", 7 and 8 first and last name,
//                 12 minutes left; 10 graphics when present. The node is
//                 the n of the file name.
// The drop file says local when the baud is 0, the port COM0 or DOOR32.SYS
// type 0; then bps is 0 and comPort -1. That is only a hint (the link
// choice ignores it): DOOR32.SYS keeps its comm type as written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

enum class DropFileFormat { door32, doorSys, dorinfo };

struct DropFileInfo {
    DropFileFormat format = DropFileFormat::door32;
    int commType = 0;   // DOOR32.SYS line 1; 1 (serial) otherwise when a COM port is named
    long handle = -1;   // DOOR32.SYS line 2
    uint32_t bps = 0;   // 0: local
    int comPort = -1;   // 0-based COM port, -1 local/none
    std::string callerName;
    int32_t secondsLeft = 0;   // capped
    bool ansi = true;
    bool rip = false;
    int screenLength = 24;
    int node = 1;
    std::string bbsName;   // DOOR32.SYS line 4 (software name and version)
    // The BBS's user record number (DOOR32.SYS line 5, DOOR.SYS line 26);
    // 0 where the format has none or the line is no number. Never an error:
    // only the read marks use it.
    int32_t userRecord = 0;
    // The number on the time line as written (DOOR32.SYS line 9, DOOR.SYS
    // line 18 when secondsGiven): -1 where the file has none.
    int64_t timeLine = -1;
    bool secondsGiven = false;   // DOOR.SYS: line 18's seconds were used
};

// Finds the drop file from path (the file itself, or a directory holding
// one, names in any case) and reads it. On failure returns false with a
// message for the sysop's console in error.
bool ReadDropFile(const char* path, DropFileInfo& info, std::string& error);

inline constexpr int32_t kMaxSecondsLeft = 24 * 60 * 60;
inline constexpr int kDefaultScreenLength = 24;
inline constexpr int kMinScreenLength = 3;
inline constexpr int kMaxScreenLength = 200;
// More than any drop file holds; the rest of a larger file is not read.
inline constexpr std::size_t kMaxDropFileBytes = 64 * 1024;

// name is how messages call the file (its name or path). On failure info is
// left as it was.
bool ParseDoor32(std::string_view text, DropFileInfo& info, std::string& error, std::string_view name = "DOOR32.SYS");
bool ParseDoorSys(std::string_view text, DropFileInfo& info, std::string& error, std::string_view name = "DOOR.SYS");
bool ParseDorinfo(std::string_view text, int node, DropFileInfo& info, std::string& error,
                  std::string_view name = "DORINFO1.DEF");

// The format a file name (no directory, any case) stands for, and for
// DORINFOn.DEF its node. False when the name is none of them.
bool DropFileFormatOf(std::string_view fileName, DropFileFormat& format, int& node);

// Of the names in a directory, the index of the drop file to read, or -1.
// The newest (by modified, same order as names; missing counts as 0) wins;
// among equally new ones: DOOR32.SYS, DOOR.SYS, DORINFO1.DEF, then the
// DORINFOn.DEF with the lowest n.
int PickDropFile(const std::vector<std::string>& names);
int PickDropFile(const std::vector<std::string>& names, const std::vector<int64_t>& modified);

// WWIV 5 writes seconds, not minutes, on DOOR32.SYS line 9 (480 for 8
// minutes). For a DOOR32.SYS whose BBS-name line names WWIV, read beside
// a DOOR.SYS of the same call that says the seconds on its line 18: when
// line 9 is within a minute of those seconds, it held seconds, and the
// caller gets the larger of the two as seconds. Anything else leaves the
// minutes as read, so no other host's caller is cut short. True when the
// time was taken as seconds.
bool TakeWwivSeconds(DropFileInfo& door32, const DropFileInfo& doorSys);
// A DOOR32.SYS whose BBS-name line begins with WWIV (in any case).
bool NamesWwiv(const DropFileInfo& info);

// Parses text as the format its file name says.
bool ParseDropFile(std::string_view fileName, std::string_view text, DropFileInfo& info, std::string& error,
                   std::string_view shownName);

}   // namespace kit
