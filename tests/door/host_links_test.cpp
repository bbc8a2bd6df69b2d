// kstread as today's Unix BBS hosts run it: each host's drop file, written
// as that host writes it, with the caller on the pty, pipe or socket that
// host hands over. Then the sessions that must never get stuck: a caller
// who stops reading, a console nobody drains, a flood, a terminal gone.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/harness.h"

namespace {

constexpr int kWaitMs = 5000;
constexpr int kSocketFd = 5;

using harness::kSanitized;
// A door that spins burns a whole core; one that ends burns a few
// milliseconds (more under the sanitizers, whose exit checks the heap).
constexpr long kNoSpinCpuMs = kSanitized ? 150 : 20;
// A door that reads a flood into memory grows by the flood's size (32 MB
// here); a bounded one by a few pages (more under the sanitizers' shadow).
constexpr long kFlatMemoryKb = kSanitized ? 16384 : 4096;
// The X after a flood: only the few kilobytes the door holds come before
// it (milliseconds), where 32 MB read key by key would take far longer;
// the rest is room for a loaded machine and the sanitizers' exit.
constexpr int kXAfterFloodMs = kSanitized ? 10000 : 5000;

enum class Drop { door32, doorSys, dorinfo };
// hostPty: a pty the host made for the door (the door leads its session)
// with the caller's socket handed over beside it, as Magicka does.
enum class Where { pty, socket, socketWithConsole, stdio, hostPty };

std::string DorinfoText(const std::string& port, long baud) {
    const std::string lines[] = {"Test BBS", "Sy",   "Sop",    port,        std::to_string(baud) + " BAUD,N,8,1",
                                 "0",        "TEST", "CALLER", "Testville", "1",
                                 "10",       "60",   "-1"};
    std::string text;
    for (const auto& line : lines) text += line + "\r\n";
    return text;
}

struct HostRow {
    const char* name;
    Drop drop;
    int commType;   // DOOR32.SYS line 1
    int handle;     // DOOR32.SYS line 2
    long baud;      // 0: the file says local (COM0:, DORINFO 0)
    Where where;
    const char* link;                       // KSTREAD_LINK, or nullptr
    bool directoryGiven;                    // the host names the node directory, not the file
    const char* bbsName = "Test BBS 1.0";   // DOOR32.SYS line 4
    const char* fileName = nullptr;         // the drop file's name, when the host writes its own case
};

// What each BBS host writes and where it puts the caller.
const HostRow kHosts[] = {
    {"SynchronetSocket", Drop::door32, 2, kSocketFd, 38400, Where::socket, nullptr, false, "Synchronet 3.22a"},
    {"SynchronetSocketBesideAConsole", Drop::door32, 2, kSocketFd, 38400, Where::socketWithConsole, nullptr, false,
     "Synchronet 3.22a"},
    {"SynchronetSshRaw", Drop::door32, 2, kSocketFd, 38400, Where::socket, "raw", false, "Synchronet 3.22a"},
    {"SynchronetStandardDoor32", Drop::door32, 0, -1, 0, Where::pty, nullptr, false, "Synchronet 3.22a"},
    {"EnigmaDoor32LowerCase", Drop::door32, 2, -1, 38400, Where::pty, nullptr, false, "ENiGMA 0.0.14", "door32.sys"},
    // A telnet socket of a host that names itself otherwise.
    {"OtherHostTelnetSocket", Drop::door32, 2, kSocketFd, 38400, Where::socket, nullptr, false},
    {"SynchronetStandardDoorSys", Drop::doorSys, 0, 0, 38400, Where::pty, nullptr, false},
    {"EnigmaOldDoor32", Drop::door32, 2, -1, 38400, Where::pty, nullptr, false},
    {"EnigmaOldDoorSys", Drop::doorSys, 0, 0, 38400, Where::pty, nullptr, false},
    {"EnigmaOldDorinfo", Drop::dorinfo, 0, 0, 38400, Where::pty, nullptr, false},
    {"EnigmaNewDoor32", Drop::door32, 0, 0, 0, Where::pty, nullptr, false},
    {"EnigmaNewDoorSys", Drop::doorSys, 0, 0, 0, Where::pty, nullptr, false},
    {"EnigmaNewDorinfo", Drop::dorinfo, 0, 0, 0, Where::pty, nullptr, false},
    {"EnigmaSerial", Drop::door32, 1, 0, 38400, Where::pty, nullptr, false},
    {"MysticNodeDirectory", Drop::door32, 2, -1, 38400, Where::stdio, nullptr, true},
    {"MagickaWrapperSocket", Drop::door32, 2, kSocketFd, 38400, Where::socket, nullptr, false},
    {"MagickaStdioPty", Drop::door32, 2, kSocketFd, 38400, Where::hostPty, nullptr, false, "Magicka BBS v0.9",
     "door32.sys"},
    {"WwivSocketTypeZero", Drop::door32, 0, kSocketFd, 38400, Where::socket, nullptr, false, "WWIV 5.7.2.1",
     "door32.sys"},
    {"WwivStdioPty", Drop::door32, 0, kSocketFd, 38400, Where::pty, nullptr, false, "WWIV 5.7.2.1", "door32.sys"},
    {"TalismanWrapperStdio", Drop::door32, 0, 0, 0, Where::stdio, "stdio", false},
};

class HostBase : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(harness::MakePacket(dir.File("today"), "DEC 21, 2026"));
        ASSERT_TRUE(harness::WriteConfig(dir.Path(), {dir.File("today")}));
        ASSERT_EQ(mkdir(dir.File("node1").c_str(), 0700), 0);
    }
    std::string WriteDrop(const HostRow& row) {
        harness::DropInfo info;
        info.commType = row.commType;
        info.handle = row.handle;
        info.baud = row.baud;
        info.comPort = 1;
        info.bbsName = row.bbsName;
        std::string path;
        switch (row.drop) {
            case Drop::door32:
                path = dir.File(std::string("node1/") + (row.fileName != nullptr ? row.fileName : "DOOR32.SYS"));
                EXPECT_TRUE(harness::WriteDoor32Sys(path, info));
                break;
            case Drop::doorSys:
                path = dir.File("node1/DOOR.SYS");
                EXPECT_TRUE(harness::WriteDoorSys(path, info));
                break;
            case Drop::dorinfo:
                path = dir.File("node1/DORINFO1.DEF");
                EXPECT_TRUE(harness::WriteFile(path, DorinfoText(row.baud == 0 ? "0" : "COM1", row.baud)));
                break;
        }
        return row.directoryGiven ? dir.File("node1") : path;
    }
    harness::Link LinkOf(Where where) {
        switch (where) {
            case Where::pty:
                return harness::Link::Pty();
            case Where::socket:
                return harness::Link::SocketAtFd(kSocketFd, false);
            case Where::socketWithConsole:
                return harness::Link::SocketAtFd(kSocketFd, true);
            case Where::stdio:
                return harness::Link::Stdio();
            case Where::hostPty:
                return harness::Link::SocketAtFd(kSocketFd, true);
        }
        return harness::Link::Pty();
    }
    harness::SessionOptions Options(const HostRow& row) {
        harness::SessionOptions options = Here();
        // A shell that leaves a mark: the caller must never start it.
        const std::string shell = dir.File("shell.sh");
        harness::WriteFile(shell, "#!/bin/sh\ntouch '" + dir.File("shell-ran") + "'\n");
        chmod(shell.c_str(), 0755);
        options.environment = {{"SHELL", shell}};
        if (row.link != nullptr) {
            options.environment.push_back({"KSTREAD_LINK", row.link});
        }
        options.sysopShell = row.where != Where::hostPty;
        return options;
    }
    // DOOR.SYS as a stdio host writes it, with this many seconds left.
    bool WriteDoorSysWithSeconds(int seconds) {
        harness::DropInfo info;
        info.comPort = 1;
        if (!harness::WriteDoorSys(dir.File("DOOR.SYS"), info)) return false;
        std::string text = harness::ReadFile(dir.File("DOOR.SYS"));
        std::size_t at = 0;
        for (int line = 1; line < 18; ++line) at = text.find("\r\n", at) + 2;   // line 18: seconds left
        text.replace(at, text.find("\r\n", at) - at, std::to_string(seconds));
        return harness::WriteFile(dir.File("DOOR.SYS"), text);
    }
    // A session run in the test's directory.
    harness::SessionOptions Here() const {
        harness::SessionOptions options;
        options.workingDirectory = dir.Path();
        return options;
    }
    // DOOR32.SYS in the test's directory for a caller on the socket at
    // kSocketFd, and the door's command line and link for it.
    bool WriteSocketDoor32(harness::DropInfo info = {}) {
        info.handle = kSocketFd;
        return harness::WriteDoor32Sys(dir.File("DOOR32.SYS"), info);
    }
    std::vector<std::string> Door32Call() const { return {KSTREAD_BIN, dir.File("DOOR32.SYS")}; }
    static harness::Link Socket(bool besideAConsole) { return harness::Link::SocketAtFd(kSocketFd, besideAConsole); }
    // The main menu has reached the caller.
    static ::testing::AssertionResult AtTheMenu(harness::Session& call) {
        if (call.WaitForCallerText("Exit to BBS", kWaitMs)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << call.Caller().Dump();
    }
    // X on the main menu: the session ends cleanly.
    static void Leave(harness::Session& call) {
        call.SendCaller("x\r");
        EXPECT_EQ(call.WaitExit(kWaitMs), 0);
    }
    // What the caller's side got, whichever descriptor that is.
    static const std::string& CallerSide(harness::Session& call) {
        return call.HasCaller() ? call.CallerBytes() : call.ConsoleBytes();
    }

    harness::TempDir dir;
};

