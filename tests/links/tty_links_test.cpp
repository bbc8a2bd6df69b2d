// The standard I/O and serial links over pipes and ptys.
#include <gtest/gtest.h>

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>

#include "door/kit/link_choice.h"
#include "door/kit/serial_link.h"
#include "door/kit/stdio_link.h"
#include "tests/links/descriptors.h"

namespace kit {
namespace {

using linktest::FdPair;

// Runs the standard I/O and serial links over pipes, socket pairs and ptys while the test holds
// the far end and plays the caller. Bytes written at the far end are fetched with ReadLink, and
// bytes sent with Write are fetched with ReadSome; both wait up to two seconds, so a missing byte
// fails a test rather than hanging it. Closing the far end must show as carrier loss, and
// destroying a link must put the terminal settings back. ReadSome returns an empty string for a
// timeout, an end of file and an error alike.
std::string ReadSome(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0) {
        return {};
    }
    char buffer[256];
    ssize_t n = read(fd, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// The poll result is ignored on purpose: Read is called even after a timeout, and its own result
// tells the cases apart. It is the byte count, 0 for nothing waiting or -1 for a lost carrier; got
// changes only when bytes came.
long ReadLink(Link& link, std::string& got) {
    pollfd p{link.PollFd(), POLLIN, 0};
    poll(&p, 1, 2000);
    uint8_t buffer[64];
    long n = link.Read(buffer, sizeof buffer);
    if (n > 0) {
        got.assign(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(n));
    }
    return n;
}

// The length comes from the view, so a std::string may hold NUL bytes while a literal ends at its
// first one.
bool Write(Link& link, std::string_view bytes) {
    return link.Write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST(StdioLinkTest, BytesUnchangedBothWays) {
    FdPair in = linktest::Pipe();
    FdPair out = linktest::Pipe();
    // The link gets the read end of one pipe and the write end of the other; in.b and out.a stay
    // with the test.
    StdioLink link(in.a.Get(), out.b.Get());
    EXPECT_EQ(link.Kind(), LinkKind::stdio);
    EXPECT_EQ(link.ChildFd(), kChildUsesDoorStdio);
    uint8_t buffer[8];
    // The descriptor blocks, so Read has to find out that nothing is waiting before it reads, or
    // the test would hang here.
    EXPECT_EQ(link.Read(buffer, sizeof buffer), 0) << "a blocking pipe with nothing in it";

    // A telnet layer would change these bytes (0xFF is its command byte, CR LF becomes CR); this
    // link must not.
    ASSERT_EQ(write(in.b.Get(), "\xFF\r\n", 3), 3);
    std::string got;
    EXPECT_EQ(ReadLink(link, got), 3);
    EXPECT_EQ(got, "\xFF\r\n");
    ASSERT_TRUE(Write(link, "\xFF\xFF\r"));
    EXPECT_EQ(ReadSome(out.a.Get()), "\xFF\xFF\r");
}

// Standard output on a pipe, or on a socket pair as some hosts give it
// (sent on without waits, the shared descriptor's flags never touched).
class StdioOutputTest : public ::testing::TestWithParam<bool> {};

TEST_P(StdioOutputTest, SlowReaderLosesNoByteAndTheDescriptorStaysBlocking) {
    FdPair in = linktest::Pipe();
    FdPair out = GetParam() ? linktest::SocketPair() : linktest::Pipe();
    // One mebibyte is far more than a pipe or socket buffer holds by default, so Write has to wait
    // for the reader part of the way.
    std::string screen(1 << 20, '\0');
    for (std::size_t i = 0; i < screen.size(); ++i) {
        // The i / 509 term breaks the 256-byte period of i * 13: bytes 0 and 256 are both 0, but
        // byte 512 is 1. A lost or doubled block therefore shifts the pattern visibly.
        screen[i] = static_cast<char>(i * 13 + i / 509);
    }
    std::string received;
    std::thread reader([&] {
        // Gives the buffer time to fill before the first read.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        char buffer[8192];
        ssize_t n;
        // Stops by size, because the test still holds the write end and no end of file would come.
        while (received.size() < screen.size() && (n = read(out.a.Get(), buffer, sizeof buffer)) > 0) {
            received.append(buffer, static_cast<std::size_t>(n));
        }
    });
    StdioLink link(in.a.Get(), out.b.Get());
    EXPECT_TRUE(Write(link, screen));
    // The thread appends to received, so it may be looked at only after the join.
    reader.join();
    EXPECT_TRUE(received == screen);
    // O_NONBLOCK belongs to the open file description, so setting it would also change the
    // descriptor for other processes that share it.
    EXPECT_EQ(fcntl(out.b.Get(), F_GETFL) & O_NONBLOCK, 0);
}

INSTANTIATE_TEST_SUITE_P(PipeAndSocket, StdioOutputTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "SocketPair" : "Pipe"; });

TEST(StdioLinkTest, EndOfInputIsCarrierLoss) {
    FdPair in = linktest::Pipe();
    FdPair out = linktest::Pipe();
    StdioLink link(in.a.Get(), out.b.Get());
    // This was the last write end, so the link now reads end of file, where an open but empty pipe
    // gives 0.
    in.b.Reset();
    std::string got;
    EXPECT_EQ(ReadLink(link, got), -1);
    EXPECT_FALSE(link.CarrierPresent());
}

TEST(StdioLinkTest, ClosedOutputIsCarrierLossNotSigpipe) {
    FdPair in = linktest::Pipe();
    FdPair out = linktest::Pipe();
    StdioLink link(in.a.Get(), out.b.Get());
    // Writing to a pipe without a reader raises SIGPIPE, which by default ends the process;
    // reaching the next check shows that it did not.
    out.a.Reset();
    EXPECT_FALSE(Write(link, "hello"));
}

TEST(StdioLinkTest, TerminalInputIsRawUntilRestore) {
    linktest::Pty pty = linktest::OpenPty();
    ASSERT_TRUE(pty.slave.Valid());
    termios before{};
    ASSERT_EQ(tcgetattr(pty.slave.Get(), &before), 0);
    // Echo must be on beforehand, or finding it off later would prove nothing.
    ASSERT_NE(before.c_lflag & ECHO, 0u);
    {
        StdioLink link(pty.slave.Get(), pty.slave.Get());
        termios during{};
        tcgetattr(pty.slave.Get(), &during);
        EXPECT_EQ(during.c_lflag & (ECHO | ICANON), 0u);
        ASSERT_EQ(write(pty.master.Get(), "k", 1), 1);
        std::string got;
        EXPECT_EQ(ReadLink(link, got), 1);
        EXPECT_EQ(got, "k");
        // An echoed key would come back to the master side.
        pollfd p{pty.master.Get(), POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 50), 0) << "the key was echoed";
    }
    // The link went out of scope above, and its destructor restores the settings.
    termios after{};
    tcgetattr(pty.slave.Get(), &after);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
}

TEST(SerialLinkTest, RawLineWithDcdThatCountsAndSettingsPutBack) {
    linktest::Pty pty = linktest::OpenPty();
    ASSERT_TRUE(pty.slave.Valid());
    termios before{};
    tcgetattr(pty.slave.Get(), &before);
    {
        std::string error;
        std::unique_ptr<SerialLink> link = SerialLink::Open(pty.slavePath, error);
        ASSERT_TRUE(link) << error;
        EXPECT_EQ(link->Kind(), LinkKind::serial);
        termios during{};
        // Settings belong to the terminal, so the test's own descriptor shows what the link set
        // through the one it opened.
        tcgetattr(pty.slave.Get(), &during);
        EXPECT_EQ(during.c_lflag & (ECHO | ICANON | ISIG), 0u);
        // With CLOCAL set, the terminal driver would ignore a drop of the carrier line.
        EXPECT_EQ(during.c_cflag & CLOCAL, 0u);
        EXPECT_TRUE(link->CarrierPresent()) << "a pty tells no DCD and counts as up";

        // With ISIG on, 0x03 would become an interrupt signal, and with ICRNL on, the CR would
        // arrive as LF.
        ASSERT_EQ(write(pty.master.Get(), "\x03\r", 2), 2);
        std::string got;
        EXPECT_EQ(ReadLink(*link, got), 2);
        EXPECT_EQ(got, "\x03\r");
        ASSERT_TRUE(Write(*link, "\xC4\n"));
        EXPECT_EQ(ReadSome(pty.master.Get()), "\xC4\n") << "output was translated";
    }
    termios after{};
    tcgetattr(pty.slave.Get(), &after);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
}

TEST(SerialLinkTest, HangUpIsCarrierLoss) {
    linktest::Pty pty = linktest::OpenPty();
    ASSERT_TRUE(pty.slave.Valid());
    std::string error;
    std::unique_ptr<SerialLink> link = SerialLink::Adopt(pty.slave.Get(), error);
    ASSERT_TRUE(link) << error;
    // Closing the master hangs up the slave, much as a dropped line does.
    pty.master.Reset();
    std::string got;
    EXPECT_EQ(ReadLink(*link, got), -1);
    EXPECT_FALSE(link->CarrierPresent());
}

TEST(SerialLinkTest, NoTerminalNoLine) {
    std::string error;
    EXPECT_FALSE(SerialLink::Open("/dev/null", error));
    EXPECT_EQ(error, "The serial line /dev/null is not a terminal device");
    EXPECT_FALSE(SerialLink::Open("/nonexistent/ttyS9", error));
    // The same string is used twice, so the new message must replace the old one.
    EXPECT_EQ(error, "Cannot open the serial line /nonexistent/ttyS9: No such file or directory");
}

TEST(SerialLinkTest, DevicePathOfAComPort) {
    {
        linktest::EnvSetting unset("KSTREAD_SERIAL_DEVICE", std::nullopt);
        EXPECT_EQ(SerialDevicePath(0), "/dev/ttyS0");
        EXPECT_EQ(SerialDevicePath(3), "/dev/ttyS3");
        EXPECT_EQ(SerialDevicePath(-1), "");
    }
    linktest::EnvSetting set("KSTREAD_SERIAL_DEVICE", "/dev/ttyUSB0");
    EXPECT_EQ(SerialDevicePath(1), "/dev/ttyUSB0");
    // The variable wins over any port number, even one that has no device path of its own.
    EXPECT_EQ(SerialDevicePath(-1), "/dev/ttyUSB0");
}

}   // namespace
}   // namespace kit

