// Drop files: what each format gives, and the errors for damaged ones.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "door/kit/drop_file.h"
#include "tests/support/fixtures.h"

namespace kit {
namespace {

// A file of count lines, the given ones filled in, the rest blank.
std::string MakeLines(const std::map<int, std::string>& lines, int count, std::string_view eol = "\r\n") {
    std::string text;
    for (int i = 1; i <= count; ++i) {
        auto it = lines.find(i);
        if (it != lines.end()) {
            text += it->second;
        }
        // The last line is ended too, so the text has exactly count line ends, and a line without
        // an entry is present but blank. The parser treats a blank line and a missing one
        // differently, so both kinds are needed.
        text += eol;
    }
    return text;
}

const std::map<int, std::string> kDoor32{{1, "2"},  {2, "5"},          {3, "38400"},  {4, "Mystic 1.12"},
                                         {5, "7"},  {6, "John Smith"}, {7, "Johnny"}, {8, "100"},
                                         {9, "45"}, {10, "1"},         {11, "3"}};

const std::map<int, std::string> kDoorSys{
    {1, "COM1:"}, {2, "19200"},     {3, "8"},     {4, "2"},         {5, "19200"},        {6, "Y"},
    {7, "Y"},     {8, "Y"},         {9, "Y"},     {10, "Jane Doe"}, {11, "Springfield"}, {15, "100"},
    {16, "5"},    {17, "01/01/25"}, {18, "3600"}, {19, "60"},       {20, "GR"},          {21, "23"},
    {26, "12"}};

const std::map<int, std::string> kDorinfo{
    {1, "Kestrel BBS"}, {2, "Sys"},  {3, "Op"},  {4, "COM2"},        {5, "2400 BAUD,N,8,1"},
    {6, "0"},           {7, "JOHN"}, {8, "DOE"}, {9, "Springfield"}, {10, "1"},
    {11, "100"},        {12, "30"},  {13, "-1"}};

// The base is taken by value, so the shared constants stay as they are. A change replaces a line
// or adds one, and an empty string makes the line blank without removing it; to test a missing
// line, lower the count given to MakeLines.
std::map<int, std::string> With(std::map<int, std::string> base, const std::map<int, std::string>& changes) {
    for (const auto& [line, text] : changes) {
        base[line] = text;
    }
    return base;
}

// The helpers below fill this by position, so a new or moved field means editing all three of
// them. comPort counts from 0, so COM1 is 0 and COM2 is 1, and -1 stands for no port.
struct Expected {
    uint32_t bps;
    int comPort;
    int commType;
    std::string name;
    int32_t seconds;
    bool ansi;
    bool rip;
    int rows;
    int node;
};

// The label also becomes the test's name, with every character other than a letter or digit turned
// into an underscore. Two labels that differ only in punctuation would collide, and gtest requires
// unique names.
struct ParseCase {
    const char* label;
    const char* fileName;
    std::string text;
    Expected expected;
};

// Defaults a case changes.
Expected Door32Remote() { return {38400, -1, 2, "John Smith", 2700, true, false, 24, 3}; }
Expected DoorSysRemote() { return {19200, 0, 1, "Jane Doe", 3600, true, false, 23, 2}; }
// 30 minutes make 1800 seconds. The 24 rows are not read from any line of the sample, and node 1
// belongs to the name DORINFO1.DEF, so a case with another file name has to change the node.
Expected DorinfoRemote() { return {2400, 1, 1, "JOHN DOE", 1800, true, false, 24, 1}; }

// Works on its own copy of the defaults, so a row states only the fields in which it differs and
// cannot affect another row.
template <typename F>
Expected Changed(Expected e, F change) {
    change(e);
    return e;
}

// Most rows alter one line of a sample file and the fields that line decides, so a failure points
// to a single rule. Values out of range are often accepted and corrected here: a page length of 1
// is raised to kMinScreenLength, 9999 is lowered to kMaxScreenLength, and 0 gives 24. Negative
// numbers belong in BadCases instead, except for the DOOR32 handle, where -1 is valid.
std::vector<ParseCase> GoodCases() {
    // Time follows the same two rules in all three formats. Zero is read as less than a minute and
    // gives 60 seconds, not an expired call, and an excessive value gives kMaxSecondsLeft: 32767
    // minutes would be 1966020 seconds. The 23-digit seconds value also has to be capped, so
    // overflow while reading the digits must not turn into an error or a small number.
    return {
        {"door32 remote", "DOOR32.SYS", MakeLines(kDoor32, 11), Door32Remote()},
        {"door32 lower-case name, LF only", "door32.sys", MakeLines(kDoor32, 11, "\n"), Door32Remote()},
        {"door32 extra lines", "DOOR32.SYS", MakeLines(kDoor32, 30), Door32Remote()},
        {"door32 without emulation and node lines", "DOOR32.SYS", MakeLines(kDoor32, 9),
         Changed(Door32Remote(), [](Expected& e) { e.node = 1; })},
        {"door32 local type 0", "DOOR32.SYS", MakeLines(With(kDoor32, {{1, "0"}}), 11),
         Changed(Door32Remote(),
                 [](Expected& e) {
                     e.bps = 0;
                     e.commType = 0;
                 })},
        {"door32 baud 0 keeps the socket type", "DOOR32.SYS", MakeLines(With(kDoor32, {{3, "0"}}), 11),
         Changed(Door32Remote(), [](Expected& e) { e.bps = 0; })},
        {"door32 0 minutes is under a minute", "DOOR32.SYS", MakeLines(With(kDoor32, {{9, "0"}}), 11),
         Changed(Door32Remote(), [](Expected& e) { e.seconds = 60; })},
        {"door32 sysop's 32767 minutes capped", "DOOR32.SYS", MakeLines(With(kDoor32, {{9, "32767"}}), 11),
         Changed(Door32Remote(), [](Expected& e) { e.seconds = kMaxSecondsLeft; })},
        {"door32 ASCII", "DOOR32.SYS", MakeLines(With(kDoor32, {{10, "0"}}), 11),
         Changed(Door32Remote(), [](Expected& e) { e.ansi = false; })},
        {"door32 RIP", "DOOR32.SYS", MakeLines(With(kDoor32, {{10, "3"}}), 11),
         Changed(Door32Remote(), [](Expected& e) { e.rip = true; })},
        {"door32 Avatar falls back to ANSI", "DOOR32.SYS", MakeLines(With(kDoor32, {{10, "2"}}), 11), Door32Remote()},
        {"door32 unknown emulation is ANSI", "DOOR32.SYS", MakeLines(With(kDoor32, {{10, "9"}}), 11), Door32Remote()},
        {"door32 unknown comm type is no hint", "DOOR32.SYS", MakeLines(With(kDoor32, {{1, "5"}}), 11),
         Changed(Door32Remote(), [](Expected& e) { e.commType = 5; })},
        {"door32 alias when the real name is blank", "DOOR32.SYS", MakeLines(With(kDoor32, {{6, "  "}}), 11),
         Changed(Door32Remote(), [](Expected& e) { e.name = "Johnny"; })},
        {"door32 handle -1 on standard I/O", "DOOR32.SYS", MakeLines(With(kDoor32, {{2, "-1"}}), 11), Door32Remote()},
        {"door32 text after Ctrl-Z ignored", "DOOR32.SYS", MakeLines(kDoor32, 11) + "\x1Agarbage\x01\x02",
         Door32Remote()},

        {"door.sys 31 lines", "DOOR.SYS", MakeLines(kDoorSys, 31), DoorSysRemote()},
        {"door.sys 52 lines, LF only", "door.sys", MakeLines(kDoorSys, 52, "\n"), DoorSysRemote()},
        {"door.sys trailing lines missing", "Door.Sys", MakeLines(kDoorSys, 19),
         Changed(DoorSysRemote(), [](Expected& e) { e.rows = 24; })},
        {"door.sys COM0 is local", "DOOR.SYS", MakeLines(With(kDoorSys, {{1, "COM0:"}}), 31),
         Changed(DoorSysRemote(),
                 [](Expected& e) {
                     e.bps = 0;
                     e.comPort = -1;
                     e.commType = 0;
                 })},
        {"door.sys baud 0 is local", "DOOR.SYS", MakeLines(With(kDoorSys, {{2, "0"}}), 31),
         Changed(DoorSysRemote(),
                 [](Expected& e) {
                     e.bps = 0;
                     e.comPort = -1;
                     e.commType = 0;
                 })},
        {"door.sys COM3 without colon", "DOOR.SYS", MakeLines(With(kDoorSys, {{1, "com3"}}), 31),
         Changed(DoorSysRemote(), [](Expected& e) { e.comPort = 2; })},
        {"door.sys minutes when seconds are blank", "DOOR.SYS", MakeLines(With(kDoorSys, {{18, ""}, {19, "7"}}), 31),
         Changed(DoorSysRemote(), [](Expected& e) { e.seconds = 420; })},
        {"door.sys 0 seconds and 0 minutes is under a minute", "DOOR.SYS",
         MakeLines(With(kDoorSys, {{18, "0"}, {19, "0"}}), 31),
         Changed(DoorSysRemote(), [](Expected& e) { e.seconds = 60; })},
        {"door.sys absurd seconds capped", "DOOR.SYS", MakeLines(With(kDoorSys, {{18, "99999999999999999999999"}}), 31),
         Changed(DoorSysRemote(), [](Expected& e) { e.seconds = kMaxSecondsLeft; })},
        {"door.sys NG", "DOOR.SYS", MakeLines(With(kDoorSys, {{20, "NG"}}), 31),
         Changed(DoorSysRemote(), [](Expected& e) { e.ansi = false; })},
        {"door.sys 7E", "DOOR.SYS", MakeLines(With(kDoorSys, {{20, "7E"}}), 31),
         Changed(DoorSysRemote(), [](Expected& e) { e.ansi = false; })},
        {"door.sys RIP", "DOOR.SYS", MakeLines(With(kDoorSys, {{20, "rip"}}), 31),
         Changed(DoorSysRemote(), [](Expected& e) { e.rip = true; })},
        {"door.sys page length 0", "DOOR.SYS", MakeLines(With(kDoorSys, {{21, "0"}}), 31),
         Changed(DoorSysRemote(), [](Expected& e) { e.rows = 24; })},
        {"door.sys page length 1 clamped", "DOOR.SYS", MakeLines(With(kDoorSys, {{21, "1"}}), 31),
         Changed(DoorSysRemote(), [](Expected& e) { e.rows = kMinScreenLength; })},
        {"door.sys page length 9999 clamped", "DOOR.SYS", MakeLines(With(kDoorSys, {{21, "9999"}}), 31),
         Changed(DoorSysRemote(), [](Expected& e) { e.rows = kMaxScreenLength; })},
        {"door.sys alias of the new form when the name is blank", "DOOR.SYS",
         MakeLines(With(kDoorSys, {{10, ""}, {36, "JD"}}), 52),
         Changed(DoorSysRemote(), [](Expected& e) { e.name = "JD"; })},
        {"door.sys blank node", "DOOR.SYS", MakeLines(With(kDoorSys, {{4, ""}}), 31),
         Changed(DoorSysRemote(), [](Expected& e) { e.node = 1; })},

        {"dorinfo1", "DORINFO1.DEF", MakeLines(kDorinfo, 13), DorinfoRemote()},
        {"dorinfo4 lower case, LF only", "dorinfo4.def", MakeLines(kDorinfo, 13, "\n"),
         Changed(DorinfoRemote(), [](Expected& e) { e.node = 4; })},
        {"dorinfo without line 13", "DORINFO1.DEF", MakeLines(kDorinfo, 12), DorinfoRemote()},
        {"dorinfo COM0 is local", "DORINFO1.DEF", MakeLines(With(kDorinfo, {{4, "COM0"}}), 13),
         Changed(DorinfoRemote(),
                 [](Expected& e) {
                     e.bps = 0;
                     e.comPort = -1;
                     e.commType = 0;
                 })},
        {"dorinfo 0 is local", "DORINFO1.DEF", MakeLines(With(kDorinfo, {{4, "0"}}), 13),
         Changed(DorinfoRemote(),
                 [](Expected& e) {
                     // A bare 0 without the COM prefix has to be accepted as a port too, and means
                     // the same as COM0.
                     e.bps = 0;
                     e.comPort = -1;
                     e.commType = 0;
                 })},
        {"dorinfo 0 BAUD is local", "DORINFO1.DEF", MakeLines(With(kDorinfo, {{5, "0 BAUD,N,8,1"}}), 13),
         Changed(DorinfoRemote(),
                 [](Expected& e) {
                     e.bps = 0;
                     e.comPort = -1;
                     e.commType = 0;
                 })},
        {"dorinfo graphics 0", "DORINFO1.DEF", MakeLines(With(kDorinfo, {{10, "0"}}), 13),
         Changed(DorinfoRemote(), [](Expected& e) { e.ansi = false; })},
        {"dorinfo graphics 2 is ANSI", "DORINFO1.DEF", MakeLines(With(kDorinfo, {{10, "2"}}), 13), DorinfoRemote()},
        {"dorinfo no last name", "DORINFO1.DEF", MakeLines(With(kDorinfo, {{8, ""}}), 13),
         Changed(DorinfoRemote(), [](Expected& e) { e.name = "JOHN"; })},
        {"dorinfo 0 minutes is under a minute", "DORINFO1.DEF", MakeLines(With(kDorinfo, {{12, "0"}}), 13),
         Changed(DorinfoRemote(), [](Expected& e) { e.seconds = 60; })},
        {"dorinfo node 10 by letter", "DORINFOA.DEF", MakeLines(kDorinfo, 13),
         Changed(DorinfoRemote(), [](Expected& e) { e.node = 10; })},
        {"dorinfo 32767 minutes capped", "DORINFO1.DEF", MakeLines(With(kDorinfo, {{12, "32767"}}), 13),
         Changed(DorinfoRemote(), [](Expected& e) { e.seconds = kMaxSecondsLeft; })},
    };
}

class GoodDropFile : public testing::TestWithParam<ParseCase> {};

TEST_P(GoodDropFile, ReadsTheFields) {
    const ParseCase& c = GetParam();
    DropFileInfo info;
    std::string error;
    // An assertion and not an expectation, because after a failed parse the comparisons below
    // would only add noise. The file name passed in selects the format and, for DORINFO files, the
    // node, so it is as much a part of the input as the text.
    ASSERT_TRUE(ParseDropFile(c.fileName, c.text, info, error, c.fileName)) << error;
    const Expected& e = c.expected;
    // The detected format is not compared here; the tests that read from disk check it.
    EXPECT_EQ(info.bps, e.bps);
    EXPECT_EQ(info.comPort, e.comPort);
    EXPECT_EQ(info.commType, e.commType);
    EXPECT_EQ(info.callerName, e.name);
    EXPECT_EQ(info.secondsLeft, e.seconds);
    EXPECT_EQ(info.ansi, e.ansi);
    EXPECT_EQ(info.rip, e.rip);
    EXPECT_EQ(info.screenLength, e.rows);
    EXPECT_EQ(info.node, e.node);
}

// gtest accepts only letters, digits and underscores in these names, so the readable labels have
// to be converted: "door.sys 7E" becomes "door_sys_7E".
INSTANTIATE_TEST_SUITE_P(Formats, GoodDropFile, testing::ValuesIn(GoodCases()),
                         [](const testing::TestParamInfo<ParseCase>& p) {
                             std::string name;
                             for (const char* s = p.param.label; *s; ++s) {
                                 // The cast is needed because isalnum is undefined for a negative
                                 // char other than EOF.
                                 name += std::isalnum(static_cast<unsigned char>(*s)) ? *s : '_';
                             }
                             return name;
                         });

// The error is the complete message, compared character for character, so rewording a message in
// the parser means changing the rows here.
struct BadCase {
    const char* fileName;
    std::string text;
    std::string error;
};

std::vector<BadCase> BadCases() {
    // The value with a NUL is built with an explicit length of 3, since a plain C string would
    // stop after the 4. Its literal is split because "\05" would be read as one octal escape.
    // Quoted values must be fit to print: the NUL shows as a question mark, and 5000 bytes of 0xB0
    // shrink to 24 question marks and three dots.
    return {
        {"DOOR.SYS", MakeLines(With(kDoorSys, {{2, "fast"}}), 31), "DOOR.SYS line 2: \"fast\" is not a baud rate"},
        {"DOOR.SYS", MakeLines(kDoorSys, 12), "DOOR.SYS line 19 (minutes left) is missing: the file has 12 lines"},
        {"DOOR.SYS", "", "DOOR.SYS line 1 (COM port) is missing: the file has 0 lines"},
        {"DOOR.SYS", MakeLines(With(kDoorSys, {{1, "COMX:"}}), 31), "DOOR.SYS line 1: \"COMX:\" is not a COM port"},
        {"DOOR.SYS", MakeLines(With(kDoorSys, {{2, "-2400"}}), 31), "DOOR.SYS line 2: \"-2400\" is not a baud rate"},
        {"DOOR.SYS", MakeLines(With(kDoorSys, {{2, "99999999999"}}), 31),
         "DOOR.SYS line 2: \"99999999999\" is not a baud rate"},
        {"DOOR.SYS", MakeLines(With(kDoorSys, {{18, "-60"}}), 31),
         "DOOR.SYS line 18: \"-60\" is not a number of seconds"},
        {"DOOR.SYS", MakeLines(With(kDoorSys, {{18, ""}, {19, "lots"}}), 31),
         "DOOR.SYS line 19: \"lots\" is not a number of minutes"},
        {"DOOR.SYS", MakeLines(With(kDoorSys, {{21, "-1"}}), 31), "DOOR.SYS line 21: \"-1\" is not a page length"},
        {"DOOR.SYS", MakeLines(With(kDoorSys, {{4, "one"}}), 31), "DOOR.SYS line 4: \"one\" is not a node number"},
        {"DOOR32.SYS", MakeLines(kDoor32, 8), "DOOR32.SYS line 9 (minutes left) is missing: the file has 8 lines"},
        {"DOOR32.SYS", MakeLines(With(kDoor32, {{1, "telnet"}}), 11),
         "DOOR32.SYS line 1: \"telnet\" is not a comm type"},
        {"DOOR32.SYS", MakeLines(With(kDoor32, {{3, "38.4k"}}), 11), "DOOR32.SYS line 3: \"38.4k\" is not a baud rate"},
        {"DOOR32.SYS", MakeLines(With(kDoor32, {{9, "-5"}}), 11),
         "DOOR32.SYS line 9: \"-5\" is not a number of minutes"},
        {"DOOR32.SYS", MakeLines(With(kDoor32, {{2, "socket"}}), 11),
         "DOOR32.SYS line 2: \"socket\" is not a comm handle"},
        {"DOOR32.SYS", MakeLines(With(kDoor32, {{10, "-1"}}), 11), "DOOR32.SYS line 10: \"-1\" is not an emulation"},
        {"DOOR32.SYS",
         MakeLines(With(kDoor32, {{9, std::string("4\0"
                                                  "5",
                                                  3)}}),
                   11),
         "DOOR32.SYS line 9: \"4?5\" is not a number of minutes"},
        {"DOOR32.SYS", MakeLines(With(kDoor32, {{3, std::string(5000, '\xB0')}}), 11),
         "DOOR32.SYS line 3: \"" + std::string(24, '?') + "...\" is not a baud rate"},
        {"DORINFO1.DEF", MakeLines(With(kDorinfo, {{5, "fast BAUD,N,8,1"}}), 13),
         "DORINFO1.DEF line 5: \"fast BAUD,N,8,1\" is not a baud rate"},
        {"DORINFO1.DEF", MakeLines(kDorinfo, 11),
         "DORINFO1.DEF line 12 (minutes left) is missing: the file has 11 lines"},
        {"dorinfo2.def", MakeLines(With(kDorinfo, {{12, "x"}}), 13),
         "dorinfo2.def line 12: \"x\" is not a number of minutes"},
        {"DORINFO1.DEF", MakeLines(With(kDorinfo, {{10, "Y"}}), 13),
         "DORINFO1.DEF line 10: \"Y\" is not a graphics flag"},
        {"CALLINFO.BBS", MakeLines(kDorinfo, 13),
         "CALLINFO.BBS is not a drop file this door reads (DOOR32.SYS, DOOR.SYS or DORINFOn.DEF)"},
    };
}

TEST(BadDropFile, NamesTheFileAndTheLine) {
    // The record and the message are created anew for each row, so nothing left by one row can
    // make the next one pass.
    for (const BadCase& c : BadCases()) {
        DropFileInfo info;
        // A marker that no sample file contains. If the parser filled the caller's record while
        // reading, a file that fails on a late line, such as a bad time, would already have
        // replaced it.
        info.callerName = "untouched";
        std::string error;
        EXPECT_FALSE(ParseDropFile(c.fileName, c.text, info, error, c.fileName)) << c.error;
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(info.callerName, "untouched") << "a failed parse changed the record";
    }
}

TEST(BadDropFile, BinaryGarbageIsAnErrorNotACrash) {
    std::string garbage;
    for (int i = 0; i < 70000; ++i) {
        // 131 is odd, so the bytes run through all 256 values before they repeat. 0x1A is replaced
        // by 0 because the parser ignores everything after Ctrl-Z: the first one would come at i =
        // 49 and hide the rest of the garbage.
        garbage += static_cast<char>((i * 131 + 7) % 256 == 0x1A ? 0 : (i * 131 + 7) % 256);
    }
    for (const char* name : {"DOOR32.SYS", "DOOR.SYS", "DORINFO1.DEF"}) {
        DropFileInfo info;
        std::string error;
        EXPECT_FALSE(ParseDropFile(name, garbage, info, error, name));
        // The garbage contains line feeds and other control bytes, and none of them may break the
        // message into several lines.
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

// The name alone decides the format, in any mix of case, and has to match as a whole, so
// DOOR.SYS.BAK is refused. A DORINFO node is either a decimal number, such as 12, or a single
// letter counted on from 10: F is 10 + 5 = 15 and Z is 10 + 25 = 35. Names without a node, with
// two letters or with a sign are unknown.
TEST(DropFileNames, FormatAndNode) {
    // For an unknown name the format and node only fill the row and are not compared.
    struct Case {
        const char* name;
        bool known;
        DropFileFormat format;
        int node;
    };
    const Case cases[] = {
        {"DOOR32.SYS", true, DropFileFormat::door32, 1},
        {"door32.sys", true, DropFileFormat::door32, 1},
        {"Door.Sys", true, DropFileFormat::doorSys, 1},
        {"DORINFO1.DEF", true, DropFileFormat::dorinfo, 1},
        {"dorinfo12.def", true, DropFileFormat::dorinfo, 12},
        {"DORINFO.DEF", false, {}, 0},
        {"DORINFOA.DEF", true, DropFileFormat::dorinfo, 10},
        {"DORINFOa.DEF", true, DropFileFormat::dorinfo, 10},
        {"DORINFOF.DEF", true, DropFileFormat::dorinfo, 15},
        {"DORINFOZ.DEF", true, DropFileFormat::dorinfo, 35},
        {"DORINFOAB.DEF", false, {}, 0},
        {"DORINFO!.DEF", false, {}, 0},
        {"DORINFO-1.DEF", false, {}, 0},
        {"DOOR.SYS.BAK", false, {}, 0},
        {"DOOR", false, {}, 0},
    };
    for (const Case& c : cases) {
        DropFileFormat format{};
        int node = 0;
        EXPECT_EQ(DropFileFormatOf(c.name, format, node), c.known) << c.name;
        // What the outputs hold after a refusal is deliberately left open, so they are checked for
        // known names only.
        if (c.known) {
            EXPECT_EQ(format, c.format) << c.name;
            EXPECT_EQ(node, c.node) << c.name;
        }
    }
}

TEST(DropFileNames, PreferenceInADirectory) {
    // The result is an index into the list, not a name. With no times given, the format decides:
    // DOOR32.SYS before DOOR.SYS before DORINFO, wherever they stand in the list.
    EXPECT_EQ(PickDropFile({"dorinfo1.def", "door.sys", "DOOR32.SYS", "x"}), 2);
    EXPECT_EQ(PickDropFile({"dorinfo1.def", "README", "door.sys"}), 2);
    // Between two DORINFO files the lower node number wins, here 1 over 3 and below 3 over 7. The
    // winner is put second so that taking the first match would fail.
    EXPECT_EQ(PickDropFile({"DORINFO3.DEF", "dorinfo1.def"}), 1);
    EXPECT_EQ(PickDropFile({"DORINFO7.DEF", "dorinfo3.def"}), 1);
    EXPECT_EQ(PickDropFile({"README", "."}), -1);
}

// A stale DOOR32.SYS another door left must not win over a fresh file.
TEST(DropFileNames, TheNewestInADirectoryWins) {
    // The second list holds one time for each name, in the same order, and a larger number is
    // newer. Time outranks format, so DOOR.SYS at 200 beats DOOR32.SYS at 100.
    EXPECT_EQ(PickDropFile({"DOOR32.SYS", "DOOR.SYS"}, {100, 200}), 1);
    EXPECT_EQ(PickDropFile({"DOOR32.SYS", "DOOR.SYS"}, {200, 100}), 0);
    // With equal times the format preference decides again. README is the newest at 900 but is no
    // drop file, so it must not take part.
    EXPECT_EQ(PickDropFile({"DOOR.SYS", "DOOR32.SYS", "README"}, {100, 100, 900}), 1);
    // Time also outranks the node number: DORINFOA.DEF is node 10 but newer, so it beats node 1.
    EXPECT_EQ(PickDropFile({"dorinfo1.def", "DORINFOA.DEF"}, {5, 7}), 1);
}

// gtest builds a new fixture for each test, so every test starts with its own directory. Within a
// test, info and error are reused from call to call, so a check has to follow directly on the call
// it belongs to.
class DropFileOnDisk : public testing::Test {
protected:
    harness::TempDir dir;
    DropFileInfo info;
    std::string error;
};

TEST_F(DropFileOnDisk, DirectoryGivenFindsTheFileInAnyCase) {
    ASSERT_TRUE(harness::WriteFile(dir.File("door.sys"), MakeLines(kDoorSys, 31)));
    ASSERT_TRUE(harness::WriteFile(dir.File("DORINFO1.DEF"), MakeLines(kDorinfo, 13)));
    // The DORINFO file an hour older, so that the newest-file rule does not
    // depend on how far apart the two writes happened to land.
    struct stat st {};
    ASSERT_EQ(stat(dir.File("DORINFO1.DEF").c_str(), &st), 0);
    // utimensat takes the access time first and the modification time second. Both are set to the
    // same moment, 3600 seconds back with the nanoseconds dropped, though only the second one
    // matters to the choice of file.
    const timespec older[2] = {{st.st_mtim.tv_sec - 3600, 0}, {st.st_mtim.tv_sec - 3600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.File("DORINFO1.DEF").c_str(), older, 0), 0);
    ASSERT_TRUE(ReadDropFile(dir.Path().c_str(), info, error)) << error;
    EXPECT_EQ(info.format, DropFileFormat::doorSys);
    EXPECT_EQ(info.callerName, "Jane Doe");
}

// Where file names are case-sensitive, the path as given does not exist, so the reader has to find
// door32.sys by searching the directory.
TEST_F(DropFileOnDisk, FileGivenInTheWrongCase) {
    ASSERT_TRUE(harness::WriteFile(dir.File("door32.sys"), MakeLines(kDoor32, 11)));
    ASSERT_TRUE(ReadDropFile(dir.File("DOOR32.SYS").c_str(), info, error)) << error;
    EXPECT_EQ(info.format, DropFileFormat::door32);
    EXPECT_EQ(info.secondsLeft, 2700);
}

TEST_F(DropFileOnDisk, CrLfFileReadsAsLf) {
    ASSERT_TRUE(harness::WriteFile(dir.File("DORINFO2.DEF"), MakeLines(kDorinfo, 13, "\r\n")));
    ASSERT_TRUE(ReadDropFile(dir.File("DORINFO2.DEF").c_str(), info, error)) << error;
    // The name is joined from two lines, so a carriage return left on either of them would show up
    // here.
    EXPECT_EQ(info.callerName, "JOHN DOE");
    EXPECT_EQ(info.node, 2);
}

TEST_F(DropFileOnDisk, ErrorsNameThePath) {
    ASSERT_TRUE(harness::WriteFile(dir.File("DOOR.SYS"), MakeLines(kDoorSys, 5)));
    EXPECT_FALSE(ReadDropFile(dir.Path().c_str(), info, error));
    EXPECT_EQ(error, dir.File("DOOR.SYS") + " line 10 (caller's name) is missing: the file has 5 lines");
}

TEST_F(DropFileOnDisk, MissingFileOrEmptyDirectory) {
    EXPECT_FALSE(ReadDropFile(dir.File("DOOR.SYS").c_str(), info, error));
    // Only the start of the message and the path are fixed here; the text around them may change
    // without breaking the test.
    EXPECT_NE(error.find("Cannot find the drop file " + dir.File("DOOR.SYS")), std::string::npos) << error;
    EXPECT_FALSE(ReadDropFile(dir.Path().c_str(), info, error));
    EXPECT_EQ(error, "No drop file (DOOR32.SYS, DOOR.SYS or DORINFOn.DEF) in " + dir.Path());
    // An empty path must fail as well, but its message is left open.
    EXPECT_FALSE(ReadDropFile("", info, error));
}

// WWIV 5 writes seconds on DOOR32.SYS line 9. Only a DOOR32.SYS that names
// WWIV, beside a DOOR.SYS whose seconds (line 18) agree within a minute, is
// read as seconds; no other caller gets less than the minutes it says.
struct WwivTimeCase {
    const char* name;
    const char* bbs;   // DOOR32.SYS line 4
    const char* door32Line9;
    const char* doorSysLine18;   // nullptr: no DOOR.SYS beside it
    int32_t seconds;
};

// DropFileOnDisk already derives from testing::Test, so the parameter comes from
// WithParamInterface. TestWithParam would bring in a second Test base.
class WwivTime : public DropFileOnDisk, public testing::WithParamInterface<WwivTimeCase> {};

TEST_P(WwivTime, SecondsOnlyWhereBothFilesSaySo) {
    const WwivTimeCase& c = GetParam();
    // A copy, because kDoor32 is shared by the other tests.
    std::map<int, std::string> door32 = kDoor32;
    door32[4] = c.bbs;
    door32[9] = c.door32Line9;
    ASSERT_TRUE(harness::WriteFile(dir.File("door32.sys"), MakeLines(door32, 11, "\n")));
    if (c.doorSysLine18 != nullptr) {
        std::map<int, std::string> doorSys = kDoorSys;
        doorSys[1] = "COM1";
        doorSys[18] = c.doorSysLine18;
        doorSys[19] = "8";
        ASSERT_TRUE(harness::WriteFile(dir.File("door.sys"), MakeLines(doorSys, 52, "\n")));
    }
    // The path of the file is passed, not the directory. door.sys was written later, so a search
    // of the directory could pick it as the newest and leave DOOR32.SYS unread.
    ASSERT_TRUE(ReadDropFile(dir.File("door32.sys").c_str(), info, error)) << error;
    EXPECT_EQ(info.secondsLeft, c.seconds);
}

// 480 and 452 differ by 28, within a minute, so 480 is taken as seconds. 8 and 480 differ by 472,
// so 8 stays minutes and gives 8 * 60 = 480. If DOOR.SYS is absent, disagrees or stands beside
// another host's file, 480 stays minutes and gives 28800.
const WwivTimeCase kWwivTimeCases[] = {
    {"WwivSecondsAgree", "WWIV 5.7.2.1", "480", "480", 480},
    {"WwivSecondsAMomentApart", "WWIV 5.7.2.1", "480", "452", 480},
    {"WwivWithoutDoorSys", "WWIV 5.7.2.1", "480", nullptr, 480 * 60},
    {"WwivMinutesAsOthersWriteThem", "WWIV 5.7.2.1", "8", "480", 480},
    // One minute written as minutes: 1 and 60 agree within a minute; the
    // larger, 60 seconds, is the whole minute.
    {"WwivOneMinute", "WWIV 5.7.2.1", "1", "60", 60},
    {"WwivDoorSysDisagrees", "WWIV 5.7.2.1", "480", "7200", 480 * 60},
    {"OtherHostBesideADoorSys", "Mystic 1.12", "480", "480", 480 * 60},
};

// These names are already plain letters and digits, so they serve as test names unchanged; a new
// row must keep to that.
INSTANTIATE_TEST_SUITE_P(Hosts, WwivTime, testing::ValuesIn(kWwivTimeCases),
                         [](const auto& info) { return std::string(info.param.name); });

}   // namespace
}   // namespace kit
