// The Win32 console under wine, seen from the sysop's chair: wine makes the
// pty a program runs on its console, so the harness's xterm screen shows
// what the console draws and the keys typed into the pty reach the program
// as console key events. kstread.exe beside a caller (the caller's screen
// and the status rows on the console, a sysop key), kstread.exe in a local
// session, and setup.exe writing KSTIMP.CMD and KSTREAD.CFG with real
// keystrokes. Skipped, saying so, without wine or the Windows build.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/reader_config.h"
#include "tests/support/door_walks.h"
#include "tests/support/harness.h"
#include "tests/windows_e2e/wine_host.h"

namespace {

constexpr int kWaitMs = 15000;

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

class ConsoleUnderWine : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string why = e2e::WhyNotRunnable({"kstread.exe", "setup.exe"}); !why.empty()) {
            GTEST_SKIP() << why;
        }
    }

    void WritePacketsAndConfig() {
        ASSERT_TRUE(harness::MakePacket(dir_.File("today"), "DEC 21, 2026"));
        ASSERT_TRUE(harness::MakePacket(dir_.File("older"), "DEC 20, 2026"));
        ASSERT_TRUE(harness::WriteConfig(dir_.Path(),
                                         {e2e::WinePath(dir_.File("today/")), e2e::WinePath(dir_.File("older/"))},
                                         {.appendSeparator = false}));
    }

    harness::TempDir dir_;
};

// A sysop key on the console and the errorlevel it ends the door with.
// Wine's console takes ESC and the letter as Alt with the letter.
struct SysopKeyCase {
    const char* name;
    const char* key;
    int errorlevel;
};

class SysopKeyUnderWine : public ConsoleUnderWine, public ::testing::WithParamInterface<SysopKeyCase> {};

// The caller's main menu on the console too, the status rows under it with
// the caller and the time left; the caller's keys still work, and the
// sysop's key ends the call: Alt-H hangs up (5), Alt-D drops the caller to
// the BBS (6).
TEST_P(SysopKeyUnderWine, TheConsoleShowsTheCallerAndTheSysopsKeyEndsTheCall) {
    WritePacketsAndConfig();
    e2e::WineCall call(dir_.Path(), {.minutes = 42, .alias = "Night Owl"},
                       {e2e::WinePath(e2e::WindowsProgram("kstread.exe")), "%f"});
    ASSERT_TRUE(call.Connected()) << call.Failure();
    harness::Session& door = call.Door();
    ASSERT_TRUE(harness::MainMenuShown(door, e2e::kWineStartMs)) << door.Caller().Dump() << door.Console().Dump();
    harness::TerminalScreen& console = door.Console();
    ASSERT_TRUE(door.WaitForConsoleText("Read Articles", kWaitMs)) << console.Dump();
    ASSERT_TRUE(door.WaitFor([&] { return console.FindRow("Time left:") != 0; }, kWaitMs)) << console.Dump();
    const std::string status = console.Text(console.FindRow("Time left:"));
    EXPECT_NE(status.find("Test Caller"), std::string::npos) << console.Dump();
    EXPECT_NE(status.find("Time left:  4"), std::string::npos) << console.Dump();
    // The caller's menu row for row.
    const int menuRow = door.Caller().FindRow("Read Articles");
    EXPECT_EQ(console.FindRow("Read Articles"), menuRow) << console.Dump() << door.Caller().Dump();
    EXPECT_EQ(console.Text(menuRow), door.Caller().Text(menuRow));
    for (int column = 1; column <= 80; ++column) {
        EXPECT_EQ(console.Attribute(menuRow, column), door.Caller().Attribute(menuRow, column)) << column;
    }

    ASSERT_TRUE(harness::OpenSectionMenu(door, kWaitMs));
    const int sectionRow = door.Caller().FindRow("NewsLine");
    ASSERT_NE(sectionRow, 0) << door.Caller().Dump();
    EXPECT_TRUE(door.WaitFor([&] { return console.Text(sectionRow) == door.Caller().Text(sectionRow); }, kWaitMs))
        << console.Dump() << door.Caller().Dump();

    ASSERT_TRUE(e2e::WineHasTheTerminal(door, kWaitMs));
    door.SendConsole(GetParam().key);
    EXPECT_EQ(call.WaitExit(kWaitMs), GetParam().errorlevel) << console.Dump();
    EXPECT_EQ(call.ReportedExitCode(), GetParam().errorlevel) << console.Dump();
}

