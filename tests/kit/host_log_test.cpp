// Where a line for the host's log goes: standard error when it is a file,
// a pipe or the null device, never when it is the caller's line or a
// terminal; a child's standard error may also be the console's terminal
// while the console is handed to it.
#include <fcntl.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "door/kit/door_kit.h"
#include "door/kit/host_log.h"
#include "door/kit/socket_link.h"
#include "door/kit/stdio_link.h"

namespace {

enum class LinkIs { local, stdio, telnet, raw };
enum class StderrIs { file, pipe, nullDevice, callersLine, terminal, closed };

struct HostLogCase {
    const char* name;
    LinkIs link;
    StderrIs stderrIs;
    bool console;
    bool hostLog;       // a line for the host's log is written there
    bool childGetsIt;   // a child's standard error is standard error
};

// Non-blocking read of whatever is there now.
std::string Pending(int fd) {
    if (fd < 0) return {};
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string got;
    char buffer[256];
    ssize_t n = 0;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<std::size_t>(n));
    return got;
}

// The descriptors one case stands on: standard input and output as a
// standard I/O caller's (two pipes), a socket caller's pair, the file and
// the terminal standard error may be.
struct Scene {
    int callerIn[2] = {-1, -1};
    int callerOut[2] = {-1, -1};
    int socket[2] = {-1, -1};
    int logPipe[2] = {-1, -1};
    int master = -1, slave = -1;
    int file = -1;
    int nullDevice = -1;

    Scene() {
        EXPECT_EQ(pipe(callerIn), 0);
        EXPECT_EQ(pipe(callerOut), 0);
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, socket), 0);
        EXPECT_EQ(pipe(logPipe), 0);
        EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        char name[] = "/tmp/kstlog.XXXXXX";
        file = mkstemp(name);
        EXPECT_GE(file, 0);
        unlink(name);
        nullDevice = open("/dev/null", O_WRONLY);
    }
    ~Scene() {
        for (int fd : {callerIn[0], callerIn[1], callerOut[0], callerOut[1], socket[0], socket[1], logPipe[0],
                       logPipe[1], master, slave, file, nullDevice}) {
            if (fd >= 0) close(fd);
        }
    }

    std::unique_ptr<kit::Link> MakeLink(LinkIs kind) const {
        switch (kind) {
            case LinkIs::local:
                return nullptr;
            case LinkIs::stdio:
                return std::make_unique<kit::StdioLink>(STDIN_FILENO, STDOUT_FILENO);
            case LinkIs::telnet:
                return std::make_unique<kit::SocketLink>(socket[0], true);
            case LinkIs::raw:
                return std::make_unique<kit::SocketLink>(socket[0], false);
        }
        return nullptr;
    }
    // Standard error as the case has it (-1: closed), and where its bytes
    // can be read back (-1: nowhere).
    int StderrFor(const HostLogCase& c, int& readBack) const {
        readBack = -1;
        switch (c.stderrIs) {
            case StderrIs::file:
                readBack = file;
                return file;
            case StderrIs::pipe:
                readBack = logPipe[0];
                return logPipe[1];
            case StderrIs::nullDevice:
                return nullDevice;
            case StderrIs::terminal:
                readBack = master;
                return slave;
            case StderrIs::closed:
                return -1;
            case StderrIs::callersLine:
                if (c.link == LinkIs::stdio) {
                    readBack = callerOut[0];
                    return callerOut[1];
                }
                readBack = socket[1];
                return socket[0];
        }
        return -1;
    }
};

class HostLogTable : public ::testing::TestWithParam<HostLogCase> {};

TEST_P(HostLogTable, NeverTheCallersLineNorATerminal) {
    const HostLogCase& c = GetParam();
    Scene scene;
    int readBack = -1;
    const int stderrFd = scene.StderrFor(c, readBack);
    std::fflush(stdout);
    std::fflush(stderr);
    const int saved[3] = {dup(0), dup(1), dup(2)};
    dup2(scene.callerIn[0], 0);
    dup2(scene.callerOut[1], 1);
    if (stderrFd >= 0) {
        dup2(stderrFd, 2);
    } else {
        close(2);
    }
    const std::unique_ptr<kit::Link> link = scene.MakeLink(c.link);
    const int logFd = kit::HostLogFd(link.get());
    const int childFd = kit::ChildErrorFd(link.get(), c.console);
    kit::WriteHostLog(link.get(), "kstread: a line for the sysop");
    for (int fd = 0; fd < 3; ++fd) {
        dup2(saved[fd], fd);
        close(saved[fd]);
    }
    if (c.stderrIs == StderrIs::file) lseek(scene.file, 0, SEEK_SET);
    const std::string heard = Pending(readBack);

    EXPECT_EQ(logFd, c.hostLog ? 2 : -1);
    EXPECT_EQ(childFd, c.childGetsIt ? 2 : -1);
    if (readBack >= 0) {
        EXPECT_EQ(heard, c.hostLog ? "kstread: a line for the sysop\n" : "");
    }
}

