// The sysop's console never lands on a terminal a caller sees. A host that
// makes a pty for its door (Magicka's stdio doors: forkpty, the door leads
// the session) relays that pty to the caller and still hands the caller's
// socket over in DOOR32.SYS type 2: the caller is on the pty, and no console
// opens there. Nor does one open on a pty that is not the door's
// controlling terminal, or on one whose session a wrapper shell of the
// host's leads. Only a sysop's own session (the BBS a job of a shell)
// gets the console. Then the hosts that leave nobody on standard I/O:
// WWIV's socket doors (type 0, the socket on line 2) and a host that hands
// over no caller at all.
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/harness.h"

namespace {

constexpr int kWaitMs = 5000;
constexpr int kSocketFd = 5;

// The console's own marks: the alternate screen ncurses opens and the
// sysop's status line.
bool ShowsTheConsole(const std::string& bytes) {
    return bytes.find("\x1b[?1049h") != std::string::npos || bytes.find("Alt:") != std::string::npos;
}

struct TerminalCase {
    const char* name;
    bool sysopShell;            // the door a job of a shell that leads the pty's session
    bool controllingTerminal;   // the pty is the door's controlling terminal
    bool wrapperShell;          // started by "sh -c 'kstread ...'" without exec
    const char* link;           // KSTREAD_LINK, or nullptr
    bool callerOnThePty;        // else on the socket
    bool consoleOpens;
};

const TerminalCase kTerminalCases[] = {
    // The one place a console belongs: beside a socket caller, on a
    // sysop's own terminal.
    {"SysopsOwnSession", true, true, false, nullptr, false, true},
    // Magicka's stdio = true: the pty is the caller's, the socket the host's.
    {"MagickaForkptyWithTheSocket", false, true, false, nullptr, true, false},
    // The sysop forces the socket on such a host: still no console on the
    // pty the host relays.
    {"ForkptyAndKstreadLinkTelnet", false, true, false, "telnet", false, false},
    // A wrapper that does not exec: the host's shell leads the session and
    // the door is in its process group.
    {"WrapperShellLeadsThePty", false, true, true, nullptr, false, false},
    // A pty handed over as plain descriptors, not the controlling terminal.
    {"PtyNotTheControllingTerminal", true, false, false, nullptr, false, false},
};

class HostMadeTerminalTest : public ::testing::TestWithParam<TerminalCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(harness::MakePacket(dir.File("today"), "DEC 21, 2026"));
        ASSERT_TRUE(harness::WriteConfig(dir.Path(), {dir.File("today")}));
        harness::DropInfo info;
        info.handle = kSocketFd;
        info.bbsName = "Magicka BBS v0.9";
        ASSERT_TRUE(harness::WriteDoor32Sys(dir.File("door32.sys"), info));
        const std::string shell = dir.File("shell.sh");
        ASSERT_TRUE(harness::WriteFile(shell, "#!/bin/sh\ntouch '" + dir.File("shell-ran") + "'\n"));
        chmod(shell.c_str(), 0755);
    }
    harness::TempDir dir;
};