INSTANTIATE_TEST_SUITE_P(Keys, SysopKeyUnderWine,
                         ::testing::Values(SysopKeyCase{"AltH", "\033h", 5}, SysopKeyCase{"AltD", "\033d", 6}),
                         [](const auto& info) { return std::string(info.param.name); });

// The sysop alone at the console: LOCAL on the command line, or a
// DOOR32.SYS of type 0 without a socket, which a Windows host writes for a
// local logon.
struct LocalCase {
    const char* name;
    bool dropFile;
};

class LocalSessionUnderWine : public ConsoleUnderWine, public ::testing::WithParamInterface<LocalCase> {};

TEST_P(LocalSessionUnderWine, DrawsTheMenuOnTheConsoleAndLeavesWithErrorlevel0) {
    WritePacketsAndConfig();
    std::string argument = "LOCAL";
    if (GetParam().dropFile) {
        ASSERT_TRUE(harness::WriteDoor32Sys(dir_.File("DOOR32.SYS"), {.commType = 0, .handle = 0, .baud = 0}));
        argument = e2e::WinePath(dir_.File("DOOR32.SYS"));
    }
    auto door = e2e::WineOnConsole(dir_.Path(), {e2e::WindowsProgram("kstread.exe"), argument});
    ASSERT_TRUE(harness::MainMenuShown(*door, e2e::kWineStartMs)) << door->Console().Dump();
    ASSERT_TRUE(e2e::WineHasTheTerminal(*door, kWaitMs));
    EXPECT_TRUE(door->Console().Contains("Exit to BBS")) << door->Console().Dump();
    ASSERT_TRUE(harness::OpenSectionMenu(*door, kWaitMs)) << door->Console().Dump();
    EXPECT_TRUE(door->Console().Contains("NewsLine")) << door->Console().Dump();
    door->SendConsole("X");
    ASSERT_TRUE(harness::MainMenuShown(*door, kWaitMs)) << door->Console().Dump();
    EXPECT_TRUE(harness::ExitToBbs(*door, kWaitMs)) << door->Console().Dump();
}