class HostTest : public HostBase, public ::testing::WithParamInterface<HostRow> {};

TEST_P(HostTest, TheCallersSessionAndNoSysopKeys) {
    const HostRow& row = GetParam();
    const std::string drop = WriteDrop(row);
    harness::Session call({KSTREAD_BIN, drop}, LinkOf(row.where), Options(row));
    const bool onThePty = row.where == Where::hostPty;
    auto side = [&]() -> const std::string& { return onThePty ? call.ConsoleBytes() : CallerSide(call); };
    auto sent = [&](std::string_view bytes) { return side().find(bytes) != std::string::npos; };
    auto send = [&](std::string_view bytes) { return onThePty ? call.SendConsole(bytes) : call.Send(bytes); };
    ASSERT_TRUE(call.WaitFor([&] { return sent("Download Packet"); }, kWaitMs)) << CallerSide(call);
    // The RIP probe goes to a caller only; a local session never sends it.
    EXPECT_TRUE(sent(std::string(harness::kProbeDelayLine) + std::string(harness::kProbeQueries)));
    // The caller's screens (CP437, or UTF-8 where the probe found it), not
    // the sysop's ncurses console with its status line of sysop keys.
    EXPECT_FALSE(sent("\x1b[?1049h"));
    EXPECT_FALSE(sent("Alt:"));
    EXPECT_TRUE(sent("\xda") || sent("\xc9") || sent("\xe2\x95\x94") || sent("\xe2\x94\x8c")) << "a box";

    // Esc j is Alt-J on a console: from the caller it runs nothing.
    send("\x1bj");
    call.Pump(1000);
    send("x\r");
    EXPECT_EQ(call.WaitExit(kWaitMs), 0) << side();
    EXPECT_NE(access(dir.File("shell-ran").c_str(), F_OK), 0) << "the caller started the sysop's shell";
}

