// Children on a pty, a socket at a given descriptor and standard I/O.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/harness.h"

namespace {

using harness::Link;
using harness::Session;

// Milliseconds, as an upper limit: a wait returns as soon as its condition holds, so a generous
// value costs time only when a test fails.
constexpr int kWait = 3000;

// Runs the script with /bin/sh. Escapes pass through two readers: "\\033" in C++ reaches printf as
// \033, which printf turns into ESC.
Session Shell(const std::string& script, Link link = Link::Pty(), harness::SessionOptions options = {}) {
    return Session({"/bin/sh", "-c", script}, link, std::move(options));
}

TEST(PtySession, ShowsTextAndColours) {
    Session child = Shell("printf '\\033[1;33;44mHI\\033[0;1;47mW\\033[0m\\nnext'");
    // The script writes a bare newline; the pty's output processing adds the carriage return that
    // puts "next" in column 1 of row 2.
    ASSERT_TRUE(child.WaitForText("next", kWait)) << child.Console().Dump();
    EXPECT_EQ(child.Console().Text(1), "HIW");
    EXPECT_EQ(child.Console().Attribute(1, 1), 0x1E);
    EXPECT_EQ(child.Console().Attribute(1, 3), 0x7F);
    EXPECT_EQ(child.Console().Attribute(2, 1), 0x07);
    EXPECT_EQ(child.WaitExit(kWait), 0);
    EXPECT_NE(child.ConsoleBytes().find("HI"), std::string::npos);
}

TEST(PtySession, CursorPosition) {
    Session child = Shell("printf '\\033[5;10Hx'");
    // There is no wait for text here: by the time WaitExit returns, the screen must hold what the
    // child wrote before it ended.
    ASSERT_EQ(child.WaitExit(kWait), 0);
    EXPECT_EQ(child.Console().Cell(5, 10), "x");
    EXPECT_EQ(child.Console().CursorRow(), 5);
    EXPECT_EQ(child.Console().CursorColumn(), 11);
}

TEST(PtySession, SizeTermEnvironmentAndDirectory) {
    harness::TempDir dir;
    // stty size asks the terminal on standard input and prints rows before columns, so it shows
    // the size the child itself sees.
    Session child = Shell("stty size; echo \"$TERM $KESTREL_PROBE\"; pwd", Link::Pty(),
                          {.environment = {{"KESTREL_PROBE", "yes"}},
                           .workingDirectory = dir.Path(),
                           .consoleRows = 30,
                           .consoleColumns = 100});
    ASSERT_EQ(child.WaitExit(kWait), 0);
    EXPECT_EQ(child.Console().Rows(), 30);
    EXPECT_EQ(child.Console().Text(1), "30 100") << child.Console().Dump();
    EXPECT_EQ(child.Console().Text(2), "xterm-256color yes");
    EXPECT_EQ(child.Console().Text(3), dir.Path());
}

TEST(PtySession, KeysReachTheChild) {
    Session child = Shell("read line; echo \"got:$line\"");
    // Enter sends CR. The terminal's input processing turns it into the newline that ends the
    // shell's read.
    child.SendConsole("abc\r");
    ASSERT_TRUE(child.WaitForText("got:abc", kWait)) << child.Console().Dump();
    EXPECT_EQ(child.WaitExit(kWait), 0);
}

struct ExitCase {
    const char* script;
    int status;
};

class ExitStatusTest : public ::testing::TestWithParam<ExitCase> {};

// Statuses follow the shell's convention: the exit code itself, or 128 plus the signal number, so
// SIGTERM gives 143 and SIGKILL 137. In the scripts $$ is the shell's own pid.
TEST_P(ExitStatusTest, WaitExitReportsCodeOrSignal) {
    Session child = Shell(GetParam().script);
    EXPECT_EQ(child.WaitExit(kWait), GetParam().status);
    EXPECT_TRUE(child.Exited());
}

INSTANTIATE_TEST_SUITE_P(Codes, ExitStatusTest,
                         ::testing::Values(ExitCase{"true", 0}, ExitCase{"exit 3", 3}, ExitCase{"exit 255", 255},
                                           ExitCase{"kill -TERM $$", 128 + SIGTERM},
                                           ExitCase{"kill -KILL $$", 128 + SIGKILL}));

TEST(PtySession, WaitExitTimesOutOnALiveChild) {
    Session child = Shell("sleep 5");
    // A timeout only reports; the child must be left running and still able to take a signal.
    EXPECT_EQ(child.WaitExit(100), harness::kTimedOut);
    EXPECT_TRUE(child.Running());
    EXPECT_TRUE(child.Signal(SIGTERM));
    EXPECT_EQ(child.WaitExit(kWait), 128 + SIGTERM);
    // Once the child has been reaped its pid may go to another process, so Signal must refuse.
    EXPECT_FALSE(child.Signal(SIGTERM));
}

TEST(PtySession, WaitForGivesUpOnceTheChildHasGone) {
    Session child = Shell("echo done");
    const auto start = std::chrono::steady_clock::now();
    // The limit is 5 seconds but the call must be back within 2: with the child gone no more text
    // can come. What it wrote before must still be on the screen.
    EXPECT_FALSE(child.WaitForText("never shown", 5000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_TRUE(child.Console().Contains("done"));
}

TEST(PtySession, ProgramThatCannotRunIsATestFailure) {
    // The macro passes only if the block gives exactly one nonfatal failure that contains the
    // text. The check for 127 inside must therefore hold, or it would add a second one.
    EXPECT_NONFATAL_FAILURE(
        {
            Session child({"/nonexistent/kestrel-program"}, Link::Pty());
            EXPECT_EQ(child.WaitExit(kWait), 127);
        },
        "cannot run /nonexistent/kestrel-program");
}

struct TermiosCase {
    const char* script;
    bool cooked;
};

class TermiosTest : public ::testing::TestWithParam<TermiosCase> {};

TEST_P(TermiosTest, ReadableAfterExit) {
    Session child = Shell(GetParam().script);
    ASSERT_EQ(child.WaitExit(kWait), 0);
    // The settings are asked for after the child has ended, to see in what state it left the
    // terminal.
    const auto settings = child.ConsoleTermios();
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(harness::IsCooked(*settings), GetParam().cooked);
}

// Turning echo off is enough to make a terminal count as not cooked, and "stty sane" must bring it
// back.
INSTANTIATE_TEST_SUITE_P(Modes, TermiosTest,
                         ::testing::Values(TermiosCase{"true", true}, TermiosCase{"stty raw -echo", false},
                                           TermiosCase{"stty -echo", false},
                                           TermiosCase{"stty raw -echo; stty sane", true}));

// Raw mode lets dd read a reply that has no newline, and -echo keeps the reply off the screen. ESC
// [ 1 ; 1 R is six bytes, hence count=6. tr turns the ESC into a visible E, as it would otherwise
// be acted on, not shown.
TEST(PtySession, AnswersTheChildsCursorQuery) {
    // What a real terminal does; ncurses and the door may ask.
    Session child = Shell(
        "stty raw -echo; printf '\\033[6n'; r=$(dd bs=1 count=6 2>/dev/null);"
        " stty sane; printf '\\n%s' \"$r\" | tr '\\033' E");
    ASSERT_EQ(child.WaitExit(kWait), 0);
    EXPECT_TRUE(child.Console().Contains("E[1;1R")) << child.Console().Dump();
}

// On a socket link, Send and WaitForText work on the caller's side, not on the console. The octal
// bytes 332 304 277 are DA C4 BF. The answer ends in a plain newline because no terminal stands
// between to translate a CR.
TEST(SocketSession, ChildWritesAtFdAndReadsTheAnswer) {
    Session child =
        Shell("printf '\\332\\304\\277\\r\\n' >&5; read line <&5; printf 'got:%s' \"$line\" >&5", Link::SocketAtFd(5));
    ASSERT_TRUE(child.WaitForText("┌─┐", kWait)) << child.Caller().Dump();
    EXPECT_EQ(child.CallerBytes().substr(0, 3), "\xDA\xC4\xBF");
    EXPECT_TRUE(child.Send("hello\n"));
    ASSERT_TRUE(child.WaitForCallerText("got:hello", kWait)) << child.Caller().Dump();
    EXPECT_EQ(child.WaitExit(kWait), 0);
    EXPECT_EQ(child.Console().Text(1), "");   // nothing on the local console
}

TEST(SocketSession, HangUpIsEndOfFile) {
    Session child = Shell("if read x <&5; then exit 1; else exit 7; fi", Link::SocketAtFd(5));
    // Gives the shell time to start and block in read, so the hang-up normally meets a waiting
    // child.
    child.Pump(50);
    child.CloseCaller();
    EXPECT_EQ(child.WaitExit(kWait), 7);
    EXPECT_FALSE(child.SendCaller("late"));
}

TEST(SocketSession, ChildEndSeenAsCallerEof) {
    // The second argument, false, leaves the child without a console.
    Session child = Shell("printf bye >&7", Link::SocketAtFd(7, false));
    ASSERT_EQ(child.WaitExit(kWait), 0);
    child.Pump(0);
    EXPECT_EQ(child.CallerBytes(), "bye");
    // End of file comes only when the last copy of the child's end is closed, so the harness must
    // not keep one open.
    EXPECT_TRUE(child.CallerEof());
    EXPECT_FALSE(child.HasConsole());
}

TEST(SocketSession, ConsoleAndCallerAreSeparate) {
    Session child = Shell("echo local; printf remote >&5; read k; printf 'key:%s' \"$k\" >&5", Link::SocketAtFd(5));
    ASSERT_TRUE(child.WaitForConsoleText("local", kWait));
    ASSERT_TRUE(child.WaitForCallerText("remote", kWait));
    EXPECT_FALSE(child.Caller().Contains("local"));
    EXPECT_FALSE(child.Console().Contains("remote"));
    // The key goes in on the console and its effect comes out on the socket, so both directions
    // are checked for mixing.
    child.SendConsole("k\r");
    EXPECT_TRUE(child.WaitForCallerText("key:k", kWait)) << child.Caller().Dump();
}

TEST(SocketSession, AnswersTheRipQueryEvenWhenSplit) {
    Session child = Shell(
        "printf '\\033' >&5; sleep 0.05; printf '[!' >&5;"
        " a=$(head -c 14 <&5); printf '\\r\\nanswer:%s' \"$a\" >&5",
        Link::SocketAtFd(5, false));
    // Set before the first wait, so the query cannot go by unanswered. Its two parts arrive about
    // 50 ms apart and must be matched across chunks. The answer is 14 characters without a
    // newline, which is why the child reads exactly 14.
    child.AnswerQuery("\x1b[!", "RIPSCRIP015400");
    EXPECT_TRUE(child.WaitForText("answer:RIPSCRIP015400", kWait)) << child.Caller().Dump();
    EXPECT_EQ(child.WaitExit(kWait), 0);
}

TEST(SocketSession, CallbackSeesEveryChunk) {
    Session child = Shell("printf one >&5; sleep 0.05; printf two >&5", Link::SocketAtFd(5, false));
    std::string seen;
    child.OnCallerBytes([&seen](Session&, std::string_view chunk) { seen += chunk; });
    ASSERT_EQ(child.WaitExit(kWait), 0);
    // Where chunks are cut depends on timing, so only the joined text is compared.
    EXPECT_EQ(seen, "onetwo");
}

TEST(StdioSession, CallerOnStdinStdoutAndStderrApart) {
    Session child = Shell("read x; printf 'echo:%s' \"$x\"; echo oops >&2", Link::Stdio());
    EXPECT_TRUE(child.Send("abc\n"));
    ASSERT_TRUE(child.WaitForText("echo:abc", kWait)) << child.Caller().Dump();
    // "oops" is written after the echo, so the exit must be awaited before standard error is
    // compared.
    EXPECT_EQ(child.WaitExit(kWait), 0);
    EXPECT_EQ(child.StderrBytes(), "oops\n");
    EXPECT_EQ(child.CallerBytes(), "echo:abc");
}

TEST(StdioSession, LargeInputDoesNotDeadlock) {
    // The child echoes everything while the test is still sending.
    Session child({"/bin/cat"}, Link::Stdio());
    // Far more than a pipe or socket buffer normally holds. SendCaller must read the echo while it
    // writes, or both sides would block on full buffers.
    const std::string big(512 * 1024, 'x');
    EXPECT_TRUE(child.SendCaller(big));
    EXPECT_TRUE(child.WaitFor([&child, &big] { return child.CallerBytes().size() == big.size(); }, kWait));
    // cat ends only at end of file on its input.
    child.CloseCaller();
    EXPECT_EQ(child.WaitExit(kWait), 0);
}

// Tells whether a process has ended, including one that nobody has reaped yet. In "123 (sleep) Z
// 1" the state stands two characters after the closing parenthesis. The last one is searched for
// because a program name may itself contain parentheses. A missing stat file counts as gone.
bool GoneOrZombie(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto close = line.rfind(')');
    return close != std::string::npos && line.compare(close + 2, 1, "Z") == 0;
}

TEST(SessionLifetime, DestructorKillsAndReapsTheChildAndItsChildren) {
    pid_t pid = -1;
    pid_t grandchild = -1;
    {
        // $! is the pid of the background sleep, and wait keeps the shell alive until the
        // destructor runs.
        Session child = Shell("sleep 30 & echo \"pid $!\"; wait");
        ASSERT_TRUE(child.WaitForText("pid ", kWait));
        pid = child.Pid();
        grandchild = std::stoi(child.Console().Text(1).substr(4));
    }
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);   // reaped already
    EXPECT_EQ(errno, ECHILD);
    bool gone = false;
    // The grandchild is not this process's child, so waitpid cannot be used on it. Polling allows
    // about a second, 100 times 10 ms, for the kill to take effect.
    for (int i = 0; i < 100 && !(gone = GoneOrZombie(grandchild)); ++i) usleep(10000);
    EXPECT_TRUE(gone);
}

// The count includes the descriptor the directory iterator itself holds. That is the same in each
// call, so only differences between two counts mean anything.
int OpenDescriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

TEST(SessionLifetime, LeavesNoDescriptorsBehind) {
    const int before = OpenDescriptors();
    for (Link link : {Link::Pty(), Link::SocketAtFd(5), Link::SocketAtFd(6, false), Link::Stdio()}) {
        // The session is destroyed at the end of each pass, so the final count is taken with no
        // session left.
        Session child = Shell("echo hi; echo hi >&2", link);
        EXPECT_EQ(child.WaitExit(kWait), 0);
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST(SessionLifetime, IdleChildUsesNoCpu) {
    Session child = Shell("sleep 2");
    // Shorter than the child's sleep, so it is still alive when measured. The 50 ms leave room for
    // starting the shell.
    child.Pump(200);
    EXPECT_GE(child.CpuTimeMs(), 0);
    EXPECT_LT(child.CpuTimeMs(), 50);
}

}   // namespace