INSTANTIATE_TEST_SUITE_P(Ways, LocalSessionUnderWine,
                         ::testing::Values(LocalCase{"LocalArgument", false}, LocalCase{"Door32Type0", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// setup.exe from a fresh directory, typed as a sysop types it: two packets
// kept (T), their directories (D), KSTIMP.CMD (B), saved (Q). The command
// file is the golden one with this directory's names; the record reads on
// Unix as the one setup there would write.
TEST_F(ConsoleUnderWine, SetupWritesTheImportCommandFileAndTheRecord) {
    // Copied here, so the command file names kstimp.exe beside it.
    std::filesystem::copy_file(e2e::WindowsProgram("setup.exe"), dir_.File("setup.exe"));
    auto setup = e2e::WineOnConsole(dir_.Path(), {dir_.File("setup.exe"), e2e::WinePath(dir_.Path())});
    harness::TerminalScreen& screen = setup->Console();
    auto atMainMenu = [&] { return setup->WaitFor([&] { return screen.Text(14) == "     Selection ==>"; }, kWaitMs); };
    ASSERT_TRUE(setup->WaitForConsoleText("Main Menu", e2e::kWineStartMs)) << screen.Dump();
    ASSERT_TRUE(atMainMenu()) << screen.Dump();
    ASSERT_TRUE(e2e::WineHasTheTerminal(*setup, kWaitMs));
    EXPECT_EQ(screen.Text(1), std::string(23, ' ') + "Kestrel News Reader Setup v1.0");
    EXPECT_EQ(screen.Text(10), "     B - Generate Batch Files");
    EXPECT_EQ(screen.Attribute(5, 36), 0x1E) << screen.Dump();

    setup->SendConsole("t");
    ASSERT_TRUE(setup->WaitForConsoleText("Toggles and Switches", kWaitMs)) << screen.Dump();
    setup->SendConsole(
        "n\x7f"
        "2\r");   // DEL: the terminal's Backspace
    ASSERT_TRUE(setup->WaitFor([&] { return screen.Text(11).ends_with("- 2"); }, kWaitMs)) << screen.Dump();
    setup->SendConsole("q");
    ASSERT_TRUE(atMainMenu()) << screen.Dump();

    const std::string today = e2e::WinePath(dir_.File("today"));
    const std::string older = e2e::WinePath(dir_.File("older"));
    setup->SendConsole("d");
    ASSERT_TRUE(setup->WaitForConsoleText("\"today's\" Kestrel packet files", kWaitMs)) << screen.Dump();
    setup->SendConsole(today + "\r");
    ASSERT_TRUE(setup->WaitForConsoleText("1 days old", kWaitMs)) << screen.Dump();
    setup->SendConsole(older + "\r");
    ASSERT_TRUE(setup->WaitForConsoleText("file transfer utility", kWaitMs)) << screen.Dump();
    setup->SendConsole("\r");
    ASSERT_TRUE(setup->WaitForConsoleText("swap file", kWaitMs)) << screen.Dump();
    setup->SendConsole("\r");
    ASSERT_TRUE(atMainMenu()) << screen.Dump();
    EXPECT_TRUE(harness::FileExists(dir_.File("today"))) << "the D screen makes the directories";

    const std::string incoming = e2e::WinePath(dir_.File("IN 100% & more"));
    setup->SendConsole("b");
    ASSERT_TRUE(setup->WaitForConsoleText("What directory will contain the new KESTREL.ZIP?", kWaitMs))
        << screen.Dump();
    setup->SendConsole(incoming + "\r");
    ASSERT_TRUE(setup->WaitForConsoleText("KSTIMP.CMD created, press any key.", kWaitMs)) << screen.Dump();
    setup->SendConsole(" ");
    ASSERT_TRUE(atMainMenu()) << screen.Dump();
    setup->SendConsole("q");
    EXPECT_EQ(setup->WaitExit(kWaitMs), 0) << screen.Dump();

    const std::string golden = harness::ReadFile(KESTREL_WINDOWS_FIXTURES "/KSTIMP.CMD");
    ASSERT_FALSE(golden.empty());
    const std::string expected =
        Replaced(Replaced(golden, "C:\\KSTREAD\\kstimp.exe", e2e::WinePath(dir_.File("kstimp.exe"))),
                 "C:\\BBS\\IN 100%% & more", Replaced(incoming, "%", "%%"));
    EXPECT_EQ(harness::ReadFile(dir_.File("KSTIMP.CMD")), expected);

    ReaderConfig wanted{};
    NewReaderConfig(wanted);
    wanted.issuesKept = 2;
    std::strcpy(wanted.packetDirs[0], (today + "\\").c_str());
    std::strcpy(wanted.packetDirs[1], (older + "\\").c_str());
    const auto bytes = EncodeReaderConfig(wanted);
    EXPECT_EQ(harness::ReadFile(dir_.File("KSTREAD.CFG")), std::string(bytes.begin(), bytes.end()));
    ReaderConfig read{};
    ASSERT_EQ(LoadReaderConfigForDoor(dir_.File("KSTREAD.CFG").c_str(), read), ConfigLoadResult::ok);
    EXPECT_EQ(read.issuesKept, 2);
    EXPECT_STREQ(read.packetDirs[0], (today + "\\").c_str());
    EXPECT_STREQ(read.packetDirs[1], (older + "\\").c_str());
}

}   // namespace