INSTANTIATE_TEST_SUITE_P(Hosts, HostTest, ::testing::ValuesIn(kHosts),
                         [](const auto& info) { return std::string(info.param.name); });

// --help and --version answer on standard output and exit 0, before any
// configuration is looked for.
TEST_F(HostBase, HelpAndVersion) {
    for (const char* option : {"--help", "-h"}) {
        harness::Session run({KSTREAD_BIN, option}, harness::Link::Stdio(), Here());
        EXPECT_EQ(run.WaitExit(kWaitMs), 0) << option;
        EXPECT_NE(run.CallerBytes().find("Usage: kstread <drop file path>"), std::string::npos) << run.CallerBytes();
        EXPECT_EQ(run.StderrBytes(), "") << option;
    }
    harness::TempDir empty;
    harness::SessionOptions elsewhere;
    elsewhere.workingDirectory = empty.Path();
    harness::Session run({KSTREAD_BIN, "--version"}, harness::Link::Stdio(), elsewhere);
    EXPECT_EQ(run.WaitExit(kWaitMs), 0);
    EXPECT_EQ(run.CallerBytes(), std::string("kstread (Kestrel News Reader) ") + KESTREL_VERSION + "\n");
}

// KSTREAD_CONSOLE=off: no console even on a terminal nobody calls from; a
// LOCAL session, which would have nobody at all, says why it cannot run.
TEST_F(HostBase, ConsoleOffKeepsTheTerminalUntouched) {
    ASSERT_TRUE(WriteSocketDoor32());
    harness::SessionOptions options = Here();
    options.environment = {{"KSTREAD_CONSOLE", "off"}};
    harness::Session call(Door32Call(), Socket(true), options);
    ASSERT_TRUE(AtTheMenu(call));
    Leave(call);
    EXPECT_EQ(call.ConsoleBytes(), "");

    harness::Session local({KSTREAD_BIN, "LOCAL"}, harness::Link::Pty(), options);
    EXPECT_EQ(local.WaitExit(kWaitMs), 1);
    EXPECT_NE(local.ConsoleBytes().find("KSTREAD_CONSOLE=off turns it off"), std::string::npos) << local.ConsoleBytes();
}

