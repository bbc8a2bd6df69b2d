// Read marks with the real door: callers on telnet sockets (DOOR32.SYS and
// DOOR.SYS), one at a time and on two nodes at once, ANSI and RIPscrip; a
// caller who hangs up; what a sysop finds in readers/ (a link, a directory,
// readers/ itself a link) and the host's log about it; long names.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "door/read_marks.h"
#include "tests/support/door_walks.h"
#include "tests/support/harness.h"

namespace {

namespace fs = std::filesystem;

std::string LogText(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// The upper limit, in milliseconds, for a wait on the door's text or its exit.
constexpr int kWaitMs = 5000;
// Node writes this number into the drop file and Call puts the socket there, so the two must
// agree.
constexpr int kSocketFd = 5;

// NewsLine: one headline on the first page, one on the second; the other
// sections one headline each (the harness's default bodies).
std::string NewsBody() {
    std::string body = "\r\nFIRST STORY\r\nIt happened today.\r\n";
    for (int k = 0; k < 30; ++k) body += "more of the story " + std::to_string(k) + "\r\n";
    body += "\r\nLATER STORY\r\nOn the second page.\r\n";
    return body;
}

class ReadMarksCalls : public ::testing::Test {
protected:
    void SetUp() override {
        // Only section 0 gets its own body. Its two headlines and one in each of the other four
        // sections make the 6 the tests start from.
        ASSERT_TRUE(harness::MakePacket(dir.File("today"), "DEC 21, 2026", {.bodies = {{0, NewsBody()}}}));
        ASSERT_TRUE(harness::WriteConfig(dir.Path(), {dir.File("today")}, {.readMarks = true}));
    }

    // A caller's node directory with its drop file.
    std::string Node(int node, int userRecord, const std::string& name, bool doorSys = false) {
        const std::string nodeDir = dir.File("node" + std::to_string(node));
        EXPECT_TRUE(harness::MakeDirectories(nodeDir));
        harness::DropInfo info;
        info.handle = kSocketFd;
        info.node = node;
        info.userRecord = userRecord;
        info.realName = name;
        info.alias = name;
        const std::string drop = nodeDir + (doorSys ? "/DOOR.SYS" : "/DOOR32.SYS");
        EXPECT_TRUE(doorSys ? harness::WriteDoorSys(drop, info) : harness::WriteDoor32Sys(drop, info));
        return drop;
    }
    // A DOOR32.SYS caller on the socket it names; a DOOR.SYS one (which
    // names a COM port) through a stdio door wrapper.
    std::unique_ptr<harness::Session> Call(const std::string& drop, bool rip = false, bool stdio = false) {
        harness::SessionOptions options;
        options.workingDirectory = dir.Path();
        if (stdio) options.environment.push_back({"KSTREAD_LINK", "stdio"});
        auto call = std::make_unique<harness::Session>(
            std::vector<std::string>{KSTREAD_BIN, drop},
            stdio ? harness::Link::Stdio() : harness::Link::SocketAtFd(kSocketFd), options);
        if (rip) call->AnswerQuery("\x1b[!", "RIPSCRIP015400");
        return call;
    }
    // Main menu, its line of what is new (row 19, empty when nothing is).
    std::string MainMenuLine(harness::Session& call) {
        EXPECT_TRUE(call.WaitForText("Exit to BBS", kWaitMs)) << call.Caller().Dump();
        call.Pump(50);
        return call.Caller().Text(19).empty()
                   ? ""
                   : call.Caller().Text(19).substr(call.Caller().Text(19).find_first_not_of(' '));
    }
    // From the main menu into section digit's first page.
    void OpenSection(harness::Session& call, char digit, const std::string& title) {
        ASSERT_TRUE(harness::OpenSection(call, digit - '0', title + " - 12/21/2026", kWaitMs));
        call.Pump(50);
    }
    // From the viewer back to the main menu.
    void BackToMainMenu(harness::Session& call) { ASSERT_TRUE(harness::BackToMainMenu(call, kWaitMs)); }
    void Leave(harness::Session& call) {
        call.SendCaller("X\r");
        EXPECT_EQ(call.WaitExit(kWaitMs), 0) << call.Caller().Dump();
    }
    // A DORINFO1.DEF caller (no user record number: 0 for every caller) on
    // standard I/O.
    std::string DorinfoNode(int node, const std::string& first, const std::string& last) {
        const std::string nodeDir = dir.File("node" + std::to_string(node));
        EXPECT_TRUE(harness::MakeDirectories(nodeDir));
        const std::string drop = nodeDir + "/DORINFO1.DEF";
        std::string text;
        for (const std::string& line :
             {std::string("Test BBS"), std::string("Sysop"), std::string("Person"), std::string("COM1"),
              std::string("38400 BAUD,N,8,1"), std::string("0"), first, last, std::string("Town"), std::string("1"),
              std::string("10"), std::string("60")}) {
            text += line + "\r\n";
        }
        EXPECT_TRUE(harness::WriteFile(drop, text));
        return drop;
    }
    // The lines the door wrote to the host's log about the read marks.
    static std::vector<std::string> MarksLog(const harness::Session& call) {
        std::vector<std::string> lines;
        std::size_t from = 0;
        const std::string& log = call.StderrBytes();
        for (std::size_t end; (end = log.find('\n', from)) != std::string::npos; from = end + 1) {
            const std::string line = log.substr(from, end - from);
            if (line.find("read marks") != std::string::npos) lines.push_back(line);
        }
        return lines;
    }
    // One call through the stdio wrapper: NewsLine read, then back out.
    std::string ReadNewsLine(const std::string& drop, std::vector<std::string>& log) {
        auto call = Call(drop, false, true);
        const std::string line = MainMenuLine(*call);
        OpenSection(*call, '1', "NewsLine");
        BackToMainMenu(*call);
        Leave(*call);
        log = MarksLog(*call);
        return line;
    }
    std::vector<std::string> Records() {
        std::vector<std::string> names;
        if (!fs::exists(dir.File("readers"))) return names;
        for (const auto& entry : fs::directory_iterator(dir.File("readers"))) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    harness::TempDir dir;
};

TEST_F(ReadMarksCalls, TwoCallersOnTheSamePacket) {
    const std::string alice = Node(1, 11, "Alice Reader");
    const std::string bob = Node(2, 12, "Bob Reader");
    {
        auto call = Call(alice);
        EXPECT_EQ(MainMenuLine(*call), "6 new headlines in 5 sections");
        OpenSection(*call, '1', "NewsLine");
        EXPECT_EQ(call->Caller().Text(3), "NEW FIRST STORY") << call->Caller().Dump();
        EXPECT_EQ(call->Caller().Attribute(3, 1), 0x0A);
        BackToMainMenu(*call);
        EXPECT_EQ(MainMenuLine(*call), "5 new headlines in 5 sections");
        Leave(*call);
    }
    {
        // Alice calls again: that page is read, the second is still new.
        auto call = Call(alice);
        EXPECT_EQ(MainMenuLine(*call), "5 new headlines in 5 sections");
        ASSERT_TRUE(harness::OpenSectionMenu(*call, kWaitMs));
        call->Pump(50);
        EXPECT_NE(call->Caller().FindRow("1 - NewsLine     1 new"), 0) << call->Caller().Dump();
        EXPECT_NE(call->Caller().FindRow("3 - SportsLine   1 new"), 0) << call->Caller().Dump();
        call->SendCaller("1\r");
        ASSERT_TRUE(call->WaitForText("NewsLine - 12/21/2026", kWaitMs));
        call->Pump(50);
        EXPECT_EQ(call->Caller().Text(3), "    FIRST STORY") << call->Caller().Dump();
        call->SendCaller("\t");   // to the headline still new, on the second page
        ASSERT_TRUE(call->WaitForText("NEW LATER STORY", kWaitMs)) << call->Caller().Dump();
        BackToMainMenu(*call);
        EXPECT_EQ(MainMenuLine(*call), "4 new headlines in 4 sections");
        Leave(*call);
    }
    {
        // Bob has read nothing.
        auto call = Call(bob);
        EXPECT_EQ(MainMenuLine(*call), "6 new headlines in 5 sections");
        OpenSection(*call, '1', "NewsLine");
        EXPECT_EQ(call->Caller().Text(3), "NEW FIRST STORY") << call->Caller().Dump();
        BackToMainMenu(*call);
        Leave(*call);
    }
    const std::vector<std::string> records = Records();
    ASSERT_EQ(records.size(), 2u);
    for (const std::string& name : records) {
        struct stat st {};
        ASSERT_EQ(::stat((dir.File("readers") + "/" + name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0137, 0u) << std::oct << st.st_mode;   // 0600 or 0640
        EXPECT_LE(st.st_size, 200) << name;
    }
}

// The two nodes have the same user record and name, so they share one record file while each door
// holds its own marks in memory.
TEST_F(ReadMarksCalls, TheSameCallerOnTwoNodesAtOnce) {
    const std::string first = Node(1, 21, "Carol");
    const std::string second = Node(2, 21, "Carol");
    auto one = Call(first);
    auto two = Call(second);
    EXPECT_EQ(MainMenuLine(*one), "6 new headlines in 5 sections");
    EXPECT_EQ(MainMenuLine(*two), "6 new headlines in 5 sections");
    OpenSection(*one, '1', "NewsLine");
    OpenSection(*two, '3', "SportsLine");
    BackToMainMenu(*one);
    // Only this node's page is taken off; the SportsLine page open on the other node is not in
    // this count.
    EXPECT_EQ(MainMenuLine(*one), "5 new headlines in 5 sections");
    Leave(*one);
    // The second node, still in SportsLine, writes its marks over the
    // first's merged with them: from then on it knows NewsLine is read.
    BackToMainMenu(*two);
    // Of the 6, FIRST STORY came from the other node and the SportsLine headline from this one.
    // LATER STORY still counts for NewsLine, hence 4 sections.
    EXPECT_EQ(MainMenuLine(*two), "4 new headlines in 4 sections");
    OpenSection(*two, '2', "MoneyLine");
    BackToMainMenu(*two);
    Leave(*two);

    ASSERT_EQ(Records().size(), 1u);
    auto again = Call(first);
    // MoneyLine is read too by now, which leaves LATER STORY and the two sections nobody opened.
    EXPECT_EQ(MainMenuLine(*again), "3 new headlines in 3 sections");
    Leave(*again);
}

TEST_F(ReadMarksCalls, RipFace) {
    auto call = Call(Node(1, 31, "Dave"), true);
    ASSERT_TRUE(call->WaitFor([&] { return call->CallerBytes().find("!|#|#|#") != std::string::npos; }, kWaitMs));
    call->Pump(50);
    EXPECT_NE(call->CallerBytes().find("!|c00|Y00000100|@0C9B6 new headlines in 5 sections\r\n!|#|#|#\r\n"),
              std::string::npos)
        << call->CallerBytes();
    std::size_t seen = call->CallerBytes().size();
    call->SendCaller("R\r");
    ASSERT_TRUE(call->WaitFor(
        [&] { return call->CallerBytes().find("<>WeatherLine 1<>5^M", seen) != std::string::npos; }, kWaitMs))
        << call->CallerBytes().substr(seen);
    EXPECT_NE(call->CallerBytes().find("<>NewsLine 2<>1^M", seen), std::string::npos);
    seen = call->CallerBytes().size();
    call->SendCaller("1\r");
    ASSERT_TRUE(
        call->WaitFor([&] { return call->CallerBytes().find("FIRST STORY", seen) != std::string::npos; }, kWaitMs));
    EXPECT_NE(call->CallerBytes().find("<>Next New<>^I", seen), std::string::npos);
    EXPECT_NE(call->CallerBytes().find("NEW \x1b[33mFIRST STORY", seen), std::string::npos)
        << call->CallerBytes().substr(seen);
    seen = call->CallerBytes().size();
    call->SendCaller("\t");
    ASSERT_TRUE(
        call->WaitFor([&] { return call->CallerBytes().find("LATER STORY", seen) != std::string::npos; }, kWaitMs));
    call->SendCaller("XX");
    seen = call->CallerBytes().size();
    ASSERT_TRUE(
        call->WaitFor([&] { return call->CallerBytes().find("Main Menu", seen) != std::string::npos; }, kWaitMs));
    call->Pump(100);
    EXPECT_NE(call->CallerBytes().find("@0C9B4 new headlines in 4 sections", seen), std::string::npos);
    call->SendCaller("X\r");
    EXPECT_EQ(call->WaitExit(kWaitMs), 0);
}

// The name is the BBS's to say; it never becomes a path or reaches a file.
TEST_F(ReadMarksCalls, ANameWithPathCharactersAndControlBytes) {
    const std::string name = "../../etc/x/\x01\x1b[2J..\\evil";
    // First DOOR32.SYS on a socket, then DOOR.SYS through stdio, with the same user record and
    // name; the second call starts at 5 only if both lead to one record.
    for (const bool doorSys : {false, true}) {
        const std::string drop = Node(doorSys ? 2 : 1, 41, name, doorSys);
        auto call = Call(drop, false, doorSys);
        // The second call, through the other format, is the same caller.
        EXPECT_EQ(MainMenuLine(*call), doorSys ? "5 new headlines in 5 sections" : "6 new headlines in 5 sections");
        OpenSection(*call, '1', "NewsLine");
        BackToMainMenu(*call);
        Leave(*call);
    }
    // Both formats name the same caller: one record, a hash for a name.
    const std::vector<std::string> records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], marks::RecordFileName({.local = false, .userRecord = 41, .name = name}));
    EXPECT_FALSE(fs::exists(dir.File("etc")));
    // Joined to the readers folder as it stands, the name would climb two levels, to etc/x beside
    // the door directory.
    EXPECT_FALSE(fs::exists(dir.Path() + "/../etc/x"));
    for (const auto& entry : fs::recursive_directory_iterator(dir.Path())) {
        const std::string path = entry.path().string();
        EXPECT_EQ(path.find("evil"), std::string::npos) << path;
    }
}

// A caller who hangs up in the middle of a section: what was on the screen
// counts as seen on the next call.
TEST_F(ReadMarksCalls, AHangUpLosesNothing) {
    const std::string drop = Node(1, 61, "Frank");
    {
        auto call = Call(drop);
        EXPECT_EQ(MainMenuLine(*call), "6 new headlines in 5 sections");
        OpenSection(*call, '1', "NewsLine");
        call->SendCaller("\t");
        ASSERT_TRUE(call->WaitForText("NEW LATER STORY", kWaitMs)) << call->Caller().Dump();
        call->CloseCaller();
        EXPECT_EQ(call->WaitExit(kWaitMs), 2);
    }
    auto again = Call(drop);
    EXPECT_EQ(MainMenuLine(*again), "4 new headlines in 4 sections");
    Leave(*again);
}

// What a sysop may find at a caller's record name. A link (here to a file
// of the sysop's) is replaced by the caller's record at the first write,
// the file it named untouched, with one line on the host's log; from the
// next call on the marks are kept and nothing is said. A directory cannot
// be replaced: one line a call tells what to remove, the call goes on;
// once the sysop has removed it, the marks are kept.
TEST_F(ReadMarksCalls, WhatStandsAtACallersRecord) {
    struct EntryCase {
        const char* what;
        bool link;
        const char* told;
    };
    for (const EntryCase c : {EntryCase{"a link", true, "was a link; replaced by the caller's record"},
                              EntryCase{"a directory", false, "cannot be kept: the directory readers/"}}) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir.File("readers"));
        ASSERT_TRUE(harness::MakeDirectories(dir.File("readers")));
        ASSERT_TRUE(harness::WriteFile(dir.File("sysops-notes"), "keep me"));
        const std::string name = "Grace Caller";
        const std::string drop = Node(1, 71, name, true);
        const std::string record = dir.File("readers/" + marks::RecordFileName({false, 71, name}));
        if (c.link) {
            ASSERT_EQ(::symlink(dir.File("sysops-notes").c_str(), record.c_str()), 0);
        } else {
            ASSERT_TRUE(harness::MakeDirectories(record));
        }
        std::vector<std::string> log;
        EXPECT_EQ(ReadNewsLine(drop, log), "6 new headlines in 5 sections");
        ASSERT_EQ(log.size(), 1u) << LogText(log);
        EXPECT_NE(log[0].find(c.told), std::string::npos) << log[0];
        EXPECT_EQ(harness::ReadFile(dir.File("sysops-notes")), "keep me");

        if (c.link) {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(record)));
            EXPECT_EQ(ReadNewsLine(drop, log), "5 new headlines in 5 sections");
            EXPECT_TRUE(log.empty()) << LogText(log);
        } else {
            EXPECT_NE(log[0].find("; remove it"), std::string::npos) << log[0];
            EXPECT_EQ(ReadNewsLine(drop, log), "6 new headlines in 5 sections");
            EXPECT_EQ(log.size(), 1u) << LogText(log);
            fs::remove_all(record);   // as the line says
            EXPECT_EQ(ReadNewsLine(drop, log), "6 new headlines in 5 sections");
            EXPECT_EQ(ReadNewsLine(drop, log), "5 new headlines in 5 sections");
            EXPECT_TRUE(log.empty()) << LogText(log);
        }
    }
}

