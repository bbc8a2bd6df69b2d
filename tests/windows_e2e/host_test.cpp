// The project's Win32 test host under wine, checked with a door in
// miniature (tests/windows/e2e/standin_door.cpp): the caller's socket handed
// over in DOOR32.SYS and by inheritance, the door's end reported, the line
// dropping, and a download through the stand-in transfer program with
// lrzsz on both sides. What kstread.exe's tests stand on.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/harness.h"
#include "tests/windows_e2e/wine_host.h"

namespace {

constexpr int kWaitMs = 15000;
constexpr int kTransferMs = 60000;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t from = 0; from < text.size();) {
        const std::size_t end = text.find("\r\n", from);
        if (end == std::string::npos) {
            lines.push_back(text.substr(from) + "<no CR LF>");
            break;
        }
        lines.push_back(text.substr(from, end - from));
        from = end + 2;
    }
    return lines;
}

class TestHost : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string why = e2e::WhyNotRunnable({"standin-door.exe", "transfer-standin.exe"}); !why.empty()) {
            GTEST_SKIP() << why;
        }
    }
    std::vector<std::string> StandinDoor(std::vector<std::string> more = {}) {
        std::vector<std::string> door = {e2e::WinePath(e2e::WindowsProgram("standin-door.exe")), "%f"};
        door.insert(door.end(), more.begin(), more.end());
        return door;
    }
    harness::TempDir dir_;
};

TEST_F(TestHost, HandsTheSocketOverInDoor32SysAndReportsTheDoorsEnd) {
    e2e::WineCall call(dir_.Path(), {.minutes = 42, .bbs = "Mystic BBS 1.12", .alias = "Night Owl", .node = 3},
                       StandinDoor());
    ASSERT_TRUE(call.Connected()) << call.Failure();
    harness::Session& door = call.Door();
    ASSERT_TRUE(door.WaitForCallerText("Stand-in door for Night Owl, 42 minutes left, node 3.", kWaitMs))
        << door.Caller().Dump() << door.Console().Dump();

    const std::vector<std::string> drop = Lines(harness::ReadFile(dir_.File("node3/DOOR32.SYS")));
    ASSERT_EQ(drop.size(), 11u) << harness::ReadFile(dir_.File("node3/DOOR32.SYS"));
    EXPECT_EQ(drop[0], "2");
    EXPECT_FALSE(drop[1].empty());
    EXPECT_EQ(drop[1].find_first_not_of("0123456789"), std::string::npos) << drop[1];
    EXPECT_NE(drop[1], "0");
    const std::vector<std::string> rest(drop.begin() + 2, drop.end());
    EXPECT_EQ(rest, (std::vector<std::string>{"38400", "Mystic BBS 1.12", "1", "Test Caller", "Night Owl", "10", "42",
                                              "1", "3"}));

    door.SendCaller("x");
    EXPECT_TRUE(door.WaitForCallerText("Key x.", kWaitMs)) << door.Caller().Dump();
    door.SendCaller("q");
    EXPECT_EQ(call.WaitExit(kWaitMs), 0) << door.Console().Dump();
    EXPECT_EQ(call.ReportedExitCode(), 0) << door.Console().Dump();
    // The door's last line came before the host let the caller go.
    EXPECT_TRUE(door.Caller().Contains("Bye.")) << door.Caller().Dump();
    EXPECT_TRUE(door.WaitFor([&] { return door.CallerEof(); }, kWaitMs));
}

TEST_F(TestHost, ADroppedLineEndsTheDoor) {
    e2e::WineCall call(dir_.Path(), {}, StandinDoor());
    ASSERT_TRUE(call.Connected()) << call.Failure();
    harness::Session& door = call.Door();
    ASSERT_TRUE(door.WaitForCallerText("Keys:", kWaitMs)) << door.Caller().Dump() << door.Console().Dump();
    door.CloseCaller();
    EXPECT_EQ(call.WaitExit(kWaitMs), 2) << door.Console().Dump();
    EXPECT_EQ(call.ReportedExitCode(), 2) << door.Console().Dump();
}

// Every byte value, 0xFF runs and ZMODEM's own control bytes among them.
std::string FileBytes() {
    std::string data(96 * 1024, '\0');
    std::mt19937 random(2027);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i < 256 ? i : random());
    data.replace(1000, 6, "\xFF\xFF\xFF\x18\x18\x18");
    return data;
}

// The door starts the transfer program on the inherited handle; it bridges
// the handle to sz on the Linux side, and rz on the caller's side gets the
// file intact, on a raw line and on a telnet one.
TEST_F(TestHost, DownloadThroughTheTransferProgramArrivesIntact) {
    const std::string data = FileBytes();
    ASSERT_TRUE(harness::WriteFile(dir_.File("PACKET.ZIP"), data));
    ASSERT_TRUE(harness::MakeDirectories(dir_.File("received")));
    for (const bool telnet : {false, true}) {
        SCOPED_TRACE(telnet ? "telnet" : "raw");
        std::remove(dir_.File("received/PACKET.ZIP").c_str());
        e2e::SzSender sender(dir_.Path());
        const std::string file = e2e::WinePath(dir_.File("PACKET.ZIP"));
        e2e::WineCall call(dir_.Path(),
                           {.environment = {{"KESTREL_E2E_SZ_PORT", std::to_string(sender.Port())},
                                            {"KESTREL_E2E_TELNET", telnet ? "1" : "0"}}},
                           StandinDoor({e2e::WinePath(e2e::WindowsProgram("transfer-standin.exe")), file}));
        ASSERT_TRUE(call.Connected()) << call.Failure();
        harness::Session& door = call.Door();
        ASSERT_TRUE(door.WaitForCallerText("Keys:", kWaitMs)) << door.Caller().Dump() << door.Console().Dump();

        e2e::CallerReceiver receiver(door, "Sending " + file + ".\r\n", telnet);
        door.SendCaller("d");
        EXPECT_EQ(receiver.Receive(dir_.File("received"), kTransferMs), 0) << door.Caller().Dump();
        const std::string received = harness::ReadFile(dir_.File("received/PACKET.ZIP"));
        EXPECT_EQ(received.size(), data.size());
        EXPECT_TRUE(received == data) << "the file arrived changed";
        EXPECT_EQ(sender.Requests(), std::vector<std::string>{file});

        EXPECT_TRUE(door.WaitForCallerText("The transfer ended with 0.", kWaitMs)) << door.Caller().Dump();
        door.SendCaller("q");
        EXPECT_EQ(call.WaitExit(kWaitMs), 0) << door.Console().Dump();
    }
}

}   // namespace