// The door's own endings are said: one line to the caller, one to the
// host's log; and a socket door whose socket never came says why.
TEST_F(HostBase, TimeUpIsSaidToTheCallerAndTheLog) {
    ASSERT_TRUE(WriteDoorSysWithSeconds(2));
    harness::Session call({KSTREAD_BIN, dir.File("DOOR.SYS")}, harness::Link::Stdio(), Here());
    EXPECT_EQ(call.WaitExit(kWaitMs), 3);
    EXPECT_NE(call.CallerBytes().find("Your time is up."), std::string::npos);
    EXPECT_NE(call.StderrBytes().find("time is up (errorlevel 3)"), std::string::npos) << call.StderrBytes();
}

// 0 minutes left is less than a minute, never "no limit": warned at once,
// over the first screen.
TEST_F(HostBase, ZeroMinutesLeftIsUnderAMinute) {
    harness::DropInfo info;
    info.minutesLeft = 0;
    ASSERT_TRUE(WriteSocketDoor32(info));
    harness::Session call(Door32Call(), Socket(false), Here());
    EXPECT_TRUE(call.WaitForCallerText("less than a minute is left", kWaitMs)) << call.Caller().Dump();
    // Over the first screen, not under it: the terminal probe's waits are no
    // key wait of the door's.
    EXPECT_GT(call.CallerBytes().find("less than a minute is left"), call.CallerBytes().find("Exit to BBS"));
    Leave(call);
}

// A path longer than the door reads is never cut to some other file's: the
// door says so and reads nothing.
TEST_F(HostBase, ADropFilePathCutAt59SaysSo) {
    const std::string longDirectory = dir.File(std::string(60, 'n'));
    ASSERT_EQ(mkdir(longDirectory.c_str(), 0700), 0);
    harness::DropInfo info;
    info.handle = -1;
    ASSERT_TRUE(harness::WriteDoor32Sys(longDirectory + "/DOOR32.SYS", info));
    harness::Session call({KSTREAD_BIN, longDirectory + "/DOOR32.SYS"}, harness::Link::Stdio(), Here());
    EXPECT_EQ(call.WaitExit(kWaitMs), 1);
    EXPECT_NE(call.StderrBytes().find("is cut at 59"), std::string::npos) << call.StderrBytes();
    EXPECT_EQ(call.CallerBytes().find("RIP"), std::string::npos);
}

TEST_F(HostBase, SocketNotHandedOverIsSaidInTheLog) {
    harness::DropInfo info;
    info.handle = 9;
    ASSERT_TRUE(harness::WriteDoor32Sys(dir.File("DOOR32.SYS"), info));
    harness::Session call({KSTREAD_BIN, dir.File("DOOR32.SYS")}, harness::Link::Stdio(), Here());
    EXPECT_EQ(call.WaitExit(kWaitMs), 1);
    EXPECT_NE(call.StderrBytes().find("the BBS must hand the socket over"), std::string::npos) << call.StderrBytes();
    EXPECT_EQ(call.CallerBytes().find("RIP"), std::string::npos);
}

// The sysop's copy keeps the caller's rows: menus that reach the caller's
// last row do not push the title up the console. The status rows cover the
// last two rows of a 25-row terminal and go under the picture on a taller one.
class ConsoleCopyTest : public HostBase, public ::testing::WithParamInterface<int> {};