// readers/ a link to a directory elsewhere (another user's, say): the door
// writes nothing there; the marks are off for the call, with one line.
TEST_F(ReadMarksCalls, ReadersALinkToADirectoryElsewhere) {
    ASSERT_TRUE(harness::MakeDirectories(dir.File("elsewhere")));
    ASSERT_EQ(::symlink(dir.File("elsewhere").c_str(), dir.File("readers").c_str()), 0);
    std::vector<std::string> log;
    EXPECT_EQ(ReadNewsLine(Node(1, 81, "Heidi", true), log), "");
    ASSERT_EQ(log.size(), 1u) << LogText(log);
    EXPECT_NE(log[0].find("read marks are off for this call: readers is a link"), std::string::npos) << log[0];
    EXPECT_TRUE(fs::is_empty(dir.File("elsewhere")));
    EXPECT_TRUE(fs::is_symlink(dir.File("readers")));
}

// DORINFO callers all have user record 0: two whose names are alike in
// their first 63 bytes are two callers. One who read under the door that
// cut names keeps those marks.
TEST_F(ReadMarksCalls, LongNamesAlikeInTheirFirst63Bytes) {
    const std::string first = "Bartholomew-Maximilian";                      // 22 bytes
    const std::string last = "Featherstonehaugh-Cholmondeley-Worthington";   // 42 bytes: 65 in all
    const std::string elder = DorinfoNode(1, first, last + "-Elder");
    const std::string younger = DorinfoNode(2, first, last + "-Younger");
    std::vector<std::string> log;
    EXPECT_EQ(ReadNewsLine(elder, log), "6 new headlines in 5 sections");
    EXPECT_EQ(ReadNewsLine(younger, log), "6 new headlines in 5 sections");
    EXPECT_EQ(ReadNewsLine(elder, log), "5 new headlines in 5 sections");
    EXPECT_EQ(Records(),
              (std::vector<std::string>{std::min(marks::RecordFileName({false, 0, first + " " + last + "-Elder"}),
                                                 marks::RecordFileName({false, 0, first + " " + last + "-Younger"})),
                                        std::max(marks::RecordFileName({false, 0, first + " " + last + "-Elder"}),
                                                 marks::RecordFileName({false, 0, first + " " + last + "-Younger"}))}));

    // A third, whose record the door wrote while it cut the name at 63
    // bytes (NewsLine's first page read).
    fs::remove_all(dir.File("readers"));
    ASSERT_TRUE(harness::MakeDirectories(dir.File("readers")));
    const std::string third = first + " " + last + "-Third";
    marks::Record old;
    marks::DayMarks& day = old.AddDay("12/21/2026");
    day.opened = true;
    day.sections = 0x01;
    day.AddSeen(marks::HeadlineHash("NewsLine", "FIRST STORY"));
    const std::string oldName = marks::RecordFileName({false, 0, third.substr(0, 63)});
    ASSERT_TRUE(harness::WriteFile(dir.File("readers/" + oldName), marks::EncodeRecord(old)));
    EXPECT_EQ(ReadNewsLine(DorinfoNode(3, first, last + "-Third"), log), "5 new headlines in 5 sections");
    EXPECT_TRUE(log.empty()) << LogText(log);
    EXPECT_EQ(Records().size(), 2u);   // the old one stays, for whoever else it was
    EXPECT_TRUE(harness::FileExists(dir.File("readers/" + marks::RecordFileName({false, 0, third}))));
}

