// Fetching over HTTP from a small server of the test's own on loopback.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "common/unique_fd.h"
#include "kstpack/feed_fetch.h"
#include "kstpack/feed_parser.h"

namespace {

// Runs the feed fetcher against a tiny HTTP server on a thread of the test process, and against
// local paths. The path in the URL picks the server's behaviour: a good feed, a redirect, silence
// or too much data. The fixture pairs a server with tight limits, and the tests check the body
// that arrives or the error text. A pipe shared by the server's waits lets its destructor stop the
// thread at any of them.
constexpr const char* kFeed =
    "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Loop</title>"
    "<item><title>Served over loopback</title><description>It works.</description></item>"
    "</channel></rss>";
// 65536 bytes, the figure the expected error texts spell out.
constexpr long kTestLimit = 64 * 1024;

// HTTP/1.0, one connection at a time, a few fixed paths.
class LoopbackServer {
public:
    // The port is left at 0, so the kernel picks a free one and getsockname() reads it back;
    // parallel runs don't collide. Listening starts before the thread does, so a client that
    // connects early waits in the queue. On failure no thread is started.
    LoopbackServer() {
        listener_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        int pipeFds[2];
        if (!listener_.Valid() || ::bind(listener_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_.Get(), 8) != 0 ||
            ::getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            ::pipe2(pipeFds, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "cannot listen on loopback";
            return;
        }
        stopRead_.Reset(pipeFds[0]);
        stopWrite_.Reset(pipeFds[1]);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    // The byte is never read, so the stop pipe stays readable and each later Wait() fails too,
    // whether the thread is accepting or in the middle of an answer. The join must come before the
    // descriptors it uses are destroyed.
    ~LoopbackServer() {
        if (thread_.joinable()) {
            (void)!::write(stopWrite_.Get(), "x", 1);
            thread_.join();
        }
    }

    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    // Waits for fd or the stop pipe; false when stopping or timed out.
    bool Wait(int fd, int timeoutMs) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopRead_.Get(), POLLIN, 0}};
        // The stop pipe wins even when fd is ready as well. A failed poll() also counts as false.
        return ::poll(fds, 2, timeoutMs) > 0 && fds[1].revents == 0;
    }

    void Serve() {
        while (Wait(listener_.Get(), -1)) {
            UniqueFd client(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (client.Valid()) {
                Answer(client.Get());
            }
        }
    }

    void Send(int fd, const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            // send() may take only part of the bytes, hence the loop. Without MSG_NOSIGNAL, a
            // client that drops an oversized body would kill the test process with SIGPIPE.
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                return;   // the client gave up
            }
            sent += static_cast<std::size_t>(n);
        }
    }

    void Answer(int fd) {
        std::string request;
        char buffer[1024];
        // A request can arrive in pieces, so reading goes on to the blank line that ends the
        // headers.
        while (request.find("\r\n\r\n") == std::string::npos && Wait(fd, 5000)) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                return;
            }
            request.append(buffer, static_cast<std::size_t>(n));
        }
        // In "GET /good HTTP/1.1" the first blank is at 3, so start is 4; the next is at 9, which
        // gives 5 characters, "/good". With no blank at all, npos + 1 is 0 and the path matches
        // none of those below, so the answer is 404.
        const std::size_t start = request.find(' ') + 1;
        const std::string path = request.substr(start, request.find(' ', start) - start);
        // Each entry in headers must bring its own line end, as the blank line before the body is
        // added here.
        const auto reply = [&](const std::string& status, const std::string& headers, const std::string& body) {
            Send(fd, "HTTP/1.0 " + status + "\r\nContent-Type: application/rss+xml\r\n" + headers + "\r\n" + body);
        };
        if (path == "/good") {
            reply("200 OK", "Content-Length: " + std::to_string(std::strlen(kFeed)) + "\r\n", kFeed);
        } else if (path == "/slow") {
            // The request has been read in full, so fd turns readable when the client closes, well
            // before the 5 s if it keeps to its limit of 1 s.
            Wait(fd, 5000);   // until the client hangs up
        } else if (path == "/moved") {
            reply("302 Found", "Location: /good\r\n", "");
        } else if (path == "/loop") {
            reply("302 Found", "Location: /loop\r\n", "");
        } else if (path == "/to-file") {
            reply("302 Found", "Location: file:///etc/passwd\r\n", "");
        } else if (path == "/big") {
            // With no Content-Length the client can't know the size beforehand and has to count
            // the bytes as they come.
            reply("200 OK", "", std::string(4 * kTestLimit, 'x'));   // length unknown until the end
        } else if (path == "/big-declared") {
            // Here the 262144 bytes are announced, so the size is known before the body starts.
            reply("200 OK", "Content-Length: " + std::to_string(4 * kTestLimit) + "\r\n",
                  std::string(4 * kTestLimit, 'x'));
        } else {
            reply("404 Not Found", "", "gone");
        }
    }

    UniqueFd listener_;
    UniqueFd stopRead_;
    UniqueFd stopWrite_;
    int port_ = 0;
    std::thread thread_;
};