TEST_P(ConsoleCopyTest, NeverDrifts) {
    const int consoleRows = GetParam();
    const int shown = consoleRows > 25 ? 24 : 23;
    ASSERT_TRUE(WriteSocketDoor32());
    harness::SessionOptions options = Here();
    options.consoleRows = consoleRows;
    harness::Session call(Door32Call(), Socket(true), options);
    ASSERT_TRUE(AtTheMenu(call));
    auto same = [&] {
        for (int row = 1; row <= shown; ++row) {
            if (call.Console().Text(row) != call.Caller().Text(row)) return false;
        }
        return call.Console().Text(consoleRows).find("Alt: [C]hat") != std::string::npos;
    };
    // Redraw, Read Articles, back, and again.
    for (const char* keys : {"\x12", "\r", "x", "\x12", "\r", "x"}) {
        call.SendCaller(keys);
        call.Pump(400);
        EXPECT_TRUE(call.WaitFor(same, 2000)) << keys << "\n" << call.Caller().Dump() << call.Console().Dump();
    }
    Leave(call);
}

INSTANTIATE_TEST_SUITE_P(Rows, ConsoleCopyTest, ::testing::Values(25, 27),
                         [](const auto& info) { return "Console" + std::to_string(info.param) + "Rows"; });

// A caller flagged ASCII gets the ANSI caller's screens, cursor moves and
// all: the door has one face besides RIP.
TEST_F(HostBase, AnAsciiCallerGetsTheAnsiScreens) {
    std::string screens[2];
    for (int emulation : {0, 1}) {
        harness::DropInfo info;
        info.emulation = emulation;
        ASSERT_TRUE(WriteSocketDoor32(info));
        harness::Session call(Door32Call(), Socket(false), Here());
        ASSERT_TRUE(AtTheMenu(call));
        call.Pump(300);
        for (int row = 1; row <= 24; ++row) screens[emulation] += call.Caller().Text(row) + "\n";
        Leave(call);
    }
    EXPECT_EQ(screens[0], screens[1]);
}

// --- Never stuck ---------------------------------------------------------

