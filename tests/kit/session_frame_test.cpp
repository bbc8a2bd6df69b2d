// The session frame: keys in, output out in one write per screen change,
// and the ways a session ends.
#include <fcntl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "door/kit/fd_io.h"
#include "door/kit/socket_link.h"
#include "door/kit/spawn.h"
#include "door/kit/stdio_link.h"
#include "tests/support/memory_session.h"

namespace {

int hookRuns = 0;
void CountingExitHook() {
    ++hookRuns;
    // What the door's cleanup does: output that finds the carrier gone.
    DoorSetAttribute(0x07);
    DoorClearScreen();
}

// A caller of 24 rows.
class SessionTest : public kit_test::MemorySession {
protected:
    SessionTest() : MemorySession(24) {}
};

TEST_F(SessionTest, OutputReachesTheLinkInOneWriteWhenTheDoorReadsAKey) {
    DoorSetAttribute(0x1F);
    DoorSetCursor(3, 4);
    DoorDisplay("Hello");
    DoorClearLine();
    EXPECT_EQ(link_->Writes(), 0);
    EXPECT_EQ(DoorGetKey(false), 0);
    EXPECT_EQ(link_->Writes(), 1);
    EXPECT_EQ(link_->TakeOutput(), "\x1b[0;1;37;44m\x1b[3;4HHello\x1b[K");
    EXPECT_EQ(Local().RowText(3).substr(3, 5), "Hello");
    EXPECT_EQ(Local().At(3, 4).attribute, 0x1F);
}

TEST_F(SessionTest, CallerBytesAndLocalKeysReachDoorGetKey) {
    link_->Feed("ab");
    EXPECT_EQ(DoorGetKey(false), 'a');
    kit::PushLocalKey('z');
    kit::PushLocalKey(72 << 8);   // local Up: no character
    std::vector<int> keys;
    for (int i = 0; i < 4; ++i) {
        keys.push_back(DoorGetKey(false));
    }
    EXPECT_EQ(keys, (std::vector<int>{'b', 'z', 0, 72}));
    EXPECT_EQ(DoorGetKey(false), 0);
}

TEST_F(SessionTest, ClearKeyBufferDropsWaitingKeys) {
    link_->Feed("xyz");
    DoorClearKeyBuffer();
    EXPECT_EQ(DoorGetKey(false), 0);
}

TEST_F(SessionTest, DoorExitRunsTheHookFlushesAndEnds) {
    hookRuns = 0;
    doorControl.beforeExitHook = CountingExitHook;
    DoorDisplay("bye");
    EXPECT_EQ(ExitOf([] { DoorExit(0, false); }), 0);
    EXPECT_EQ(hookRuns, 1);
    EXPECT_EQ(link_->TakeOutput(), "bye\x1b[0;37;40m\f\x1b[2J\x1b[H");
}

TEST_F(SessionTest, CarrierLossEndsWithTwoAndRunsTheHookOnce) {
    hookRuns = 0;
    doorControl.beforeExitHook = CountingExitHook;
    link_->Feed("k");
    link_->SetHangUpWhenDrained(true);
    EXPECT_EQ(DoorGetKey(true), 'k');
    EXPECT_EQ(ExitOf([] { DoorGetKey(true); }), kExitCarrierLost);
    EXPECT_EQ(hookRuns, 1);
}

// A link whose writes fail: the caller went away while the door drew.
class DeadLink : public kit::MemoryLink {
public:
    bool Write(const uint8_t*, std::size_t) override { return false; }
};

TEST_F(SessionTest, CarrierLossOnOutputEndsOnceAndDropsFurtherOutput) {
    kit_test::FreshKit();
    auto link = std::make_unique<DeadLink>();
    link->SetHangUpWhenDrained(false);
    kit::InstallTestSession(std::move(link), 38400, 24);
    hookRuns = 0;
    doorControl.beforeExitHook = CountingExitHook;
    DoorDisplay("lost");
    EXPECT_EQ(ExitOf([] { DoorGetKey(false); }), kExitCarrierLost);
    EXPECT_EQ(hookRuns, 1);
}

struct SysopKeyCase {
    uint16_t key;
    int errorlevel;
};

class SysopKeyTest : public SessionTest, public ::testing::WithParamInterface<SysopKeyCase> {};

TEST_P(SysopKeyTest, EndsTheSessionAfterTheHook) {
    hookRuns = 0;
    doorControl.beforeExitHook = CountingExitHook;
    kit::PushLocalKey(GetParam().key);
    EXPECT_EQ(ExitOf([] { DoorGetKey(false); }), GetParam().errorlevel);
    EXPECT_EQ(hookRuns, 1);
}

INSTANTIATE_TEST_SUITE_P(AltKeys, SysopKeyTest,
                         ::testing::Values(SysopKeyCase{0x2300, kExitSysopHangup},   // Alt-H
                                           SysopKeyCase{0x2000, kExitSysopDrop}));   // Alt-D

TEST_F(SessionTest, MinuteKeysNeverReachTheDoor) {
    doorControl.addMinuteKey = 0x0D2B;
    doorControl.subtractMinuteKey = 0x0C2D;
    kit::PushLocalKey(0x0D2B);
    kit::PushLocalKey('-');
    kit::PushLocalKey('q');
    EXPECT_EQ(DoorGetKey(false), 'q');
}

TEST_F(SessionTest, BellGoesToTheCallerAndRingsLocally) {
    DoorPutChar(7);
    EXPECT_EQ(Sent(), "\a");
    EXPECT_EQ(Local().bells, 1);
}

TEST_F(SessionTest, ShortInactivityTimeoutWarnsThenEndsWithFour) {
    doorControl.inactivityTimeout = 1;
    DoorSetCursor(5, 5);
    DoorDisplay("under");
    Sent();
    EXPECT_EQ(ExitOf([] { DoorGetKey(true); }), kExitInactivity);
    const std::string out = link_->TakeOutput();
    EXPECT_NE(out.find("Are you still there?"), std::string::npos);
}

// A flood is held to a few kilobytes and its leftovers go, but the key the
// caller sent after it is kept and served.
TEST_F(SessionTest, AFloodsLeftoversGoAndTheKeyAfterItIsKept) {
    link_->Feed(std::string((3 << 20) + 3000, 'q') + "X");
    int served = 0;
    int key = 0;
    while ((key = DoorGetKey(false)) == 'q') {
        ++served;
    }
    EXPECT_EQ(key, 'X');
    EXPECT_LE(served, 8192);
}

// The kit does not ask a socket again while the bytes of its last read
// are handed out, nor before its wait: bytes that come meanwhile still
// come next, in order, to a call that waits and to one that does not; and
// a caller who hangs up after them ends the session once they are read.
TEST_F(SessionTest, SocketBytesThatComeWhileKeysAreHandedOutComeNext) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    kit_test::FreshKit();
    kit::InstallTestSession(std::make_unique<kit::SocketLink>(pair[0], false), 38400, 24);
    auto send = [&](const char* bytes) { ASSERT_EQ(write(pair[1], bytes, strlen(bytes)), ssize_t(strlen(bytes))); };
    send("abc");
    std::string got(1, char(DoorGetKey(false)));
    send("d");
    for (int i = 0; i < 3; ++i) got += char(DoorGetKey(false));
    EXPECT_EQ(got, "abcd");
    EXPECT_EQ(DoorGetKey(false), 0);
    send("ef");
    got = char(DoorGetKey(true));
    send("g");
    got += char(DoorGetKey(true));
    got += char(DoorGetKey(true));   // the wait's poll finds "g"
    EXPECT_EQ(got, "efg");
    send("h");
    close(pair[1]);
    const int errorlevel = ExitOf([&] {
        for (int i = 0; i < 4; ++i) DoorGetKey(true);
    });
    EXPECT_EQ(errorlevel, kExitCarrierLost);
    kit::ResetForTests();
    close(pair[0]);
}

