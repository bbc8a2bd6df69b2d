// The socket link over a socketpair: the caller's end is read and written
// directly by the test.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "door/kit/fd_io.h"
#include "door/kit/socket_link.h"
#include "tests/links/descriptors.h"

namespace kit {
namespace {

using linktest::FdPair;
using linktest::SocketPair;

// Waits (in poll) for bytes on fd and returns what a single read gives.
std::string ReadSome(int fd, int timeoutMs = 2000) {
    pollfd p{fd, POLLIN, 0};
    // A timeout, a poll error and end of file all come back as an empty string, so a missing
    // answer fails the comparison instead of hanging the test.
    if (poll(&p, 1, timeoutMs) <= 0) {
        return {};
    }
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// Reads from the link until it gives count bytes or a second passes.
std::string ReadFromLink(Link& link, std::size_t count) {
    std::string got;
    uint8_t buffer[256];
    for (int i = 0; i < 100 && got.size() < count; ++i) {
        pollfd p{link.PollFd(), POLLIN, 0};
        poll(&p, 1, 10);
        long n = link.Read(buffer, sizeof buffer);
        // Zero is not the end: it appends nothing and the loop polls again, as when only telnet
        // commands arrived. Only a negative result, the lost carrier, stops early.
        if (n < 0) {
            break;
        }
        got.append(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(n));
    }
    return got;
}

// The length comes from the view, so NUL bytes are sent too. A short write counts as failure.
bool Send(int fd, std::string_view bytes) {
    return write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

bool Write(Link& link, std::string_view bytes) {
    return link.Write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

class SocketLinkTest : public testing::Test {
protected:
    FdPair pair = SocketPair();
    int door() const { return pair.a.Get(); }
    int caller() const { return pair.b.Get(); }
};

TEST_F(SocketLinkTest, TelnetDoublesIacOut) {
    SocketLink link(door(), true);
    // The literal is split because "\xFFb" would be read as one hex escape, taking the b as a
    // digit.
    ASSERT_TRUE(Write(link,
                      "a\xFF"
                      "b"));
    EXPECT_EQ(ReadSome(caller()),
              "a\xFF\xFF"
              "b");
}

// The filter must keep its state between reads. A WILL command vanishes, a CR at the end of one
// read swallows the NUL that starts the next, and a subnegotiation opened in one send is closed in
// another. CR LF arrives as CR alone, and a doubled IAC as one 0xFF.
TEST_F(SocketLinkTest, TelnetFiltersInAcrossReads) {
    SocketLink link(door(), true);
    ASSERT_TRUE(Send(caller(),
                     "\xFF\xFB\x01"
                     "a\r"));
    EXPECT_EQ(ReadFromLink(link, 2), "a\r");
    // The explicit length of 5 is needed because the leading NUL would otherwise end the string at
    // once.
    ASSERT_TRUE(Send(caller(), std::string("\0b\xFF\xFA\x18", 5)));
    EXPECT_EQ(ReadFromLink(link, 1), "b");
    ASSERT_TRUE(Send(caller(), "VT100\xFF\xF0\r\n\xFF\xFF"));
    EXPECT_EQ(ReadFromLink(link, 2), "\r\xFF");
}

TEST_F(SocketLinkTest, RawPassesBytesAndOffersTheSocketToAChild) {
    SocketLink raw(door(), false);
    EXPECT_EQ(raw.Kind(), LinkKind::rawSocket);
    EXPECT_EQ(raw.ChildFd(), door());
    ASSERT_TRUE(Write(raw, "\xFF\r\n"));
    EXPECT_EQ(ReadSome(caller()), "\xFF\r\n");
    ASSERT_TRUE(Send(caller(), "\xFF\xFD\x01\r\n"));
    EXPECT_EQ(ReadFromLink(raw, 5), "\xFF\xFD\x01\r\n");

    SocketLink telnet(door(), true);
    EXPECT_EQ(telnet.Kind(), LinkKind::telnet);
    // A child writing straight to the socket would bypass the IAC doubling and filtering, so the
    // telnet link offers no descriptor.
    EXPECT_EQ(telnet.ChildFd(), -1);
}

TEST_F(SocketLinkTest, NothingThereReadsZero) {
    SocketLink link(door(), true);
    uint8_t buffer[16];
    // Zero means nothing yet, while -1 means the caller is gone. The socket is in blocking mode
    // here, so Read itself must not wait.
    EXPECT_EQ(link.Read(buffer, sizeof buffer), 0);
    EXPECT_TRUE(link.CarrierPresent());
}

TEST_F(SocketLinkTest, CallerHangingUpIsCarrierLoss) {
    SocketLink link(door(), true);
    ASSERT_TRUE(Send(caller(), "x"));
    // The byte sent before the close is still queued. It has to be delivered first, and only then
    // do reads report the loss, on the second call as well as the first.
    pair.b.Reset();
    EXPECT_EQ(ReadFromLink(link, 1), "x");
    uint8_t buffer[16];
    EXPECT_EQ(link.Read(buffer, sizeof buffer), -1);
    EXPECT_EQ(link.Read(buffer, sizeof buffer), -1);
    EXPECT_FALSE(link.CarrierPresent());
}

TEST_F(SocketLinkTest, WritingToAGoneCallerFailsWithoutSigpipe) {
    SocketLink link(door(), true);
    pair.b.Reset();
    // By default SIGPIPE would end the whole test program here, so reaching the next line is part
    // of the check.
    EXPECT_FALSE(Write(link, "hello"));
    EXPECT_FALSE(link.CarrierPresent());
}

TEST_F(SocketLinkTest, SlowCallerLosesNoByteOfALongScreen) {
    // Small buffers keep the megabyte from fitting in the socket, so the write has to wait for the
    // caller.
    int small = 4096;
    setsockopt(door(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(caller(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    std::string screen(1 << 20, '\0');
    for (std::size_t i = 0; i < screen.size(); ++i) {
        // The bytes cover the IAC value as well: index 73 gives 511, and 511 & 0xFF is 255, which
        // telnet must double. The i / 251 term shifts the pattern so it does not simply repeat
        // every 256 bytes.
        screen[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    }
    std::string expected;
    TelnetFilter::Encode(reinterpret_cast<const uint8_t*>(screen.data()), screen.size(), expected);

    std::string received;
    // Reading needs its own thread, since Write cannot finish until someone empties the socket.
    std::thread reader([&] {
        // The caller stops reading for a while before taking everything.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        char buffer[8192];
        while (received.size() < expected.size()) {
            pollfd p{caller(), POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0) {
                break;
            }
            ssize_t n = read(caller(), buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            received.append(buffer, static_cast<std::size_t>(n));
        }
    });
    SocketLink link(door(), true);
    EXPECT_TRUE(Write(link, screen));
    // The reader owns received until this join; looking at it earlier would be a data race.
    reader.join();
    EXPECT_EQ(received.size(), expected.size());
    // Comparing inside EXPECT_TRUE keeps a failure from printing over a megabyte of binary.
    EXPECT_TRUE(received == expected);
}

TEST_F(SocketLinkTest, HangUpCheckEndsAWriteToAStalledCaller) {
    int small = 4096;
    setsockopt(door(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    // Nobody reads the caller's end, so only this check can end the write. It is set outside any
    // link object and must be cleared below, or it would reach later tests.
    SetLinkHangUpCheck([] { return true; });
    SocketLink link(door(), false);
    const std::string screen(1 << 20, 'x');
    EXPECT_FALSE(Write(link, screen));
    SetLinkHangUpCheck(nullptr);
}

TEST_F(SocketLinkTest, HandedOverFlagsStayAndRestorePutsThemBack) {
    const int blocking = fcntl(door(), F_GETFL);
    ASSERT_EQ(blocking & O_NONBLOCK, 0);
    {
        SocketLink link(door(), true);
        uint8_t buffer[8];
        EXPECT_EQ(link.Read(buffer, sizeof buffer), 0);
        ASSERT_TRUE(Write(link, "x"));
        // Reading and writing without waiting must not be done by switching the socket's flags,
        // not even while the link is alive.
        EXPECT_EQ(fcntl(door(), F_GETFL), blocking);
        // Whatever changes the mode meanwhile, Restore puts back what was handed over.
        fcntl(door(), F_SETFL, blocking | O_NONBLOCK);
        link.Restore();
        EXPECT_EQ(fcntl(door(), F_GETFL), blocking);
        // The mode is changed again after the explicit Restore, so that the destructor has
        // something to put back.
        fcntl(door(), F_SETFL, blocking | O_NONBLOCK);
    }
    EXPECT_EQ(fcntl(door(), F_GETFL), blocking) << "the link's end did not restore";

    // Now the socket is handed over non-blocking. Restore must return to the state found at
    // construction, not force blocking mode.
    fcntl(door(), F_SETFL, blocking | O_NONBLOCK);
    {
        SocketLink link(door(), false);
        link.Restore();
    }
    EXPECT_NE(fcntl(door(), F_GETFL) & O_NONBLOCK, 0) << "a non-blocking socket was changed";
}

TEST_F(SocketLinkTest, LinkNeverClosesOrShutsDownTheSocket) {
    { SocketLink link(door(), true); }
    // The link is already destroyed here. Sending in both directions shows that neither half of
    // the connection was shut down.
    ASSERT_TRUE(Send(door(), "still"));
    EXPECT_EQ(ReadSome(caller()), "still");
    ASSERT_TRUE(Send(caller(), "open"));
    EXPECT_EQ(ReadSome(door()), "open");
}

TEST(CallerSocket, OnlyAConnectedStreamSocket) {
    FdPair stream = SocketPair();
    FdPair datagram = SocketPair(SOCK_DGRAM);
    FdPair pipe = linktest::Pipe();
    // This is a stream socket too, but a listening one has no peer, so the type alone is not
    // enough to pass.
    UniqueFd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;   // a bare family asks for an abstract address
    ASSERT_EQ(bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(sa_family_t)), 0);
    ASSERT_EQ(listen(listener.Get(), 1), 0);
    EXPECT_TRUE(IsCallerSocket(stream.a.Get()));
    EXPECT_FALSE(IsCallerSocket(datagram.a.Get()));
    EXPECT_FALSE(IsCallerSocket(pipe.a.Get()));
    EXPECT_FALSE(IsCallerSocket(listener.Get()));
    EXPECT_FALSE(IsCallerSocket(-1));
    // A number that was open a moment ago tests a different case from -1, which was never a
    // descriptor.
    int closed = dup(pipe.b.Get());
    close(closed);
    EXPECT_FALSE(IsCallerSocket(closed));
}

}   // namespace
}   // namespace kit