class StuckTest : public HostBase {
public:
    // Many redraws: far more output than a socket buffer holds.
    static void AskForScreens(harness::Session& call, int count) { call.SendCaller(std::string(count, '\x12')); }
    // Waits for the end without reading anything of the caller's.
    static int ExitWithin(harness::Session& call, int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (call.Running()) {
            if (std::chrono::steady_clock::now() > end) return harness::kTimedOut;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return call.WaitExit(0);
    }
};

struct StuckCase {
    const char* name;
    int secondsLeft;   // DOOR.SYS line 18
    int signal;        // 0: none
    int errorlevel;
};

class StalledCallerTest : public StuckTest, public ::testing::WithParamInterface<StuckCase> {};

// The caller on a pipe-like socket stops reading while screens are going
// out: the hang-up and the time limit still end the session at once.
TEST_P(StalledCallerTest, EndsWithTheRightErrorlevel) {
    const StuckCase& c = GetParam();
    ASSERT_TRUE(WriteDoorSysWithSeconds(c.secondsLeft));

    harness::Session call({KSTREAD_BIN, dir.File("DOOR.SYS")}, harness::Link::Stdio(), Here());
    ASSERT_TRUE(AtTheMenu(call));
    call.HoldCaller(true);
    AskForScreens(call, 2000);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(call.Running());
    if (c.signal != 0) {
        ASSERT_TRUE(call.Signal(c.signal));
    }
    // The event (the signal now, the time limit a few seconds from the
    // start) and then a second or two.
    EXPECT_EQ(ExitWithin(call, c.signal != 0 ? 2500 : c.secondsLeft * 1000 + 2500), c.errorlevel);
    if (c.errorlevel != 1) {   // the door's own endings are logged, a stop asked for is not
        EXPECT_NE(call.StderrBytes().find("errorlevel " + std::to_string(c.errorlevel)), std::string::npos)
            << call.StderrBytes();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StalledCallerTest,
                         ::testing::Values(StuckCase{"HangUp", 3600, SIGHUP, 2},
                                           StuckCase{"Terminate", 3600, SIGTERM, 1}, StuckCase{"TimeUp", 3, 0, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// A console pty that nobody reads beside a socket caller: the console
// drops frames, the caller's screens keep coming.
TEST_F(StuckTest, ConsoleNobodyReadsNeverHoldsTheCaller) {
    ASSERT_TRUE(WriteSocketDoor32());
    harness::Session call(Door32Call(), Socket(true), Here());
    ASSERT_TRUE(AtTheMenu(call));
    call.HoldConsole(true);
    const std::size_t before = call.CallerBytes().size();
    const std::string redraw = "CTRL-R";
    for (int round = 0; round < 20; ++round) {
        AskForScreens(call, 50);
        call.Pump(50);
    }
    auto redraws = [&] {
        std::size_t n = 0;
        for (std::size_t at = call.CallerBytes().find(redraw, before); at != std::string::npos;
             at = call.CallerBytes().find(redraw, at + 1)) {
            ++n;
        }
        return n;
    };
    EXPECT_TRUE(call.WaitFor([&] { return redraws() >= 1000; }, 10000)) << redraws();
    Leave(call);
}

long PeakKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

class FloodTest : public StuckTest {
public:
    harness::SessionOptions Options() const {
        harness::SessionOptions options = Here();
        if (kSanitized) {
            // The sanitizer keeps freed memory aside for a while: not the door's.
            const char* asan = std::getenv("ASAN_OPTIONS");
            options.environment.push_back({"ASAN_OPTIONS", std::string(asan ? asan : "") + ":quarantine_size_mb=0"});
        }
        return options;
    }
    // Keys that do nothing on the main menu.
    static bool Flood(harness::Session& call, int megabytes) {
        const std::string chunk(1 << 20, 'q');
        for (int i = 0; i < megabytes; ++i) {
            if (!call.SendCaller(chunk)) return false;
            call.Pump(0);
        }
        return true;
    }
};

// 32 MB sent by the caller: the door reads no more than it holds, drops a
// flood's leftovers, and the X after it acts at once.
TEST_F(FloodTest, FloodKeepsMemoryFlatAndXActsAtOnce) {
    ASSERT_TRUE(WriteSocketDoor32());
    harness::Session call(Door32Call(), Socket(false), Options());
    ASSERT_TRUE(AtTheMenu(call));
    call.Pump(200);
    const long idle = PeakKb(call.Pid());
    ASSERT_GT(idle, 0);
    ASSERT_TRUE(Flood(call, 32));
    const long peak = PeakKb(call.Pid());
    EXPECT_LT(peak - idle, kFlatMemoryKb) << "idle " << idle << " kB, peak " << peak << " kB";
    call.SendCaller("X\r");
    EXPECT_EQ(call.WaitExit(kXAfterFloodMs), 0);
}

// A flood from the caller's first byte, while the door asks the terminal
// what it is: the probes hold no more than the key reader does, the menu
// still comes, and the door's memory stays that of a quiet session's.
TEST_F(FloodTest, FloodDuringTheProbesKeepsMemoryFlat) {
    ASSERT_TRUE(WriteSocketDoor32());
    long quiet = 0;
    {
        harness::Session call(Door32Call(), Socket(false), Options());
        ASSERT_TRUE(AtTheMenu(call));
        call.Pump(200);
        quiet = PeakKb(call.Pid());
        Leave(call);
    }
    ASSERT_GT(quiet, 0);
    harness::Session call(Door32Call(), Socket(false), Options());
    ASSERT_TRUE(Flood(call, 32));
    ASSERT_TRUE(AtTheMenu(call));
    call.Pump(200);
    const long peak = PeakKb(call.Pid());
    EXPECT_LT(peak - quiet, kFlatMemoryKb) << "quiet " << quiet << " kB, peak " << peak << " kB";
    call.SendCaller("X\r");
    EXPECT_EQ(call.WaitExit(kXAfterFloodMs), 0);
}

// Under a minute left, a caller whose terminal answers none of the probes:
// the warning that is due waits for the first screen, and the probes'
// seconds do not burn the processor meanwhile.
TEST_F(StuckTest, UnderAMinuteLeftTheSilentProbesSpinNot) {
    harness::DropInfo info;
    info.minutesLeft = 0;
    ASSERT_TRUE(WriteSocketDoor32(info));
    harness::SessionOptions options = Here();
    options.answerCallerQueries = false;
    harness::Session call(Door32Call(), Socket(false), options);
    ASSERT_TRUE(AtTheMenu(call));
    // Starting up and drawing the menu cost a few milliseconds; a spin in
    // the probes costs all of their seconds.
    EXPECT_LT(call.CpuTimeMs(), 10 * kNoSpinCpuMs) << "the probes burnt the processor";
    EXPECT_TRUE(call.WaitForCallerText("less than a minute is left", kWaitMs)) << call.Caller().Dump();
    Leave(call);
}

// --- The terminal goes away -----------------------------------------------

struct GoneCase {
    const char* name;
    bool setup;          // SETUP; else kstread LOCAL
    bool hangUpSignal;   // the pty is the controlling terminal: SIGHUP comes too
    int status;
};

class TerminalGoneTest : public HostBase, public ::testing::WithParamInterface<GoneCase> {};

// SETUP ends as after Ctrl-C, saving nothing; a LOCAL door ends as on a
// lost carrier. Neither burns the processor on a dead terminal.
TEST_P(TerminalGoneTest, EndsAndSpinsNot) {
    const GoneCase& c = GetParam();
    harness::TempDir setupDir;
    harness::SessionOptions options;
    options.workingDirectory = c.setup ? setupDir.Path() : dir.Path();
    options.controllingTerminal = c.hangUpSignal;
    harness::Session run(c.setup ? std::vector<std::string>{SETUP_BIN} : std::vector<std::string>{KSTREAD_BIN, "LOCAL"},
                         harness::Link::Pty(), options);
    ASSERT_TRUE(run.WaitForConsoleText(c.setup ? "Selection ==>" : "Exit to BBS", kWaitMs)) << run.Console().Dump();
    run.Pump(200);
    const long before = run.CpuTimeMs();
    run.CloseConsole();
    EXPECT_EQ(StuckTest::ExitWithin(run, 2000), c.status);
    EXPECT_LT(run.CpuTimeMs() - before, kNoSpinCpuMs);
    if (c.setup) {
        EXPECT_FALSE(harness::FileExists(setupDir.File("KSTREAD.CFG")));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TerminalGoneTest,
                         ::testing::Values(GoneCase{"SetupHangUp", true, true, 128 + SIGHUP},
                                           GoneCase{"SetupEndOfTerminal", true, false, 128 + SIGHUP},
                                           GoneCase{"LocalDoorHangUp", false, true, 2},
                                           GoneCase{"LocalDoorEndOfTerminal", false, false, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// The sysop's terminal goes away beside a caller on a socket (its
// SIGHUP comes too: a console opens only on the door's controlling
// terminal): the caller's session goes on without the console.
TEST_F(HostBase, ConsoleGoneTheCallersSessionGoesOn) {
    ASSERT_TRUE(WriteSocketDoor32());
    harness::SessionOptions options = Here();
    harness::Session call(Door32Call(), Socket(true), options);
    ASSERT_TRUE(AtTheMenu(call));
    ASSERT_TRUE(call.WaitForConsoleText("Exit to BBS", kWaitMs)) << call.Console().Dump();
    call.Pump(200);
    const long before = call.CpuTimeMs();
    call.CloseConsole();
    call.Pump(1000);
    ASSERT_TRUE(call.Running()) << call.WaitExit(0) << " " << call.StderrBytes();
    EXPECT_LT(call.CpuTimeMs() - before, kNoSpinCpuMs);
    const std::size_t sent = call.CallerBytes().size();
    call.SendCaller("\x12");   // Ctrl-R: the menu again
    EXPECT_TRUE(
        call.WaitFor([&] { return call.CallerBytes().find("Exit to BBS", sent) != std::string::npos; }, kWaitMs));
    Leave(call);
}

}   // namespace

// --- A "serial line" on the door's own terminal ----------------------------

struct OwnTerminalCase {
    const char* name;
    bool handle;   // DOOR32.SYS type 1 with handle 3 opened on /dev/tty, else KSTREAD_LINK=serial:/dev/tty
};

class OwnTerminalTest : public HostBase, public ::testing::WithParamInterface<OwnTerminalCase> {};

// /dev/tty is the caller's pty here (the controlling terminal): as a serial
// line it would open the sysop's console, keys and all, on the caller's
// screen. The door takes the caller to be on standard I/O instead, says so
// in the host's log, and Esc j from the caller runs nothing.
TEST_P(OwnTerminalTest, IsNoSerialLineAndNoConsole) {
    const OwnTerminalCase& c = GetParam();
    harness::DropInfo info;
    info.commType = c.handle ? 1 : 0;
    info.handle = c.handle ? 3 : -1;
    ASSERT_TRUE(harness::WriteDoor32Sys(dir.File("DOOR32.SYS"), info));
    harness::SessionOptions options = Options(HostRow{"", Drop::door32, 0, 0, 0, Where::pty, nullptr, false});
    if (!c.handle) options.environment.push_back({"KSTREAD_LINK", "serial:/dev/tty"});
    const std::string log = dir.File("host.log");
    const std::string script =
        std::string(c.handle ? "exec 3<>/dev/tty; " : "") + "exec 2>'" + log + "'; exec \"$0\" \"$@\"";
    harness::Session call({"/bin/sh", "-c", script, KSTREAD_BIN, dir.File("DOOR32.SYS")}, harness::Link::Pty(),
                          options);
    auto sent = [&](std::string_view bytes) { return call.ConsoleBytes().find(bytes) != std::string::npos; };
    ASSERT_TRUE(call.WaitFor([&] { return sent("Download Packet"); }, kWaitMs)) << call.ConsoleBytes();
    EXPECT_FALSE(sent("Alt:")) << "the sysop's status line reached the caller";
    EXPECT_FALSE(sent("\x1b[?1049h")) << "the sysop's console opened on the caller's terminal";
    call.Send("\x1bj");
    call.Pump(1000);
    call.Send("x\r");
    EXPECT_EQ(call.WaitExit(kWaitMs), 0) << harness::ReadFile(log);
    EXPECT_NE(access(dir.File("shell-ran").c_str(), F_OK), 0) << "the caller started the sysop's shell";
    const std::string logged = harness::ReadFile(log);
    EXPECT_NE(logged.find("is the door's own terminal, not a serial line"), std::string::npos) << logged;
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
}

INSTANTIATE_TEST_SUITE_P(Ways, OwnTerminalTest,
                         ::testing::Values(OwnTerminalCase{"SerialDeviceDevTty", false},
                                           OwnTerminalCase{"Door32HandleOnDevTty", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Signals during the sysop's shell --------------------------------------

// Ctrl-C belongs to the shell (a SIGINT leaves the door running); a SIGTERM
// from the BBS still ends the door with 1.
TEST_F(HostBase, SysopShellKeepsSigintAndEndsOnSigterm) {
    ASSERT_TRUE(WriteSocketDoor32());
    harness::SessionOptions options = Here();
    const std::string shell = dir.File("shell.sh");
    harness::WriteFile(shell, "#!/bin/sh\ntouch '" + dir.File("shell-ran") + "'\nsleep 30\n");
    chmod(shell.c_str(), 0755);
    options.environment = {{"SHELL", shell}};
    harness::Session call(Door32Call(), Socket(true), options);
    ASSERT_TRUE(AtTheMenu(call));
    ASSERT_TRUE(call.WaitForConsoleText("Exit to BBS", kWaitMs)) << call.Console().Dump();
    call.SendConsole("\x1bj");
    ASSERT_TRUE(call.WaitFor([&] { return access(dir.File("shell-ran").c_str(), F_OK) == 0; }, kWaitMs));
    ASSERT_TRUE(call.Signal(SIGINT));
    call.Pump(800);
    EXPECT_TRUE(call.Running()) << "SIGINT ended the door during the shell";
    ASSERT_TRUE(call.Signal(SIGTERM));
    EXPECT_EQ(call.WaitExit(3000), 1);
}

namespace {

// A shell that cannot be started says why on the sysop's terminal, and the
// caller's session goes on.
TEST_F(HostBase, ShellThatCannotStartSaysWhy) {
    ASSERT_TRUE(WriteSocketDoor32());
    harness::SessionOptions options = Here();
    options.environment = {{"SHELL", "/no/such/shell"}};
    harness::Session call(Door32Call(), Socket(true), options);
    ASSERT_TRUE(AtTheMenu(call));
    ASSERT_TRUE(call.WaitForConsoleText("Exit to BBS", kWaitMs)) << call.Console().Dump();
    call.SendConsole("\x1bj");
    EXPECT_TRUE(call.WaitFor(
        [&] {
            return call.ConsoleBytes().find("kstread: cannot start /no/such/shell: No such file or directory") !=
                   std::string::npos;
        },
        kWaitMs))
        << call.ConsoleBytes();
    call.Pump(300);
    Leave(call);
}

}   // namespace