// A caller whose client stops reading: the output waits, and inactivity
// still ends the session (as do the time limit and a hang-up, end to end).
TEST_F(SessionTest, InactivityEndsTheSessionWhileOutputWaitsForTheCaller) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    kit_test::FreshKit();
    kit::InstallTestSession(std::make_unique<kit::StdioLink>(pair[0], pair[0]), 38400, 24);
    doorControl.inactivityTimeout = 1;
    const std::string screenful(2000, 'x');
    const int errorlevel = ExitOf([&] {
        for (int i = 0; i < 100000; ++i) {
            DoorDisplay(screenful);
            kit::FlushCallerOutput();
        }
    });
    EXPECT_EQ(errorlevel, kExitInactivity);
    kit::ResetForTests();
    close(pair[0]);
    close(pair[1]);
}

// A child program's output waits for a caller who does not read, and
// inactivity comes meanwhile: the session ends with inactivity's
// errorlevel, not as if the caller's line had dropped.
TEST_F(SessionTest, InactivityEndsTheSessionWhileAChildsOutputWaitsForTheCaller) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    kit_test::FreshKit();
    kit::InstallTestSession(std::make_unique<kit::SocketLink>(pair[0], true), 38400, 24);
    doorControl.inactivityTimeout = 1;
    const int errorlevel = ExitOf([&] { RunCommand({"yes", "a line the caller never reads"}); });
    EXPECT_EQ(errorlevel, kExitInactivity);
    kit::ResetForTests();
    close(pair[0]);
    close(pair[1]);
}

// Where a child program's standard error goes: the host's log unless that
// is the caller's line; standard output beside a socket caller is the
// host's, so a log on both is still the sysop's.
struct ErrorFdCase {
    const char* name;
    bool telnet;
    bool stdoutToLog;      // else /dev/null
    bool stderrIsSocket;   // else the log
    int errorFd;
};

class SysopErrorFdTable : public SessionTest, public ::testing::WithParamInterface<ErrorFdCase> {};

