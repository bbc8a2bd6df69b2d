// SETUP as a sysop meets it: the real program on a pty, read back through
// a terminal emulator.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iterator>

#include "common/reader_config.h"
#include "common/share_open.h"
#include "common/timed_wait.h"
#include "tests/support/harness.h"

namespace {

// Passed to each WaitFor, WaitForConsoleText and WaitExit below as their one shared limit, so a
// slow machine calls for a change here only.
constexpr int kWait = 5000;

// Only the working directory is set and the other options keep their defaults. It matters to the
// tests that name no directory, because setup then keeps its record where it was started.
harness::SessionOptions In(const std::string& directory) {
    harness::SessionOptions options;
    options.workingDirectory = directory;
    return options;
}

// Waits until the main menu's prompt is drawn.
bool AtMainMenu(harness::Session& setup) {
    // The prompt text is 18 columns wide, so a cursor in column 20 of row 14 stands one blank past
    // it. Text and cursor are asked for together because the text alone could already be there
    // while the screen is still being drawn. Tests call this before sending a menu key, so the key
    // is not typed into another screen.
    return setup.WaitFor(
        [&] {
            return setup.Console().Text(14) == "     Selection ==>" && setup.Console().CursorRow() == 14 &&
                   setup.Console().CursorColumn() == 20;
        },
        kWait);
}

// The exact bytes expected of a record saved from an empty directory. What is not set here must be
// zero in the file too, reserved bytes included.
std::string NewRecordBytes() {
    std::string bytes(kReaderConfigSize, '\0');
    // Bytes 0, 2, 4 and 6 become 1 and their odd neighbours stay 0, which makes four 16-bit fields
    // of value 1, low byte first.
    for (int i = 0; i < 8; i += 2) {
        bytes[std::size_t(i)] = 1;
    }
    // Seven bytes are copied without a terminator; the zero filling of the string already supplies
    // it at offset 345.
    std::memcpy(&bytes[338], "GSZ.EXE", 7);
    bytes[470] = 1;   // read marks on in a new record
    return bytes;
}

// Reads the saved record back through the program's own loader, so tests can compare fields
// instead of offsets. The loader's result is not looked at: the structure starts zeroed, and it is
// the field comparisons in the caller that decide.
ReaderConfig Load(const std::string& directory) {
    ReaderConfig config{};
    LoadReaderConfigForSetup((directory + "/KSTREAD.CFG").c_str(), config);
    return config;
}

struct QuitCase {
    const char* name;
    // True passes the directory on the command line; false starts setup inside it with no
    // argument.
    bool directoryArgument;
    const char* key;
};

class QuitAtOnceTest : public ::testing::TestWithParam<QuitCase> {};

// With an argument, setup runs in a second, unrelated directory. The record must then appear in
// the named directory and not in the working one, which shows that the argument wins. Without an
// argument the program runs in the first directory itself and the same byte comparison applies.
TEST_P(QuitAtOnceTest, WritesTheNewRecord) {
    harness::TempDir dir;
    std::vector<std::string> argv = {SETUP_BIN};
    harness::TempDir elsewhere;
    if (GetParam().directoryArgument) {
        argv.push_back(dir.Path());
    }
    harness::Session setup(argv, harness::Link::Pty(),
                           In(GetParam().directoryArgument ? elsewhere.Path() : dir.Path()));
    ASSERT_TRUE(AtMainMenu(setup)) << setup.Console().Dump();
    setup.SendConsole(GetParam().key);
    EXPECT_EQ(setup.WaitExit(kWait), 0);
    EXPECT_EQ(harness::ReadFile(dir.File("KSTREAD.CFG")), NewRecordBytes());
    EXPECT_FALSE(harness::FileExists(elsewhere.File("KSTREAD.CFG")));
    // Read after the exit: setup takes single keys while it runs, so the line settings must be
    // back to cooked for the shell that follows.
    auto settings = setup.ConsoleTermios();
    ASSERT_TRUE(settings.has_value());
    EXPECT_TRUE(harness::IsCooked(*settings));
}

// The lambda turns the case's name into the test's name, and gtest accepts only letters, digits
// and underscores there.
INSTANTIATE_TEST_SUITE_P(Ways, QuitAtOnceTest,
                         ::testing::Values(QuitCase{"ArgumentUpperQ", true, "Q"}, QuitCase{"ArgumentLowerQ", true, "q"},
                                           QuitCase{"CurrentDirectoryLowerQ", false, "q"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Rows and columns count from 1, so text after 23 blanks starts in column 24, the column whose
// colour is checked further down. An attribute holds the background in its high four bits and the
// foreground in the low four: 0x1F is colour 15 on colour 1, 0x1E is colour 14 on the same band.
TEST(SetupProgram, MainMenuRowsColumnsColours) {
    harness::TempDir dir;
    harness::Session setup({SETUP_BIN, dir.Path()}, harness::Link::Pty());
    ASSERT_TRUE(AtMainMenu(setup)) << setup.Console().Dump();
    harness::TerminalScreen& screen = setup.Console();
    EXPECT_EQ(screen.Text(1), std::string(23, ' ') + "Kestrel News Reader Setup v1.0");
    EXPECT_EQ(screen.Text(2), std::string(24, ' ') + "Copyright (c) 2026 Kestrel Software");
    EXPECT_EQ(screen.Text(3), std::string(26, ' ') + "Written for today's BBS hosts");
    EXPECT_EQ(screen.Text(5), std::string(35, ' ') + "Main Menu");
    // Columns 1 and 80 hold no text in these rows, so the checks prove that the band is painted
    // across the full width and not just behind the titles.
    for (int row = 1; row <= 5; ++row) {
        EXPECT_EQ(screen.Attribute(row, 1) >> 4, 1) << row;   // the blue band
        EXPECT_EQ(screen.Attribute(row, 80) >> 4, 1) << row;
    }
    EXPECT_EQ(screen.Attribute(1, 24), 0x1F);
    EXPECT_EQ(screen.Attribute(3, 27), 0x1F);
    EXPECT_EQ(screen.Attribute(5, 36), 0x1E);
    const std::array<std::string, 4> items = {"     T - Toggles and Switches", "     D - Directories",
                                              "     B - Generate Batch Files",
                                              "     Q - Quit Setup and Save Configuration"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(screen.Text(8 + i), items[std::size_t(i)]);
        // Five blanks put the key letter in column 6 and the dash in column 8, so the two checks
        // catch the change of colour between them.
        EXPECT_EQ(screen.Attribute(8 + i, 6), 0x0F) << i;   // the key letter
        EXPECT_EQ(screen.Attribute(8 + i, 8), 0x0B) << i;
    }
    // The band must end with row 5; row 6 is back on background 0.
    EXPECT_EQ(screen.Attribute(6, 1) >> 4, 0);
    // Column 6 is the S of the prompt and column 16 the first character of its arrow, each with a
    // colour of its own.
    EXPECT_EQ(screen.Attribute(14, 6), 0x09);
    EXPECT_EQ(screen.Attribute(14, 16), 0x0E);
    setup.SendConsole("Q");
    EXPECT_EQ(setup.WaitExit(kWait), 0);
}

TEST(SetupProgram, MeaninglessKeysChangeNothingAndUseNoProcessor) {
    harness::TempDir dir;
    harness::Session setup({SETUP_BIN, dir.Path()}, harness::Link::Pty());
    ASSERT_TRUE(AtMainMenu(setup));
    const std::string before = setup.Console().Dump();
    setup.SendConsole("X");
    // An arrow key arrives as three bytes beginning with Esc. It has to be read as one key, not as
    // an Esc followed by two ordinary characters.
    setup.SendConsole("\x1b[A");   // Up
    setup.SendConsole("7");
    // Nothing is expected to happen, so there is no condition to wait for; the pump gives the
    // program time to react wrongly before the screens are compared.
    setup.Pump(400);
    EXPECT_EQ(setup.Console().Dump(), before);
    EXPECT_EQ(setup.Console().Bells(), 0);
    // Waiting for a key blocks; it does not poll in a loop.
    const long cpu = setup.CpuTimeMs();
    // Only processor time added during this idle second pump is compared, so the cost of starting
    // up and drawing does not count.
    setup.Pump(1000);
    EXPECT_LT(setup.CpuTimeMs() - cpu, 100);
    setup.SendConsole("q");
    EXPECT_EQ(setup.WaitExit(kWait), 0);
}

TEST(SetupProgram, TogglesWithTheTerminalsBackspace) {
    harness::TempDir dir;
    harness::Session setup({SETUP_BIN, dir.Path()}, harness::Link::Pty());
    ASSERT_TRUE(AtMainMenu(setup));
    setup.SendConsole("t");
    ASSERT_TRUE(setup.WaitForConsoleText("Toggles and Switches", kWait));
    // The s flips the swap setting in row 8 and the n opens the number field in row 11. Waiting
    // for the cursor to get there makes sure the next digit goes into the field and is not taken
    // as a menu key.
    setup.SendConsole("sn");
    ASSERT_TRUE(setup.WaitFor([&] { return setup.Console().CursorRow() == 11; }, kWait));
    setup.SendConsole("4");   // the field is full
    // A new record keeps 1 issue and the field has room for one digit, so the 4 has no place and
    // rings exactly once. DEL then removes the 1, the 3 takes its place, and Enter stores 3 and
    // moves the cursor down to row 14.
    ASSERT_TRUE(setup.WaitFor([&] { return setup.Console().Bells() == 1; }, kWait));
    setup.SendConsole(
        "\x7f"
        "3\r");   // DEL is the Backspace key here
    ASSERT_TRUE(setup.WaitFor(
        [&] { return setup.Console().Text(11).ends_with("- 3") && setup.Console().CursorRow() == 14; }, kWait))
        << setup.Console().Dump();
    EXPECT_EQ(setup.Console().Text(8).substr(47), "No");
    EXPECT_EQ(setup.Console().Attribute(11, 48), 0x0F);
    // The first q only leaves the toggles screen; it is the second one, at the main menu, that
    // saves and ends the program.
    setup.SendConsole("q");
    ASSERT_TRUE(AtMainMenu(setup));
    setup.SendConsole("q");
    EXPECT_EQ(setup.WaitExit(kWait), 0);
    ReaderConfig saved = Load(dir.Path());
    EXPECT_EQ(saved.swapEnabled, 0);
    EXPECT_EQ(saved.issuesKept, 3);
    // Not touched on the screen, so it must still have a new record's value: a save must not
    // disturb the neighbouring fields.
    EXPECT_EQ(saved.useXmsEms, 1);
}

TEST(SetupProgram, DirectoriesWithEscAtTheTransferPrompt) {
    harness::TempDir dir;
    harness::Session setup({SETUP_BIN, dir.Path()}, harness::Link::Pty());
    ASSERT_TRUE(AtMainMenu(setup));
    setup.SendConsole("D");
    ASSERT_TRUE(setup.WaitForConsoleText("\"today's\" Kestrel packet files", kWait));
    setup.SendConsole(dir.File("today") + "\r");
    ASSERT_TRUE(setup.WaitForConsoleText("file transfer utility", kWait));
    // No byte follows, so the program must tell this Esc from the start of an arrow key's sequence
    // by itself. At this prompt Esc goes on to the swap file question, whereas at the first
    // directory prompt it leads back to the menu.
    setup.SendConsole("\x1b");   // Esc alone
    ASSERT_TRUE(setup.WaitForConsoleText("Enter directory to hold swap file", kWait)) << setup.Console().Dump();
    setup.SendConsole(dir.File("swap") + "\r");
    ASSERT_TRUE(AtMainMenu(setup));
    setup.SendConsole("Q");
    EXPECT_EQ(setup.WaitExit(kWait), 0);
    ReaderConfig saved = Load(dir.Path());
    // The name was typed without a closing slash. Setup adds one, and the swap directory below
    // gets the same treatment.
    EXPECT_STREQ(saved.packetDirs[0], (dir.File("today") + "/").c_str());
    EXPECT_STREQ(saved.transferCommand, "");
    EXPECT_STREQ(saved.swapDirectory, (dir.File("swap") + "/").c_str());
}

// A directory typed on a UTF-8 terminal is the filesystem's name for it,
// byte for byte, and comes back on the screen as it was typed.
TEST(SetupProgram, Utf8DirectoryKeepsTheFilesystemsBytes) {
    harness::TempDir dir;
    // The last letter is one character on the screen but two bytes, C3 A9, in the name.
    const std::string cafe = dir.File("caf\xC3\xA9");
    harness::MakeDirectories(cafe);
    {
        harness::Session setup({SETUP_BIN, dir.Path()}, harness::Link::Pty());
        ASSERT_TRUE(AtMainMenu(setup));
        setup.SendConsole("D");
        ASSERT_TRUE(setup.WaitForConsoleText("\"today's\" Kestrel packet files", kWait));
        // The first Enter ends the packet directory; the other two accept the transfer and swap
        // entries as they stand and lead back to the menu.
        setup.SendConsole(cafe + "\r\r\r");
        ASSERT_TRUE(AtMainMenu(setup)) << setup.Console().Dump();
        setup.SendConsole("Q");
        EXPECT_EQ(setup.WaitExit(kWait), 0);
    }
    EXPECT_STREQ(Load(dir.Path()).packetDirs[0], (cafe + "/").c_str());
    // No second directory beside the typed one: it and KSTREAD.CFG.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()), 2);

    harness::Session setup({SETUP_BIN, dir.Path()}, harness::Link::Pty());
    ASSERT_TRUE(AtMainMenu(setup));
    setup.SendConsole("D");
    // The second run starts from the saved record, so the prompt comes filled in with the earlier
    // answer, its separator included.
    ASSERT_TRUE(setup.WaitForConsoleText(": " + cafe + "/", kWait)) << setup.Console().Dump();
    // Backspace takes the separator and the whole é.
    setup.SendConsole("\x7f\x7f\r\r\r");
    ASSERT_TRUE(AtMainMenu(setup)) << setup.Console().Dump();
    setup.SendConsole("Q");
    EXPECT_EQ(setup.WaitExit(kWait), 0);
    // Two Backspaces turn the entry into caf, and the separator is put back on saving. If the
    // second one had removed a single byte, a stray C3 would be left before the slash.
    EXPECT_STREQ(Load(dir.Path()).packetDirs[0], dir.File("caf/").c_str());
}

// Leaving by Ctrl-C or by losing the terminal: nothing saved, the
// terminal (when it is still there) given back cooked.
struct LeaveCase {
    const char* name;
    bool hangUp;   // the terminal goes, instead of Ctrl-C typed
    // A program ended by a signal is reported as 128 plus the signal's number: 130 for SIGINT, 129
    // for SIGHUP.
    int status;
};

class LeaveWithoutSavingTest : public ::testing::TestWithParam<LeaveCase> {};

TEST_P(LeaveWithoutSavingTest, SavesNothing) {
    harness::TempDir dir;
    // A record exists beforehand, so a save of any kind would show as a difference from the old
    // bytes. The setting changed below makes sure there is something that could have been saved.
    harness::WriteConfig(dir.Path(), {dir.File("p0")});
    const std::string old = harness::ReadFile(dir.File("KSTREAD.CFG"));
    harness::Session setup({SETUP_BIN, dir.Path()}, harness::Link::Pty());
    ASSERT_TRUE(AtMainMenu(setup));
    setup.SendConsole("ts");
    ASSERT_TRUE(setup.WaitFor([&] { return setup.Console().Text(8).ends_with("No"); }, kWait));
    if (GetParam().hangUp) {
        setup.CloseConsole();
    } else {
        setup.SendConsole("\x03");
    }
    EXPECT_EQ(setup.WaitExit(kWait), GetParam().status);
    EXPECT_EQ(harness::ReadFile(dir.File("KSTREAD.CFG")), old);
    // After a hang-up the test has closed its side of the terminal, so there are no settings left
    // to read.
    if (!GetParam().hangUp) {
        auto settings = setup.ConsoleTermios();
        ASSERT_TRUE(settings.has_value());
        EXPECT_TRUE(harness::IsCooked(*settings));
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, LeaveWithoutSavingTest,
                         ::testing::Values(LeaveCase{"CtrlC", false, 128 + SIGINT},
                                           LeaveCase{"TerminalGone", true, 128 + SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

// Another process holds KSTREAD.CFG deny-all for three seconds, longer than
// the save's retries last.
TEST(SetupProgram, FailedSaveSaysSoAndKeepsTheOldFile) {
    harness::TempDir dir;
    harness::WriteConfig(dir.Path(), {dir.File("p0")}, {.transferCommand = "OLD.EXE"});
    const std::string path = dir.File("KSTREAD.CFG");
    const std::string old = harness::ReadFile(path);
    harness::Session setup({SETUP_BIN, dir.Path()}, harness::Link::Pty());
    ASSERT_TRUE(AtMainMenu(setup));
    // Changes a setting before the save is blocked. Without it, a save that wrongly went through
    // could leave the same bytes and pass unnoticed.
    setup.SendConsole("ts");
    ASSERT_TRUE(setup.WaitFor([&] { return setup.Console().Text(8).ends_with("No"); }, kWait));
    setup.SendConsole("q");
    ASSERT_TRUE(AtMainMenu(setup));

    // The pipe carries the order of events: setup has already read the record, then the child
    // opens it, and only after the child's byte arrives is Q sent. Starting the holder earlier
    // could block the load instead of the save.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t holder = ::fork();
    if (holder == 0) {
        int fd = OpenWithRetry(path.c_str(), O_RDWR);
        // The child cannot use the test's assertions, so it reports success or failure as one
        // letter and the parent asserts on it.
        char held = fd >= 0 ? 'y' : 'n';
        ssize_t ignored = ::write(ready[1], &held, 1);
        (void)ignored;
        struct timespec hold = {3, 0};
        clock_nanosleep(CLOCK_MONOTONIC, 0, &hold, nullptr);
        // The descriptor stays open until here, so the process ending is what releases the file.
        // _exit skips the exit handlers and the flushing of stdio buffers that fork copied from
        // the test program.
        _exit(0);
    }
    char held = 0;
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_EQ(held, 'y');

    setup.SendConsole("Q");
    EXPECT_EQ(setup.WaitExit(kWait), 1);
    // Collects what the program wrote just before it ended, so that the search below sees the
    // final messages.
    setup.Pump(0);
    EXPECT_NE(setup.ConsoleBytes().find("ERROR!  Couldn't save KSTREAD.CFG!\r\nConfiguration not saved.\r\n"),
              std::string::npos);
    EXPECT_EQ(harness::ReadFile(path), old);
    // Waiting for the child both reaps it and makes sure the hold is over, so the second
    // comparison reads the file with nobody holding it.
    int status = 0;
    ::waitpid(holder, &status, 0);
    EXPECT_EQ(harness::ReadFile(path), old);
}

TEST(SetupProgram, ShowPrintsEveryField) {
    harness::TempDir dir;
    harness::WriteConfig(dir.Path(), {dir.File("p0"), dir.File("p1")},
                         {.swapEnabled = 0, .swapDirectory = "/var/swap/"});
    // No key is sent in this test: with --show the program prints the record and ends by itself.
    harness::Session show({SETUP_BIN, dir.Path(), "--show"}, harness::Link::Pty());
    EXPECT_EQ(show.WaitExit(kWait), 0);
    show.Pump(0);
    const std::string& out = show.ConsoleBytes();
    // The record names two directories and keeps 2 issues, so slots 0 and 1 are printed plainly
    // and slot 2 is marked as not kept. Values not given to WriteConfig above are that helper's
    // own.
    for (const std::string& line :
         {std::string("downloadEnabled  1 (Yes)"), std::string("swapEnabled      0 (No)"),
          std::string("useXmsEms        1 (Yes)"), std::string("issuesKept       2"),
          "packetDirs[0]    \"" + dir.File("p0") + "/\"", "packetDirs[1]    \"" + dir.File("p1") + "/\"",
          std::string("packetDirs[2]    \"\" (not kept)"), std::string("transferCommand  \"GSZ.EXE\""),
          std::string("swapDirectory    \"/var/swap/\""), std::string("readMarks        0 (No)"),
          std::string("reserved         all zero")}) {
        // The line end belongs to the search, so a value is matched whole: a line ending in 2
        // would not be satisfied by 20.
        EXPECT_NE(out.find(line + "\r\n"), std::string::npos) << line << "\n" << out;
    }
    EXPECT_FALSE(harness::FileExists(dir.File("KSTIMP.SH")));
}

// ---- what a new sysop and a careless terminal bring ------------------------

struct HelpCase {
    const char* name;
    const char* argument;
    const char* text;
};

class SetupHelpTest : public ::testing::TestWithParam<HelpCase> {};

// Usage and version on standard output, status 0, and no record made.
TEST_P(SetupHelpTest, PrintsAndExits) {
    harness::TempDir dir;
    // Started inside the temporary directory, since a record made by mistake would be created in
    // the working directory.
    harness::Session setup({SETUP_BIN, GetParam().argument}, harness::Link::Pty(), In(dir.Path()));
    EXPECT_EQ(setup.WaitExit(kWait), 0);
    setup.Pump(0);
    EXPECT_NE(setup.ConsoleBytes().find(GetParam().text), std::string::npos) << setup.ConsoleBytes();
    EXPECT_FALSE(harness::FileExists(dir.File("KSTREAD.CFG")));
    // Nothing with the option's own name may appear either, which would mean it had been treated
    // as a path.
    EXPECT_FALSE(harness::FileExists(dir.File(GetParam().argument)));
}

INSTANTIATE_TEST_SUITE_P(Options, SetupHelpTest,
                         ::testing::Values(HelpCase{"Help", "--help", "usage: setup [--show] [--] [DIRECTORY]"},
                                           HelpCase{"H", "-h", "usage: setup [--show] [--] [DIRECTORY]"},
                                           HelpCase{"Version", "--version",
                                                    "setup (Kestrel News Reader) " KESTREL_VERSION "\r\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct WrongWordsCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* said;
};

class SetupWrongWordsTest : public ::testing::TestWithParam<WrongWordsCase> {};

// A mistyped option or a second directory is said with the usage and
// status 2: it is never taken for the directory to edit.
TEST_P(SetupWrongWordsTest, SaidNotTakenForTheDirectory) {
    harness::TempDir dir;
    std::vector<std::string> command{SETUP_BIN};
    // The words go in exactly as listed. A correct --show after the mistyped option does not
    // rescue the command, and two directories after the double dash are still one too many.
    command.insert(command.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    harness::Session setup(command, harness::Link::Pty(), In(dir.Path()));
    EXPECT_EQ(setup.WaitExit(kWait), 2);
    setup.Pump(0);
    EXPECT_NE(setup.ConsoleBytes().find(GetParam().said), std::string::npos) << setup.ConsoleBytes();
    EXPECT_NE(setup.ConsoleBytes().find("usage: setup"), std::string::npos) << setup.ConsoleBytes();
    EXPECT_FALSE(harness::FileExists(dir.File("KSTREAD.CFG")));
}

INSTANTIATE_TEST_SUITE_P(
    Words, SetupWrongWordsTest,
    ::testing::Values(WrongWordsCase{"MistypedShow", {"--shwo", "--show"}, "unknown option: --shwo"},
                      WrongWordsCase{"TwoDirectories", {"a", "b"}, "one directory only, not also: b"},
                      WrongWordsCase{"TwoAfterTheEnd", {"--", "a", "b"}, "one directory only, not also: b"}),
    [](const auto& info) { return std::string(info.param.name); });

// After "--" a directory may begin with a dash.
TEST(SetupProgram, ADashDirectoryAfterTheEndOfOptions) {
    harness::TempDir dir;
    // The directory does not exist in the fresh working directory, yet showing it still ends with
    // status 0. The path in the output proves that the word after the double dash was taken as a
    // directory.
    harness::Session show({SETUP_BIN, "--show", "--", "-door"}, harness::Link::Pty(), In(dir.Path()));
    EXPECT_EQ(show.WaitExit(kWait), 0);
    show.Pump(0);
    EXPECT_NE(show.ConsoleBytes().find("-door/KSTREAD.CFG"), std::string::npos) << show.ConsoleBytes();
}

struct BadByteCase {
    const char* name;
    const char* locale;
    const char* bytes;   // no character in that locale
};

class BadByteTest : public ::testing::TestWithParam<BadByteCase> {
protected:
    harness::SessionOptions Options(const std::string& directory) const {
        harness::SessionOptions options = In(directory);
        // LC_ALL overrides the other locale variables, so the case decides which bytes count as
        // characters, whatever the environment of the test run.
        options.environment = {{"LC_ALL", GetParam().locale}};
        return options;
    }
};

// The byte rings the bell and is dropped; what follows it, Enter among
// it, is typed as usual.
TEST_P(BadByteTest, RingsAndIsDroppedAndEnterStillWorks) {
    harness::TempDir dir;
    harness::Session setup({SETUP_BIN, dir.Path()}, harness::Link::Pty(), Options(dir.Path()));
    ASSERT_TRUE(AtMainMenu(setup)) << setup.Console().Dump();
    setup.SendConsole("D");
    ASSERT_TRUE(setup.WaitForConsoleText("\"today's\" Kestrel packet files", kWait));
    // The count is taken before typing, so only a bell caused by the bad byte satisfies the wait
    // that follows.
    const int bells = setup.Console().Bells();
    setup.SendConsole(dir.File("x") + GetParam().bytes);
    // Nothing is sent until the bell has rung. A lone lead byte must therefore be given up without
    // a next byte to disprove it, and the y sent afterwards is an ordinary letter: x, the dropped
    // byte and y are saved as xy.
    ASSERT_TRUE(setup.WaitFor([&] { return setup.Console().Bells() > bells; }, kWait)) << setup.Console().Dump();
    setup.SendConsole("y\r\r\r");
    ASSERT_TRUE(AtMainMenu(setup)) << setup.Console().Dump();
    setup.SendConsole("Q");
    EXPECT_EQ(setup.WaitExit(kWait), 0);
    EXPECT_STREQ(Load(dir.Path()).packetDirs[0], (dir.File("xy") + "/").c_str());
}

// Straight after the byte, Enter and Esc each still end the entry.
TEST_P(BadByteTest, EnterOrEscRightBehindItStillEnds) {
    // Each ending gets a fresh directory and a fresh program, so the second pass does not start
    // from what the first one saved.
    for (const char* end : {"\r", "\x1b"}) {
        SCOPED_TRACE(end[0] == '\r' ? "Enter" : "Esc");
        harness::TempDir dir;
        harness::Session setup({SETUP_BIN, dir.Path()}, harness::Link::Pty(), Options(dir.Path()));
        ASSERT_TRUE(AtMainMenu(setup)) << setup.Console().Dump();
        setup.SendConsole("D");
        ASSERT_TRUE(setup.WaitForConsoleText("\"today's\" Kestrel packet files", kWait));
        // All in one write, so the ending can already be waiting when the bad byte is examined.
        // For the lead byte C3 this is the hard case: the Enter or Esc behind it must not be
        // swallowed as the rest of the character.
        setup.SendConsole(dir.File("z") + GetParam().bytes + end);
        if (end[0] == '\r') {
            // Enter moves on to the transfer question and needs two more to reach the menu; Esc
            // leaves the directories screen at once.
            ASSERT_TRUE(setup.WaitForConsoleText("DSZ/GSZ file transfer utility", kWait)) << setup.Console().Dump();
            setup.SendConsole("\r\r");
        }
        ASSERT_TRUE(AtMainMenu(setup)) << setup.Console().Dump();
        setup.SendConsole("Q");
        EXPECT_EQ(setup.WaitExit(kWait), 0);
        EXPECT_STREQ(Load(dir.Path()).packetDirs[0], end[0] == '\r' ? (dir.File("z") + "/").c_str() : "");
    }
}

// In UTF-8 the byte FF occurs nowhere, C3 opens a two-byte character that is never completed, and
// A9 can only continue a character that was never begun. In the C locale, bytes above 7F are not
// characters at all.
INSTANTIATE_TEST_SUITE_P(Locales, BadByteTest,
                         ::testing::Values(BadByteCase{"CHighByte", "C", "\xE9"}, BadByteCase{"CByteFF", "C", "\xFF"},
                                           BadByteCase{"Utf8ByteFF", "C.UTF-8", "\xFF"},
                                           BadByteCase{"Utf8LoneLeadByte", "C.UTF-8", "\xC3"},
                                           BadByteCase{"Utf8LoneContinuation", "C.UTF-8", "\xA9"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct OddRecordCase {
    const char* name;
    bool fifo;   // else a directory
    const char* reason;
};

class OddRecordTest : public ::testing::TestWithParam<OddRecordCase> {};

// Said on the screen and on the way out, which file and why; the new
// record shown is not saved over it, and nothing hangs.
TEST_P(OddRecordTest, SaysWhichFileAndWhy) {
    harness::TempDir dir;
    const std::string path = dir.File("KSTREAD.CFG");
    if (GetParam().fifo) {
        // Opening a FIFO for reading normally blocks until a writer comes, and here none does. A
        // program that simply opened the path would never reach the menu.
        ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    } else {
        ASSERT_TRUE(harness::MakeDirectories(path));
    }
    harness::Session setup({SETUP_BIN, dir.Path()}, harness::Link::Pty());
    ASSERT_TRUE(AtMainMenu(setup)) << setup.Console().Dump();
    // Only the first 40 characters of the path are looked for on the screen; the message printed
    // on the way out is checked with the whole path.
    EXPECT_TRUE(setup.Console().Contains("Could not read " + path.substr(0, 40))) << setup.Console().Dump();
    EXPECT_TRUE(setup.Console().Contains("will not save them over that file")) << setup.Console().Dump();
    setup.SendConsole("Q");
    EXPECT_EQ(setup.WaitExit(kWait), 1);
    setup.Pump(0);
    const std::string& out = setup.ConsoleBytes();
    EXPECT_NE(out.find("setup: could not read " + path + ": " + GetParam().reason), std::string::npos) << out;
    EXPECT_NE(out.find("Configuration not saved."), std::string::npos) << out;
    struct stat st {};
    // lstat looks at the name itself, so a FIFO replaced by a regular file would be noticed here.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(S_ISFIFO(st.st_mode), GetParam().fifo);
}

INSTANTIATE_TEST_SUITE_P(Kinds, OddRecordTest,
                         ::testing::Values(OddRecordCase{"Fifo", true, "a FIFO, not a regular file"},
                                           OddRecordCase{"Directory", false, "a directory, not a regular file"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two setups on one door directory: the first one's save stands, the
// second is refused with the reason and its settings shown, not saved.
TEST(SetupProgram, TwoAtOnceTheSecondSaveIsRefused) {
    harness::TempDir dir;
    harness::WriteConfig(dir.Path(), {dir.File("p0")});
    harness::Session first({SETUP_BIN, dir.Path()}, harness::Link::Pty());
    harness::Session second({SETUP_BIN, dir.Path()}, harness::Link::Pty());
    // Both programs must be at the menu, with the same record read, before either one changes it;
    // otherwise the second would simply start from the first one's save.
    ASSERT_TRUE(AtMainMenu(first));
    ASSERT_TRUE(AtMainMenu(second));
    first.SendConsole("ts");
    ASSERT_TRUE(first.WaitFor([&] { return first.Console().Text(8).ends_with("No"); }, kWait));
    // One q to leave the toggles screen, one to save and quit. The exit is awaited, so the file
    // has changed before the second program tries to save.
    first.SendConsole("qq");
    EXPECT_EQ(first.WaitExit(kWait), 0);
    second.SendConsole("td");
    ASSERT_TRUE(second.WaitFor([&] { return second.Console().Text(10).ends_with("No"); }, kWait));
    second.SendConsole("qq");
    EXPECT_EQ(second.WaitExit(kWait), 1);
    second.Pump(0);
    const std::string& out = second.ConsoleBytes();
    EXPECT_NE(out.find(dir.File("KSTREAD.CFG") + ": it was changed since setup read it"), std::string::npos) << out;
    // The refused settings are printed on the way out, so the sysop's change can be entered again.
    EXPECT_NE(out.find("downloadEnabled  0 (No)"), std::string::npos) << out;
    const ReaderConfig saved = Load(dir.Path());
    // Only the first program's change is in the file: swap is off, while the download setting the
    // second one turned off is still on.
    EXPECT_EQ(saved.swapEnabled, 0);
    EXPECT_EQ(saved.downloadEnabled, 1);
}

// A terminal smaller than 80 x 25: the size needed is said, keys wait,
// and the menu comes as soon as the terminal is large enough.
TEST(SetupProgram, TooSmallATerminalSaysWhatItNeeds) {
    harness::TempDir dir;
    harness::SessionOptions options;
    // Both dimensions are too small, and the message names columns before rows, the reverse of the
    // order ResizeConsole takes below.
    options.consoleRows = 24;
    options.consoleColumns = 70;
    harness::Session setup({SETUP_BIN, dir.Path()}, harness::Link::Pty(), options);
    ASSERT_TRUE(setup.WaitForConsoleText("setup needs a terminal of at least 80 x 25", kWait))
        << setup.Console().Dump();
    EXPECT_TRUE(setup.WaitForConsoleText("This terminal is 70 x 24.", kWait)) << setup.Console().Dump();
    // Marks where the output ends now, so the search finds only a bell that answers the key.
    const std::size_t before = setup.ConsoleBytes().size();
    setup.SendConsole("Q");   // refused with the bell: nothing is done unseen
    ASSERT_TRUE(setup.WaitFor([&] { return setup.ConsoleBytes().find('\a', before) != std::string::npos; }, kWait));
    ASSERT_TRUE(setup.ResizeConsole(25, 80));
    ASSERT_TRUE(AtMainMenu(setup)) << setup.Console().Dump();
    // The refused Q was dropped, not kept for later. Had it been remembered, the menu would have
    // saved and quit as soon as the terminal grew.
    EXPECT_FALSE(harness::FileExists(dir.File("KSTREAD.CFG")));
    setup.SendConsole("Q");
    EXPECT_EQ(setup.WaitExit(kWait), 0);
    EXPECT_TRUE(harness::FileExists(dir.File("KSTREAD.CFG")));
}

// Root over a door directory the BBS user owns: a KSTREAD.CFG that user
// made a link to root's file is not written through.
TEST(SetupProgram, AsRootAPlantedRecordLinkIsNotFollowed) {
    // Giving files to another user needs root, so the test is skipped for anyone else.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    constexpr uid_t kBbsUser = 12345;
    harness::TempDir door;
    harness::TempDir rootsOwn;
    const std::string victim = rootsOwn.File("secret");
    ASSERT_TRUE(harness::WriteFile(victim, "root's"));
    ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
    ASSERT_EQ(::chown(door.Path().c_str(), kBbsUser, kBbsUser), 0);
    const std::string path = door.File("KSTREAD.CFG");
    ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
    // lchown changes the owner of the link itself; chown would follow it and hand over the target
    // file instead.
    ASSERT_EQ(::lchown(path.c_str(), kBbsUser, kBbsUser), 0);
    harness::Session setup({SETUP_BIN, door.Path()}, harness::Link::Pty());
    ASSERT_TRUE(AtMainMenu(setup)) << setup.Console().Dump();
    setup.SendConsole("Q");
    EXPECT_EQ(setup.WaitExit(kWait), 1);
    setup.Pump(0);
    EXPECT_NE(setup.ConsoleBytes().find("not followed"), std::string::npos) << setup.ConsoleBytes();
    // Contents and permissions are both compared, since either could change through the link. The
    // mask 07777 leaves out the file type bits that st_mode also carries.
    EXPECT_EQ(harness::ReadFile(victim), "root's");
    struct stat st {};
    ASSERT_EQ(::stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

}   // namespace