namespace kit {
namespace {

// The door's own terminal, however it is named: the controlling terminal
// (also as /dev/tty, whose device number is 5:0, not the pty's) or the
// terminal on standard input. Another pty is not.
TEST(OwnTerminal, ControllingTerminalAndStandardIoAreOwn) {
    linktest::Pty other = linktest::OpenPty();
    ASSERT_TRUE(other.slave.Valid());
    // Whatever the test runner's own terminal is, this pty is none of ours.
    EXPECT_FALSE(IsOwnTerminal(other.slave.Get()));
    {
        linktest::SwappedFd onStdin(STDIN_FILENO, other.slave.Get());
        EXPECT_TRUE(IsOwnTerminal(other.slave.Get()));
    }

    linktest::Pty pty = linktest::OpenPty();
    ASSERT_TRUE(pty.slave.Valid());
    const std::string name = ttyname(pty.slave.Get());
    // A child is used because a controlling terminal belongs to a whole session, and the test
    // runner's must stay as it is. The child leaves by _exit, so it runs none of the runner's
    // clean-up, and its exit status names the step that failed.
    const pid_t pid = fork();
    if (pid == 0) {
        // A session of its own with the pty as controlling terminal, and
        // standard I/O elsewhere.
        setsid();
        if (ioctl(pty.slave.Get(), TIOCSCTTY, 0) != 0) _exit(10);
        const int null = open("/dev/null", O_RDWR);
        // With standard I/O on /dev/null, only the controlling terminal can make the answer yes.
        for (int fd : {0, 1, 2}) dup2(null, fd);
        const int tty = open("/dev/tty", O_RDWR | O_NOCTTY);
        const int byName = open(name.c_str(), O_RDWR | O_NOCTTY);
        if (tty < 0 || byName < 0) _exit(11);
        if (!IsOwnTerminal(tty)) _exit(12);
        if (!IsOwnTerminal(byName)) _exit(13);
        if (IsOwnTerminal(other.slave.Get())) _exit(14);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "10: no controlling terminal, 11: cannot open, 12: /dev/tty, 13: by name, 14: other";
}

}   // namespace
}   // namespace kit