TEST_P(SysopErrorFdTable, TheLogUnlessItIsTheCallersLine) {
    const ErrorFdCase& c = GetParam();
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    char logName[] = "/tmp/kstlog.XXXXXX";
    const int log = mkstemp(logName);
    ASSERT_GE(log, 0);
    unlink(logName);
    const int devNull = open("/dev/null", O_WRONLY);
    kit::ResetForTests();
    kit::InstallTestSession(std::make_unique<kit::SocketLink>(pair[0], c.telnet), 38400, 24);
    fflush(stdout);
    fflush(stderr);
    const int savedOut = dup(1), savedErr = dup(2);
    dup2(c.stdoutToLog ? log : devNull, 1);
    dup2(c.stderrIsSocket ? pair[0] : log, 2);
    const int errorFd = SysopErrorFd();
    dup2(savedOut, 1);
    dup2(savedErr, 2);
    for (int fd : {savedOut, savedErr, log, devNull, pair[1]}) close(fd);
    kit::ResetForTests();
    close(pair[0]);
    EXPECT_EQ(errorFd, c.errorFd);
}

INSTANTIATE_TEST_SUITE_P(Table, SysopErrorFdTable,
                         ::testing::Values(ErrorFdCase{"LogOnStdoutAndStderr", true, true, false, 2},
                                           ErrorFdCase{"LogOnStderrOnly", true, false, false, 2},
                                           ErrorFdCase{"StderrIsTheTelnetSocket", true, false, true, -1},
                                           ErrorFdCase{"StderrIsTheRawSocket", false, false, true, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

// The links' writes ask the session whether to give up on a slow caller:
// a session installs that check, which lets the write wait while nothing
// is due (the test above has it give up once inactivity is).
TEST_F(SessionTest, TheSessionInstallsTheLinksHangUpCheck) {
    kit::SetLinkHangUpCheck(nullptr);
    StartSession(24);
    bool (*const check)() = kit::LinkHangUpCheck();
    ASSERT_NE(check, nullptr);
    EXPECT_FALSE(check());
}

TEST_F(SessionTest, AKeyTakesTheWarningAwayAndRestoresTheRow) {
    doorControl.inactivityTimeout = 5;   // under the 10 s lead: warned at once
    DoorSetCursor(24, 1);
    DoorSetAttribute(0x1E);
    DoorDisplay("bottom bar");
    DoorSetCursor(1, 80);
    Sent();
    DoorWaitForKey(0);   // the door waits for its first key: its screen is up
    EXPECT_EQ(DoorGetKey(false), 0);
    const std::string warned = link_->TakeOutput();
    ASSERT_NE(warned.find("Are you still there?"), std::string::npos);
    EXPECT_TRUE(warned.ends_with("\x1b[1;80H"));
    link_->Feed("x");
    EXPECT_EQ(DoorGetKey(false), 'x');
    const std::string restored = link_->TakeOutput();
    EXPECT_TRUE(restored.starts_with("\x1b[24;1H")) << restored;
    EXPECT_NE(restored.find("bottom bar"), std::string::npos);
    EXPECT_TRUE(restored.ends_with("\x1b[1;80H"));
}

TEST_F(SessionTest, NoWarningWhileTheFirstScreenIsDrawn) {
    doorControl.inactivityTimeout = 5;   // due at once
    EXPECT_EQ(DoorGetKey(false), 0);     // start-up polls, as the RIP probe does
    DoorClearScreen();
    EXPECT_EQ(link_->TakeOutput().find("Are you still there?"), std::string::npos);
    DoorWaitForKey(0);
    EXPECT_NE(link_->TakeOutput().find("Are you still there?"), std::string::npos);
}

TEST_F(SessionTest, TimeLimitWarnsThenEndsWithThree) {
    kit_test::FreshKit();
    doorControl.secondsLeft = 1;
    auto link = std::make_unique<kit::MemoryLink>();
    link_ = link.get();
    link_->SetHangUpWhenDrained(false);
    kit::InstallTestSession(std::move(link), 38400, 24);
    EXPECT_EQ(ExitOf([] { DoorGetKey(true); }), kExitTimeUp);
    EXPECT_NE(link_->Output().find("Your time is almost up"), std::string::npos);
}

TEST_F(SessionTest, AltKTurnsTheCallersKeyboardOffAndOn) {
    kit::PushLocalKey(0x2500);
    link_->Feed("x");
    EXPECT_EQ(DoorGetKey(false), 0);
    kit::PushLocalKey(0x2500);
    link_->Feed("y");
    EXPECT_EQ(DoorGetKey(false), 'y');
}

TEST_F(SessionTest, ALocalSessionHasNeitherTimeLimitNorInactivity) {
    kit_test::FreshKit();
    doorControl.secondsLeft = 1;
    doorControl.inactivityTimeout = 1;
    kit::InstallTestSession(nullptr, 0, 25);
    const timespec pause{1, 100'000'000};
    clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr);
    EXPECT_EQ(ExitOf([] { EXPECT_EQ(DoorGetKey(false), 0); }), -1);
    kit::PushLocalKey('a');
    EXPECT_EQ(DoorGetKey(true), 'a');
}

}   // namespace
