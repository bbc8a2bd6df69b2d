// kstread.exe under wine, called through the project's Win32 test host as a
// Windows BBS calls a socket door: DOOR32.SYS type 2 with the inherited
// socket's handle. Reading and the menus, a dropped line, the time limit,
// and a ZMODEM download through the stand-in transfer program with rz on
// the caller's side. Skipped, saying so, until the Windows build has
// kstread.exe.
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/door_walks.h"
#include "tests/support/harness.h"
#include "tests/windows_e2e/wine_host.h"

namespace {

constexpr int kWaitMs = 15000;
constexpr int kTransferMs = 60000;
// Less than a minute left: the minute, and wine's start on top.
constexpr int kTimeUpMs = 90000;
constexpr std::string_view kTransferBegins = "CTRL-X several times to abort.\r\n";

std::string ArchiveBytes() {
    std::string data(32 * 1024, '\0');
    std::mt19937 random(1995);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i < 256 ? i : random());
    data.replace(300, 4, "\xFF\xFF\xFF\xFF");
    return data;
}

class KstreadUnderWine : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string why = e2e::WhyNotRunnable({"kstread.exe", "transfer-standin.exe"}); !why.empty()) {
            GTEST_SKIP() << why;
        }
        ASSERT_TRUE(harness::MakePacket(dir_.File("today"), "DEC 21, 2026", {.zip = archive_}));
        ASSERT_TRUE(harness::MakePacket(dir_.File("older"), "DEC 20, 2026", {.zip = "older archive"}));
        ASSERT_TRUE(harness::MakeDirectories(dir_.File("received")));
        // The record holds 65 characters a path: the transfer program is
        // copied next to it rather than named in the build.
        std::filesystem::copy_file(e2e::WindowsProgram("transfer-standin.exe"), dir_.File("XFER.EXE"));
        ASSERT_TRUE(harness::WriteConfig(
            dir_.Path(), {e2e::WinePath(dir_.File("today/")), e2e::WinePath(dir_.File("older/"))},
            {.downloadEnabled = 1, .transferCommand = e2e::WinePath(dir_.File("XFER.EXE")), .appendSeparator = false}));
    }

    std::unique_ptr<e2e::WineCall> Call(e2e::HostOptions options = {}) {
        options.environment.push_back({"KESTREL_E2E_SZ_PORT", std::to_string(sender_.Port())});
        options.environment.push_back({"KESTREL_E2E_TELNET", "1"});
        auto call = std::make_unique<e2e::WineCall>(
            dir_.Path(), options, std::vector<std::string>{e2e::WinePath(e2e::WindowsProgram("kstread.exe")), "%f"});
        EXPECT_TRUE(call->Connected()) << call->Failure();
        return call;
    }

    std::string archive_ = ArchiveBytes();
    harness::TempDir dir_;
    e2e::SzSender sender_{dir_.Path()};
};

TEST_F(KstreadUnderWine, ReadsASectionThroughTheMenusAndLeaves) {
    auto call = Call();
    ASSERT_TRUE(call->Connected());
    harness::Session& door = call->Door();
    ASSERT_TRUE(harness::MainMenuShown(door, e2e::kWineStartMs)) << door.Caller().Dump() << door.Console().Dump();
    EXPECT_TRUE(door.Caller().Contains("Exit to BBS")) << door.Caller().Dump();
    ASSERT_TRUE(harness::OpenSection(door, 1, "NewsLine - 12/21/2026", kWaitMs));
    EXPECT_TRUE(door.WaitForCallerText(harness::SectionHeadline(0), kWaitMs)) << door.Caller().Dump();
    EXPECT_TRUE(door.WaitForCallerText(harness::SectionStory(0), kWaitMs)) << door.Caller().Dump();
    ASSERT_TRUE(harness::BackToMainMenu(door, kWaitMs));
    EXPECT_TRUE(harness::ExitToBbs(door, kWaitMs));
    EXPECT_EQ(call->ReportedExitCode(), 0) << door.Console().Dump();
}

TEST_F(KstreadUnderWine, ADroppedLineEndsTheDoorWithErrorlevel2) {
    auto call = Call();
    ASSERT_TRUE(call->Connected());
    harness::Session& door = call->Door();
    ASSERT_TRUE(harness::OpenSectionMenu(door, e2e::kWineStartMs)) << door.Console().Dump();
    door.CloseCaller();
    EXPECT_EQ(call->WaitExit(kWaitMs), 2) << door.Console().Dump();
}

// 0 minutes left is less than a minute: warned at once, and sent back with
// errorlevel 3 when it is over.
TEST_F(KstreadUnderWine, TimeUpEndsTheDoorWithErrorlevel3) {
    auto call = Call({.minutes = 0});
    ASSERT_TRUE(call->Connected());
    harness::Session& door = call->Door();
    EXPECT_TRUE(door.WaitForCallerText("less than a minute is left", e2e::kWineStartMs)) << door.Caller().Dump();
    EXPECT_EQ(call->WaitExit(kTimeUpMs), 3) << door.Console().Dump();
    EXPECT_NE(door.CallerBytes().find("Your time is up."), std::string::npos) << door.Caller().Dump();
}

TEST_F(KstreadUnderWine, ZmodemDownloadThroughTheTransferProgramArrivesIntact) {
    auto call = Call();
    ASSERT_TRUE(call->Connected());
    harness::Session& door = call->Door();
    ASSERT_TRUE(harness::MainMenuShown(door, e2e::kWineStartMs)) << door.Console().Dump();
    door.SendCaller("D\r");
    ASSERT_TRUE(door.WaitForCallerText("Select Transfer Protocol", kWaitMs)) << door.Caller().Dump();

    e2e::CallerReceiver receiver(door, std::string(kTransferBegins), true);
    door.SendCaller("Z\r");
    EXPECT_EQ(receiver.Receive(dir_.File("received"), kTransferMs), 0) << door.Caller().Dump();
    const std::string received = harness::ReadFile(dir_.File("received/KESTREL.ZIP"));
    EXPECT_EQ(received.size(), archive_.size());
    EXPECT_TRUE(received == archive_) << "the archive arrived changed";
    EXPECT_EQ(sender_.Requests(), std::vector<std::string>{e2e::WinePath(dir_.File("today/KESTREL.ZIP"))});

    ASSERT_TRUE(door.WaitForCallerText("Read Articles", kWaitMs)) << door.Caller().Dump();
    EXPECT_TRUE(harness::ExitToBbs(door, kWaitMs));
}

}   // namespace
