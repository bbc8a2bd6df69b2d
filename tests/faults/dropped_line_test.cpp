// The caller's line dropped, and the door told to stop, on every screen: the
// door ends at once with its errorlevel, leaves no process behind and uses
// no processor time on the way out.
#include <signal.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/faults/fault_support.h"

namespace {

using faults::kWaitMs;

// One step of the way to a screen: keys to send, then what shows the screen
// has come (on the caller's screen, or in the raw bytes when it is not text).
struct Step {
    std::string keys;
    std::string screenText;
    std::string rawBytes;
};

// The main menu is up once its bottom bar is drawn.
const Step kMainMenu{"", "CTRL-R - Redraw", ""};
const Step kSectionMenu{"R\r", "Select Article", ""};
const Step kViewer{"1\r", "FIRST HEADLINE", ""};
const Step kPacketMenu{"S\r", "2 - 12/20/2026", ""};
const Step kProtocolMenu{"D\r", "Select Transfer Protocol", ""};
// sz's first ZMODEM header reaches the caller: the transfer program runs.
const Step kTransfer{"Z\r", "",
                     "**\x18"
                     "B00"};

struct ScreenCase {
    const char* name;
    std::vector<Step> steps;
    int minutesLeft = 60;
    // The RIPscrip probe waits a whole second without looking at the line
    // (its wait is for the terminal's answer, not the kit's), so a drop
    // during it is seen only when the wait is over.
    int endWithinMs = 1000;
    // ExitCleanup is installed once the packets are known, after the probe.
    bool cleanupInstalled = true;
};

const ScreenCase kScreens[] = {
    {"main_menu", {kMainMenu}},
    {"section_menu", {kMainMenu, kSectionMenu}},
    {"viewer", {kMainMenu, kSectionMenu, kViewer}},
    {"packet_menu", {kMainMenu, kPacketMenu}},
    {"protocol_menu", {kMainMenu, kProtocolMenu}},
    {"transfer", {kMainMenu, kProtocolMenu, kTransfer}},
    {"rip_probe", {{"", "", "\x1b[!"}}, 60, 2000, false},
    // A minute left: the time warning is given as soon as the main menu
    // waits for a key, over its bottom bar (so the menu is seen in the
    // bytes), and stays on for ten seconds.
    {"time_warning", {{"", "Your time is almost up", "CTRL-R"}}, 1},
};

class ScreenFaultTest : public faults::DoorOnSocket, public ::testing::WithParamInterface<ScreenCase> {
protected:
    // Starts the door and walks it to the case's screen.
    std::unique_ptr<harness::Session> CallToScreen() {
        WriteDrop(GetParam().minutesLeft);
        auto call = Call();
        for (const Step& step : GetParam().steps) {
            const std::size_t from = call->CallerBytes().size();
            if (!step.keys.empty()) {
                call->SendCaller(step.keys);
            }
            if (!step.screenText.empty()) {
                EXPECT_TRUE(call->WaitForText(step.screenText, kWaitMs)) << "waiting for " << step.screenText << "\n"
                                                                         << call->Caller().Dump();
            }
            if (!step.rawBytes.empty()) {
                EXPECT_TRUE(WaitForBytes(*call, step.rawBytes, from)) << call->CallerBytes().substr(from);
            }
        }
        return call;
    }

    // Ends the session by what(), then checks how the door went.
    void ExpectCleanEnd(harness::Session& call, const std::function<void()>& what, int errorlevel) {
        const pid_t pid = call.Pid();
        const long cpuBefore = call.CpuTimeMs();
        const auto start = std::chrono::steady_clock::now();
        what();
        const int status = call.WaitExit(kWaitMs);
        const auto tookMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        RecordProperty("end_ms", static_cast<int>(tookMs));
        RecordProperty("end_cpu_ms", static_cast<int>(call.CpuTimeMs() - cpuBefore));
        EXPECT_EQ(status, errorlevel) << call.StderrBytes();
        EXPECT_LE(tookMs, GetParam().endWithinMs);
        // Spinning for the time it took would show as that much CPU time.
        EXPECT_LE(call.CpuTimeMs() - cpuBefore, 200);
        std::string left;
        EXPECT_TRUE(faults::SessionGone(pid, 1000, left)) << "left running:\n" << left;
    }
};

TEST_P(ScreenFaultTest, LineDroppedEndsWithCarrierLost) {
    auto call = CallToScreen();
    if (HasFailure()) {
        return;
    }
    ExpectCleanEnd(
        *call, [&] { call->CloseCaller(); }, 2);
}

TEST_P(ScreenFaultTest, HangUpSignalEndsWithCarrierLost) {
    auto call = CallToScreen();
    if (HasFailure()) {
        return;
    }
    ExpectCleanEnd(
        *call, [&] { call->Signal(SIGHUP); }, 2);
}

TEST_P(ScreenFaultTest, TerminateSignalEndsWithExitCleanupShown) {
    auto call = CallToScreen();
    if (HasFailure()) {
        return;
    }
    const std::size_t before = call->CallerBytes().size();
    ExpectCleanEnd(
        *call, [&] { call->Signal(SIGTERM); }, 1);
    if (!GetParam().cleanupInstalled) {
        return;
    }
    // The line is still up: the caller sees ExitCleanup clear the screen in
    // grey on black.
    call->Pump(100);
    EXPECT_NE(call->CallerBytes().find('\f', before), std::string::npos);
    EXPECT_EQ(call->Caller().Text(2), "") << call->Caller().Dump();
    EXPECT_EQ(call->Caller().Attribute(1, 1), 0x07);
}

INSTANTIATE_TEST_SUITE_P(Screens, ScreenFaultTest, ::testing::ValuesIn(kScreens),
                         [](const auto& info) { return std::string(info.param.name); });

}   // namespace

namespace {

// With the sysop's console beside the caller, the kit's own end after a
// drop also gives the console back as it found it.
class ConsoleFaultTest : public faults::DoorOnSocket {};

TEST_F(ConsoleFaultTest, DropWhileReadingLeavesTheConsoleCooked) {
    harness::SessionOptions options;
    options.workingDirectory = dir.Path();
    harness::Session call({KSTREAD_BIN, dir.File("DOOR32.SYS")},
                          harness::Link::SocketAtFd(faults::kSocketFd, /*consoleOnPty=*/true), options);
    ASSERT_TRUE(call.WaitForCallerText("CTRL-R - Redraw", kWaitMs)) << call.Caller().Dump();
    call.SendCaller("R\r");
    ASSERT_TRUE(call.WaitForCallerText("Select Article", kWaitMs)) << call.Caller().Dump();
    call.SendCaller("1\r");
    ASSERT_TRUE(call.WaitForCallerText("FIRST HEADLINE", kWaitMs)) << call.Caller().Dump();
    ASSERT_TRUE(call.WaitForConsoleText("FIRST HEADLINE", kWaitMs)) << call.Console().Dump();

    const pid_t pid = call.Pid();
    call.CloseCaller();
    EXPECT_EQ(call.WaitExit(kWaitMs), 2);
    const auto settings = call.ConsoleTermios();
    ASSERT_TRUE(settings.has_value());
    EXPECT_TRUE(harness::IsCooked(*settings));
    std::string left;
    EXPECT_TRUE(faults::SessionGone(pid, 1000, left)) << "left running:\n" << left;
}

}   // namespace
