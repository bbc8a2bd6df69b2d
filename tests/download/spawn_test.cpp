/*
 * Runs small Unix programs through kit::RunChildOnLink over a local socketpair and checks their
 * output, exit status and reaping. SocketLink wraps the door's end, and the tests play the caller
 * on the other end with write and ReadPeer. SpawnTest's cases run both with the link's descriptor
 * offered to the child and with the kit relaying; RelayTest's cases, which hang up during the run,
 * use only the relay. RunChild blocks until the run is over, so whatever the caller does meanwhile
 * happens on a second thread.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/unique_fd.h"
#include "door/kit/link.h"
#include "door/kit/spawn.h"
#include "tests/support/fixtures.h"

namespace {

// The caller's end of a socketpair as a link: bytes pass unchanged. As the
// kit's links do, it keeps its descriptor non-blocking.
class SocketLink : public kit::Link {
public:
    SocketLink(int fd, kit::LinkKind kind, bool childMayUse) : fd_(fd), kind_(kind), childMayUse_(childMayUse) {
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    }
    kit::LinkKind Kind() const override { return kind_; }
    int PollFd() const override { return fd_; }
    int ChildFd() const override { return childMayUse_ ? fd_ : -1; }
    // Returns the byte count, 0 when nothing is there yet, and -1 when the line is gone. recv's
    // own 0, a closed peer, therefore becomes -1, which keeps a hang-up apart from a quiet line.
    long Read(uint8_t* buffer, std::size_t capacity) override {
        ssize_t n = recv(fd_, buffer, capacity, 0);
        if (n > 0) return static_cast<long>(n);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
        return -1;
    }
    bool Write(const uint8_t* data, std::size_t n) override {
        while (n > 0) {
            // With MSG_NOSIGNAL a closed peer shows up as an error and a false return; a SIGPIPE
            // would end the whole test process.
            ssize_t w = send(fd_, data, n, MSG_NOSIGNAL);
            if (w > 0) {
                data += w;
                n -= static_cast<std::size_t>(w);
            } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                pollfd p{fd_, POLLOUT, 0};
                // No timeout is needed for a hang-up: poll reports it unasked, and the next send
                // then fails.
                poll(&p, 1, -1);
            } else if (w < 0 && errno == EINTR) {
                continue;
            } else {
                return false;
            }
        }
        return true;
    }

private:
    int fd_;
    kit::LinkKind kind_;
    bool childMayUse_;
};

// Reads from the caller's end until n bytes came or the end closed.
std::string ReadPeer(int fd, std::size_t n, int timeoutMs = 10000) {
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[65536];
    while (got.size() < n) {
        // Recomputed on each pass, so timeoutMs bounds the whole call and not each chunk.
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0) break;
        // One read may bring more than n bytes, so surplus output already waiting lands in the
        // result and fails an exact comparison.
        ssize_t r = read(fd, buffer, sizeof buffer);
        if (r <= 0) break;
        got.append(buffer, static_cast<std::size_t>(r));
    }
    return got;
}

class SpawnTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        door_.Reset(pair[0]);
        caller_.Reset(pair[1]);
        // true: the child gets the link's descriptor (serial, stdio);
        // false: the kit relays (telnet socket).
        bool direct = GetParam();
        link_ =
            std::make_unique<SocketLink>(door_.Get(), direct ? kit::LinkKind::serial : kit::LinkKind::telnet, direct);
    }
    void TearDown() override {
        // No child is left behind, reaped or not.
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
        // ECHILD means that there are no children at all; a running child would have given 0
        // above, and an unreaped one its pid.
        EXPECT_EQ(errno, ECHILD);
    }
    kit::ChildRun RunChild(std::vector<std::string> argv) { return kit::RunChildOnLink(argv, link_.get(), -1); }

    // Owns the descriptor that link_ only borrows. Members are destroyed in reverse order, so the
    // link goes before its descriptor closes.
    UniqueFd door_;
    UniqueFd caller_;
    std::unique_ptr<SocketLink> link_;
    harness::TempDir dir_;
};

TEST_P(SpawnTest, CallerAndChildTalk) {
    // The socket buffers these bytes until the child starts. head stops after five, so the caller
    // need not close its end.
    ASSERT_EQ(write(caller_.Get(), "hello", 5), 5);
    kit::ChildRun run = RunChild({"head", "-c", "5"});
    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(run.carrierLost);
    EXPECT_EQ(ReadPeer(caller_.Get(), 5, 2000), "hello");
}

// A megabyte of every byte value, the caller reading while it comes.
TEST_P(SpawnTest, LargeOutputArrivesWhole) {
    std::string data(1 << 20, '\0');
    // The fixed seed gives the same bytes in every run.
    std::mt19937 random(7);
    for (char& c : data) c = static_cast<char>(random());
    std::string file = dir_.File("data.bin");
    ASSERT_TRUE(harness::WriteFile(file, data));
    std::string got;
    // The reader has to run beside the child: a megabyte can overfill the socket's buffer, and cat
    // would then wait for a reader that comes only after RunChild returns.
    std::thread reader([&] { got = ReadPeer(caller_.Get(), data.size()); });
    kit::ChildRun run = RunChild({"cat", file});
    reader.join();
    EXPECT_EQ(run.status, 0);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing a megabyte of binary data.
    EXPECT_TRUE(got == data) << "got " << got.size() << " bytes";
}

struct StatusCase {
    const char* name;
    std::vector<std::string> argv;
    int status;
};

// Expected values follow the shell's convention: an exit code passes through, a program that
// cannot be started gives 127, and SIGTERM (15) gives 128 + 15 = 143.
TEST_P(SpawnTest, ExitStatus) {
    const StatusCase cases[] = {
        {"exit_code", {"sh", "-c", "exit 3"}, 3},
        {"missing_program", {"/no/such/program", "x"}, 127},
        {"empty_program", {""}, 127},
        {"signal", {"sh", "-c", "kill -TERM $$"}, 128 + SIGTERM},
    };
    for (const StatusCase& c : cases) {
        EXPECT_EQ(RunChild(c.argv).status, c.status) << c.name;
    }
}

// No shell: the words reach the program as they are.
TEST_P(SpawnTest, ArgumentsAreNotInterpreted) {
    kit::ChildRun run = RunChild({"printf", "%s|", "a b", "$HOME", "; echo no", "*"});
    EXPECT_EQ(run.status, 0);
    // printf repeats its format for each argument, so the lengths are 4 + 6 + 10 + 2 = 22.
    EXPECT_EQ(ReadPeer(caller_.Get(), 22, 2000), "a b|$HOME|; echo no|*|");
}

// The child's stderr never goes to the caller.
TEST_P(SpawnTest, StderrDoesNotReachTheCaller) {
    kit::ChildRun run = RunChild({"sh", "-c", "echo complaint >&2; echo fine"});
    EXPECT_EQ(run.status, 0);
    // Asking for 100 bytes, more than should come, makes ReadPeer wait out its 500 ms, so a late
    // stray line would be caught too.
    EXPECT_EQ(ReadPeer(caller_.Get(), 100, 500), "fine\n");
}

TEST_P(SpawnTest, DescriptorsOfTheDoorAreNotInherited) {
    // Opened without O_CLOEXEC, so a plain fork and exec would pass it on to the child.
    UniqueFd other(open("/dev/null", O_RDONLY));
    ASSERT_TRUE(other.Valid());
    std::string check = "test -e /dev/fd/" + std::to_string(other.Get()) + " && echo leaked || echo clean";
    RunChild({"sh", "-c", check});
    EXPECT_EQ(ReadPeer(caller_.Get(), 100, 500), "clean\n");
}

INSTANTIATE_TEST_SUITE_P(Links, SpawnTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "direct" : "relayed"; });

// A separate fixture, because an instantiation's parameters apply to every test of its suite, and
// these tests are to run with false only.
class RelayTest : public SpawnTest {};

// The caller hangs up in the middle: the child is stopped and reaped, and
// the run says so.
TEST_P(RelayTest, CarrierLossStopsTheChild) {
    std::thread hangUp([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        caller_.Reset();
    });
    auto start = std::chrono::steady_clock::now();
    kit::ChildRun run = RunChild({"sleep", "30"});
    hangUp.join();
    EXPECT_TRUE(run.carrierLost);
    EXPECT_EQ(run.status, 128 + SIGTERM);
    // Far below sleep's 30 seconds, which shows that the child was stopped and not waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// A child that ignores SIGTERM is killed.
TEST_P(RelayTest, StubbornChildIsKilled) {
    std::thread hangUp([&] {
        // Leaves the shell time to set its trap; a SIGTERM arriving earlier would end it with 143
        // instead of the expected 137.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        caller_.Reset();
    });
    kit::ChildRun run = RunChild({"sh", "-c", "trap '' TERM; while :; do sleep 1; done"});
    hangUp.join();
    EXPECT_TRUE(run.carrierLost);
    EXPECT_EQ(run.status, 128 + SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(Telnet, RelayTest, ::testing::Values(false), [](const auto&) { return "relayed"; });

// The child gets the link's descriptor blocking (head fails on EAGAIN), and
// the kit gets it back non-blocking.
TEST(SpawnDirect, ChildReadsBlockingLinkKeepsNonBlocking) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    UniqueFd door(pair[0]);
    UniqueFd caller(pair[1]);
    SocketLink link(door.Get(), kit::LinkKind::serial, true);
    std::thread late([&] {
        // The delay lets head start reading while the socket is still empty, the moment at which a
        // non-blocking descriptor would fail.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(write(caller.Get(), "abc", 3), 3);
    });
    kit::ChildRun run = kit::RunChildOnLink({"head", "-c", "3"}, &link, -1);
    late.join();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(ReadPeer(caller.Get(), 3, 2000), "abc");
    // O_NONBLOCK belongs to the open file description, which the child's duplicate shares, so a
    // change made for the child stays visible here until it is undone.
    EXPECT_NE(fcntl(door.Get(), F_GETFL) & O_NONBLOCK, 0);
}

TEST(SwapSetup, RecordsItsArguments) {
    SwapSetup("/var/tmp/kestrel/", kSwapUseXms | kSwapUseEms);
    EXPECT_EQ(kit::SwapDirectoryForTests(), "/var/tmp/kestrel/");
    EXPECT_EQ(kit::SwapMemoryTypesForTests(), 3);
}

}   // namespace