class FetchTest : public ::testing::Test {
protected:
    // Runs before the suite's first fixture exists, so no server thread of the suite is alive
    // while the environment changes.
    static void SetUpTestSuite() {
        // A proxy of the environment must not stand between us and loopback.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
            ::unsetenv(name);
        }
    }
    LoopbackServer server;
    // In order: seconds to wait, bytes of body, redirects to follow.
    const kstpack::FetchLimits limits{1, kTestLimit, 5};
};

// The redirect's own body is empty and its Location has no host, so the second pass needs the path
// resolved against the server and the final body returned.
TEST_F(FetchTest, GoodFeedAndARedirectToIt) {
    for (const char* path : {"/good", "/moved"}) {
        std::string body, error;
        ASSERT_TRUE(kstpack::FetchFeed(server.Url(path), limits, body, error)) << path << ": " << error;
        kstpack::ParsedFeed feed;
        ASSERT_TRUE(kstpack::ParseFeed(body, feed, error)) << error;
        ASSERT_EQ(feed.items.size(), 1u);
        EXPECT_EQ(feed.items[0].title, "Served over loopback");
    }
}

struct Failure {
    const char* path;
    const char* error;
};

// WithParamInterface rather than TestWithParam, which would bring in a second ::testing::Test base
// beside the fixture's.
class FetchFailure : public FetchTest, public ::testing::WithParamInterface<Failure> {};

TEST_P(FetchFailure, GivesOneClearLine) {
    std::string body, error;
    EXPECT_FALSE(kstpack::FetchFeed(server.Url(GetParam().path), limits, body, error));
    // The table holds only a part of the message, so the wording around it may change.
    EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
    // A failed fetch may leave part of the body behind, but no more than the limit.
    EXPECT_LE(body.size(), static_cast<std::size_t>(kTestLimit));
}

INSTANTIATE_TEST_SUITE_P(Table, FetchFailure,
                         ::testing::Values(Failure{"/missing", "HTTP status 404"},
                                           Failure{"/slow", "no answer within 1 s"},
                                           Failure{"/loop", "more than 5 redirects"},
                                           Failure{"/to-file", "file"},   // never followed off the web
                                           Failure{"/big", "larger than the limit of 65536 bytes"},
                                           Failure{"/big-declared", "larger than the limit of 65536 bytes"}));

TEST(FetchLocal, FileAndItsLimit) {
    std::string body, error;
    // KSTPACK_FIXTURES must be a string literal, as the file name is joined to it by the compiler.
    // Used alone below, it names the directory itself.
    EXPECT_TRUE(kstpack::FetchFeed(KSTPACK_FIXTURES "/empty.xml", {}, body, error)) << error;
    EXPECT_FALSE(kstpack::FetchFeed(KSTPACK_FIXTURES "/rss2.xml", {1, 100, 5}, body, error));
    EXPECT_NE(error.find("larger than the limit"), std::string::npos) << error;
    EXPECT_FALSE(kstpack::FetchFeed(KSTPACK_FIXTURES, {}, body, error));
    EXPECT_EQ(error, "a directory, not a regular file");
    // A FIFO no one writes to: refused at once, not waited on.
    harness::TempDir dir;
    // The name looks like an ordinary feed, so only the file's type can give it away.
    const std::string fifo = dir.File("feed.xml");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    EXPECT_FALSE(kstpack::FetchFeed(fifo, {}, body, error));
    EXPECT_EQ(error, "a FIFO, not a regular file");
}

}   // namespace
