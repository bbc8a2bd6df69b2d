// A real telnet client (inetutils) in tmux under a UTF-8 locale calls a
// small host that hands the call to kstread: the caller reads the main
// menu's box drawing as the box characters, because the door measured the
// terminal and sends it UTF-8.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/harness.h"

namespace {

constexpr int kWaitMs = 10000;

using harness::CommandOutput;
using harness::Installed;

class TelnetClientTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (!tmux.empty()) CommandOutput(tmux + " kill-server 2>/dev/null");
    }
    // Pane text as tmux holds it, until it holds text or the time is up.
    bool WaitForPane(const std::string& text, std::string& pane) {
        for (int waited = 0; waited < kWaitMs; waited += 50) {
            pane = CommandOutput(tmux + " capture-pane -p 2>/dev/null");
            if (pane.find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    harness::TempDir dir;
    std::string tmux;
};

TEST_F(TelnetClientTest, Utf8TelnetCallerSeesTheMainMenuBox) {
    if (!Installed("telnet") || !Installed("tmux")) {
        GTEST_SKIP() << "telnet (inetutils-telnet) or tmux is not installed (tools/install-deps.sh installs them)";
    }
    ASSERT_TRUE(harness::MakePacket(dir.File("today"), "DEC 21, 2026"));
    ASSERT_TRUE(harness::WriteConfig(dir.Path(), {dir.File("today")}));
    const std::string portFile = dir.File("port");
    harness::SessionOptions options;
    options.workingDirectory = dir.Path();
    harness::Session host({DOOR_HOST_BIN, dir.Path(), portFile, KSTREAD_BIN}, harness::Link::Pty(), options);
    // The host writes nothing to its terminal: look at the file between pumps.
    for (int waited = 0; harness::ReadFile(portFile).empty() && waited < kWaitMs && host.Running(); waited += 20) {
        host.Pump(20);
    }
    const int port = std::atoi(harness::ReadFile(portFile).c_str());
    ASSERT_GT(port, 0);

    tmux = "env LANG=C.UTF-8 LC_ALL=C.UTF-8 tmux -u -f /dev/null -S " + dir.File("tmux.socket");
    const std::string start = tmux + " new-session -d -x 80 -y 25 'telnet 127.0.0.1 " + std::to_string(port) + "'";
    ASSERT_EQ(std::system(start.c_str()), 0);

    std::string pane;
    ASSERT_TRUE(WaitForPane("Exit to BBS", pane)) << pane;
    std::string top = "\u250C";
    for (int i = 0; i < 78; ++i) top += "\u2500";
    top += "\u2510";
    EXPECT_EQ(pane.substr(0, pane.find('\n')), top) << pane;
    EXPECT_NE(pane.find("\u2502  "), std::string::npos) << pane;
    EXPECT_NE(pane.find("\u2514\u2500"), std::string::npos) << pane;
    EXPECT_NE(pane.find("Kestrel News Reader v1.00"), std::string::npos) << pane;
    EXPECT_NE(pane.find("Main Menu"), std::string::npos) << pane;
    EXPECT_NE(pane.find("R - Read Articles"), std::string::npos) << pane;
    // Nothing of the probe is left on the screen.
    EXPECT_EQ(pane.find("\u00E9"), std::string::npos) << pane;
    EXPECT_EQ(pane.find("\u251C\u2310"), std::string::npos) << pane;

    ASSERT_EQ(std::system((tmux + " send-keys x Enter").c_str()), 0);
    EXPECT_EQ(host.WaitExit(kWaitMs), 0) << pane;
}

}   // namespace