TEST_F(ReadMarksCalls, LocalIsTheSysopsOwnReader) {
    harness::SessionOptions options;
    options.workingDirectory = dir.Path();
    harness::Session door({KSTREAD_BIN, "LOCAL"}, harness::Link::Pty(), options);
    ASSERT_TRUE(door.WaitForText("6 new headlines in 5 sections", kWaitMs)) << door.Console().Dump();
    door.SendConsole("X\r");
    EXPECT_EQ(door.WaitExit(kWaitMs), 0);
    // Nothing read, nothing written.
    EXPECT_TRUE(Records().empty());

    harness::Session again({KSTREAD_BIN, "local"}, harness::Link::Pty(), options);
    ASSERT_TRUE(again.WaitForText("Exit to BBS", kWaitMs)) << again.Console().Dump();
    ASSERT_TRUE(harness::OpenSection(again, 1, "NEW FIRST STORY", kWaitMs));
    again.SendConsole("X");
    ASSERT_TRUE(again.WaitForText("Select Article", kWaitMs));
    again.SendConsole("X");
    ASSERT_TRUE(again.WaitForText("5 new headlines in 5 sections", kWaitMs)) << again.Console().Dump();
    again.SendConsole("X\r");
    EXPECT_EQ(again.WaitExit(kWaitMs), 0);
    EXPECT_EQ(Records(), std::vector<std::string>{marks::RecordFileName({.local = true, .userRecord = 0, .name = ""})});
}

TEST_F(ReadMarksCalls, SwitchOffWritesNothingAndSaysNothing) {
    // This replaces the configuration SetUp wrote, leaving the read marks option out; the packet
    // stays as it was.
    ASSERT_TRUE(harness::WriteConfig(dir.Path(), {dir.File("today")}));
    auto call = Call(Node(1, 51, "Erin"));
    EXPECT_EQ(MainMenuLine(*call), "");
    OpenSection(*call, '1', "NewsLine");
    EXPECT_EQ(call->Caller().Text(3), "    FIRST STORY");
    // The search minds case: the title NewsLine does not match, while a summary such as 6 new
    // headlines would.
    EXPECT_EQ(call->CallerBytes().find("new"), std::string::npos);
    BackToMainMenu(*call);
    Leave(*call);
    EXPECT_FALSE(fs::exists(dir.File("readers")));
}

}   // namespace