constexpr bool kOn = true;
constexpr bool kOff = false;

INSTANTIATE_TEST_SUITE_P(
    Cases, HostLogTable,
    ::testing::Values(HostLogCase{"LocalFile", LinkIs::local, StderrIs::file, kOn, true, true},
                      HostLogCase{"LocalTerminalIsTheConsoles", LinkIs::local, StderrIs::terminal, kOn, false, true},
                      HostLogCase{"StdioFile", LinkIs::stdio, StderrIs::file, kOff, true, true},
                      HostLogCase{"StdioPipe", LinkIs::stdio, StderrIs::pipe, kOff, true, true},
                      HostLogCase{"StdioNullDevice", LinkIs::stdio, StderrIs::nullDevice, kOff, true, true},
                      HostLogCase{"StdioCallersPipe", LinkIs::stdio, StderrIs::callersLine, kOff, false, false},
                      HostLogCase{"StdioTerminal", LinkIs::stdio, StderrIs::terminal, kOff, false, false},
                      HostLogCase{"StdioClosed", LinkIs::stdio, StderrIs::closed, kOff, false, false},
                      HostLogCase{"TelnetFileNoConsole", LinkIs::telnet, StderrIs::file, kOff, true, true},
                      HostLogCase{"TelnetFileConsole", LinkIs::telnet, StderrIs::file, kOn, true, true},
                      HostLogCase{"TelnetPipe", LinkIs::telnet, StderrIs::pipe, kOff, true, true},
                      HostLogCase{"TelnetSocket", LinkIs::telnet, StderrIs::callersLine, kOff, false, false},
                      HostLogCase{"TelnetSocketConsole", LinkIs::telnet, StderrIs::callersLine, kOn, false, false},
                      HostLogCase{"TelnetTerminalNoConsole", LinkIs::telnet, StderrIs::terminal, kOff, false, false},
                      HostLogCase{"TelnetTerminalIsTheConsoles", LinkIs::telnet, StderrIs::terminal, kOn, false, true},
                      HostLogCase{"TelnetClosed", LinkIs::telnet, StderrIs::closed, kOn, false, false},
                      HostLogCase{"RawFile", LinkIs::raw, StderrIs::file, kOff, true, true},
                      HostLogCase{"RawSocket", LinkIs::raw, StderrIs::callersLine, kOn, false, false},
                      HostLogCase{"RawTerminalIsTheConsoles", LinkIs::raw, StderrIs::terminal, kOn, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The rule itself, where the descriptors cannot make every case: a
// terminal that is also the caller's line is the caller's.
TEST(HostLogRule, TheCallersLineComesBeforeWhatItIs) {
    using kit::StandardError;
    EXPECT_EQ(kit::StandardErrorFrom(false, true, true), StandardError::closed);
    EXPECT_EQ(kit::StandardErrorFrom(true, true, true), StandardError::callersLine);
    EXPECT_EQ(kit::StandardErrorFrom(true, false, true), StandardError::terminal);
    EXPECT_EQ(kit::StandardErrorFrom(true, false, false), StandardError::hostLog);
}

// The door's name before the text, or the caller's default while it has
// none; one line, one write.
TEST(HostLog, TellHostNamesTheDoor) {
    char name[] = "/tmp/kstlog.XXXXXX";
    const int file = mkstemp(name);
    ASSERT_GE(file, 0);
    unlink(name);
    std::fflush(stderr);
    const int savedErr = dup(2);
    dup2(file, 2);
    doorControl.programName[0] = '\0';
    kit::TellHost("read marks are off", "kstread");
    std::snprintf(doorControl.programName, sizeof doorControl.programName, "%s", "Kestrel News Reader");
    kit::TellHost("the caller's time is up", "door");
    doorControl.programName[0] = '\0';
    dup2(savedErr, 2);
    close(savedErr);
    lseek(file, 0, SEEK_SET);
    const std::string got = Pending(file);
    close(file);
    EXPECT_EQ(got, "kstread: read marks are off\nKestrel News Reader: the caller's time is up\n");
}

}   // namespace