// Wherever the caller is, every sysop key as a caller can send it (Esc and
// the letter for Alt-C, -H, -J, -K, -D, and + and -) is only a key of the
// caller's: no shell starts, nobody is hung up or sent back, and X leaves
// the door as usual.
TEST_P(HostMadeTerminalTest, TheConsoleOpensOnlyOnASysopsOwnTerminal) {
    const TerminalCase& c = GetParam();
    harness::SessionOptions options;
    options.workingDirectory = dir.Path();
    options.sysopShell = c.sysopShell;
    options.controllingTerminal = c.controllingTerminal;
    options.environment = {{"SHELL", dir.File("shell.sh")}};
    if (c.link != nullptr) options.environment.push_back({"KSTREAD_LINK", c.link});
    std::vector<std::string> argv{KSTREAD_BIN, dir.File("door32.sys")};
    if (c.wrapperShell) argv = {"/bin/sh", "-c", "\"$0\" \"$@\"; exit $?", KSTREAD_BIN, dir.File("door32.sys")};
    harness::Session call(argv, harness::Link::SocketAtFd(kSocketFd, true), options);

    const std::string& callerSide = c.callerOnThePty ? call.ConsoleBytes() : call.CallerBytes();
    ASSERT_TRUE(call.WaitFor([&] { return callerSide.find("Download Packet") != std::string::npos; }, kWaitMs))
        << "pty: " << call.ConsoleBytes() << "\nsocket: " << call.CallerBytes() << "\nlog: " << call.StderrBytes();
    if (c.callerOnThePty) {
        EXPECT_EQ(call.CallerBytes(), "") << "the door wrote to the socket the host reads";
    }
    if (c.consoleOpens) {
        EXPECT_TRUE(call.WaitFor([&] { return ShowsTheConsole(call.ConsoleBytes()); }, kWaitMs));
        call.SendCaller("x\r");
        EXPECT_EQ(call.WaitExit(kWaitMs), 0);
        return;
    }
    call.Pump(300);
    EXPECT_FALSE(ShowsTheConsole(call.ConsoleBytes())) << call.ConsoleBytes();
    auto sendAsTheCaller = [&](std::string_view bytes) {
        return c.callerOnThePty ? call.SendConsole(bytes) : call.SendCaller(bytes);
    };
    // Keys typed at the pty, where a console would read them, and from the
    // caller's side.
    for (const char* key : {"\x1b"
                            "c",
                            "\x1b"
                            "h",
                            "\x1b"
                            "j",
                            "\x1b"
                            "k",
                            "\x1b"
                            "d",
                            "+", "-"}) {
        call.SendConsole(key);
        if (!c.callerOnThePty) call.SendCaller(key);
        call.Pump(150);
    }
    call.Pump(500);
    EXPECT_TRUE(call.Running()) << "a caller's key ended the session: " << call.WaitExit(0);
    EXPECT_FALSE(ShowsTheConsole(call.ConsoleBytes())) << call.ConsoleBytes();
    sendAsTheCaller("\x1b");   // ends any sequence the keys above left open
    call.Pump(300);
    sendAsTheCaller("x\r");
    EXPECT_EQ(call.WaitExit(kWaitMs), 0) << call.StderrBytes();
    EXPECT_NE(access(dir.File("shell-ran").c_str(), F_OK), 0) << "the caller started the sysop's shell";
}

INSTANTIATE_TEST_SUITE_P(Terminals, HostMadeTerminalTest, ::testing::ValuesIn(kTerminalCases),
                         [](const auto& info) { return std::string(info.param.name); });

class NoCallerOnStdioTest : public HostMadeTerminalTest {};

// WWIV's "DOOR32 (Socket)" doors: type 0 with the telnet socket on line 2,
// standard input /dev/null, standard output the host's log. The caller is
// on the socket (telnet layer); the log gets none of the door's screens.
TEST_F(NoCallerOnStdioTest, WwivTypeZeroTakesTheSocket) {
    harness::DropInfo info;
    info.commType = 0;
    info.handle = kSocketFd;
    info.bbsName = "WWIV 5.7.2.1";
    ASSERT_TRUE(harness::WriteDoor32Sys(dir.File("door32.sys"), info));
    harness::SessionOptions options;
    options.workingDirectory = dir.Path();
    harness::Session call({KSTREAD_BIN, dir.File("door32.sys")}, harness::Link::SocketAtFd(kSocketFd, false), options);
    ASSERT_TRUE(call.WaitForCallerText("Exit to BBS", kWaitMs)) << call.StderrBytes();
    call.SendCaller("x\r");
    EXPECT_EQ(call.WaitExit(kWaitMs), 0);
    EXPECT_EQ(call.StderrBytes().find("Exit to BBS"), std::string::npos);
}

// Nobody on any link (standard input /dev/null, no socket, no terminal):
// one line in the host's log and errorlevel 1, not a session nobody sees.
TEST_F(NoCallerOnStdioTest, SaysSoAndEndsWithOne) {
    struct Row {
        int commType;
        int handle;
        const char* link;
    };
    for (const Row row : {Row{0, -1, nullptr}, Row{2, -1, nullptr}, Row{0, 0, nullptr}, Row{0, -1, "stdio"}}) {
        harness::DropInfo info;
        info.commType = row.commType;
        info.handle = row.handle;
        ASSERT_TRUE(harness::WriteDoor32Sys(dir.File("door32.sys"), info));
        harness::SessionOptions options;
        options.workingDirectory = dir.Path();
        if (row.link != nullptr) options.environment = {{"KSTREAD_LINK", row.link}};
        // A socket is handed over on fd 5, but the drop file names none.
        harness::Session call({KSTREAD_BIN, dir.File("door32.sys")}, harness::Link::SocketAtFd(kSocketFd, false),
                              options);
        EXPECT_EQ(call.WaitExit(kWaitMs), 1) << row.commType << "/" << row.handle;
        EXPECT_NE(call.StderrBytes().find("no caller on any link"), std::string::npos) << call.StderrBytes();
        EXPECT_EQ(call.CallerBytes(), "");
    }
}

}   // namespace
