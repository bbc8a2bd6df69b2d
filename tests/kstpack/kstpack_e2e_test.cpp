// From feeds to the caller's screen: kstpack, then the import script SETUP
// writes, then the door showing today's packet.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <string>

#include "common/reader_config.h"
#include "setup/import_script.h"
#include "tests/support/door_walks.h"
#include "tests/support/harness.h"

namespace {

// Runs the built programs as separate processes and checks their exit codes, console output and
// the files they leave. The first test is a chain in which each step needs the one before: kstpack
// puts KESTREL.ZIP into incoming, the generated script turns it into section files in today, and
// the door shows them. This function gives the local date as MM/DD/YYYY, the form the door's
// section title is expected to have. The later tests cover a run without news, inputs that are not
// regular files, and the help and version options.
std::string TodayAsTheDoorShowsIt() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d/%02d/%04d", local.tm_mon + 1, local.tm_mday, local.tm_year + 1900);
    return text;
}

TEST(KstpackEndToEnd, FeedsReachTheDoorThroughTheImportScript) {
    harness::TempDir dir;
    const std::string today = dir.File("today");
    const std::string old = dir.File("old");
    const std::string incoming = dir.File("incoming");
    ASSERT_TRUE(harness::MakeDirectories(incoming));
    ASSERT_TRUE(harness::MakeDirectories(old));
    ASSERT_TRUE(harness::MakePacket(today, "DEC 21, 2026"));   // yesterday's, moved along

    const std::string fixtures = KSTPACK_FIXTURES;
    // SportsLine gets a good feed and a damaged one: the damaged one must be reported, yet the run
    // still has to end with code 0 and a packet.
    ASSERT_TRUE(harness::WriteFile(dir.File("kstpack.conf"),
                                   "incoming = incoming\n"
                                   "[NewsLine]\nfeed = " +
                                       fixtures +
                                       "/rss2.xml\n"
                                       "[SportsLine]\nfeed = " +
                                       fixtures +
                                       "/atom.xml\n"
                                       "feed = " +
                                       fixtures + "/broken.xml\n"));
    {
        // No argument is given, so kstpack has to find kstpack.conf in its working directory.
        harness::Session pack({KSTPACK_BIN}, harness::Link::Pty(), {.workingDirectory = dir.Path()});
        EXPECT_EQ(pack.WaitExit(20000), 0) << pack.Console().Dump();
        // The raw bytes, not the screen: a long fixture path wraps lines.
        EXPECT_NE(pack.ConsoleBytes().find("SportsLine: " + fixtures + "/atom.xml: 3 stories"), std::string::npos)
            << pack.ConsoleBytes();
        EXPECT_NE(pack.ConsoleBytes().find("broken.xml: not well-form"), std::string::npos) << pack.ConsoleBytes();
    }
    ASSERT_TRUE(harness::FileExists(incoming + "/KESTREL.ZIP"));

    ReaderConfig config;
    NewReaderConfig(config);
    // Two issues need two slots: slot 0 is where the new packet must arrive, slot 1 holds the
    // older one.
    config.issuesKept = 2;
    std::strcpy(config.packetDirs[0], harness::DirSlot(today).c_str());
    std::strcpy(config.packetDirs[1], harness::DirSlot(old).c_str());
    std::string script;
    // The parts are joined with nothing between them, so line breaks have to be in the parts
    // already.
    for (const std::string& part : MakeImportScript(ImportScriptKind::posixShell, config, incoming, KSTIMP_BIN)) {
        script += part;
    }
    // The import reads the slots from the record beside the script.
    ASSERT_TRUE(SaveReaderConfig(dir.File("KSTREAD.CFG").c_str(), config));
    const std::string scriptPath = dir.File("KSTIMP.SH");
    ASSERT_TRUE(harness::WriteFile(scriptPath, script));
    // The session starts the script by its path, not through a named shell, so the file needs its
    // execute bits.
    ASSERT_EQ(::chmod(scriptPath.c_str(), 0755), 0);
    {
        harness::Session import({scriptPath}, harness::Link::Pty(), {.workingDirectory = dir.Path()});
        ASSERT_EQ(import.WaitExit(20000), 0) << import.Console().Dump();
    }
    // The archive must be used up as well as unpacked: gone from incoming, with its section file
    // in today.
    EXPECT_FALSE(harness::FileExists(incoming + "/KESTREL.ZIP"));
    ASSERT_TRUE(harness::FileExists(today + "/NEWSLINE.KST"));
    ASSERT_TRUE(harness::WriteConfig(dir.Path(), {today, old}));

    harness::Session door = harness::LocalDoor(dir.Path());
    harness::TerminalScreen& screen = door.Console();
    ASSERT_TRUE(harness::MainMenuShown(door, 5000));
    // The packet put into today at the start is dated DEC 21, 2026, so the current date in the
    // title shows that the door reads the imported one.
    ASSERT_TRUE(harness::OpenSection(door, 1, "NewsLine - " + TodayAsTheDoorShowsIt(), 5000));
    ASSERT_TRUE(door.WaitForText("RAIN AND WIND TONIGHT", 5000)) << screen.Dump();   // the page is drawn
    const int headline = screen.FindRow("TOWN OPENS");
    // The feed's curly quotes, long dash and ellipsis have become plain ASCII. The text starts
    // after four blanks, so the colour checks at column 5 fall inside it.
    EXPECT_EQ(screen.Text(headline), "    TOWN OPENS \"NEW\" LIBRARY -- AT LAST...");
    EXPECT_EQ(screen.Attribute(headline, 5), 0x0E);                               // headline colour
    EXPECT_EQ(screen.Attribute(headline + 1, 5), 0x0B);                           // story colour
    EXPECT_TRUE(screen.Contains("Jos\xC3\xA9 M\xC3\xBCller")) << screen.Dump();   // CP437 shown as UTF-8

    door.SendConsole("\x0E");   // Next Article, twice: past the empty MoneyLine
    // The config names no MoneyLine feed, but the packet still carries that section with a notice,
    // so Next Article stops there before it reaches SportsLine.
    ASSERT_TRUE(door.WaitForText("No news in this section today.", 5000)) << screen.Dump();
    door.SendConsole("\x0E");
    ASSERT_TRUE(door.WaitForText("HARBOUR ROVERS WIN THE CUP", 5000)) << screen.Dump();

    ASSERT_TRUE(harness::BackToMainMenu(door, 5000));
    EXPECT_TRUE(harness::ExitToBbs(door, 5000));
}

TEST(KstpackEndToEnd, NoStoryMeansNoPacketAndAReason) {
    harness::TempDir dir;
    ASSERT_TRUE(harness::MakeDirectories(dir.File("in")));
    // The only news feed is missing, while the Movies feed is good. Stories do exist, then, but
    // not in a section that justifies a packet.
    ASSERT_TRUE(harness::WriteFile(dir.File("k.conf"),
                                   "incoming = in\n[NewsLine]\nfeed = missing.xml\n"
                                   "[Movies]\nfeed = " KSTPACK_FIXTURES "/rss2.xml\n"));
    harness::Session pack({KSTPACK_BIN, "--quiet", "k.conf"}, harness::Link::Pty(), {.workingDirectory = dir.Path()});
    EXPECT_EQ(pack.WaitExit(20000), 1);
    // --quiet holds back the line about the feed that worked, but not the reason for exit code 1.
    EXPECT_TRUE(pack.Console().Contains("no packet made: no story in any of the five news sections"))
        << pack.Console().Dump();
    EXPECT_FALSE(pack.Console().Contains("Movies:")) << pack.Console().Dump();   // quiet
    EXPECT_FALSE(harness::FileExists(dir.File("in/KESTREL.ZIP")));
}

// fifo is looked at only when directory is false, so the directory case leaves it empty.
struct OddInputCase {
    const char* name;
    const char* fifo;   // made a FIFO: "config" or "feed"
    bool directory;     // the config a directory instead
    const char* message;
};

class KstpackOddInputTest : public ::testing::TestWithParam<OddInputCase> {};

// A config or feed file that is a FIFO (no writer ever comes) or a
// directory: kstpack says which file and what it is, and does not wait.
TEST_P(KstpackOddInputTest, RefusedAtOnceWithAMessage) {
    harness::TempDir dir;
    const std::string config = dir.File("kstpack.conf");
    const std::string feed = dir.File("feed.xml");
    ASSERT_TRUE(harness::MakeDirectories(dir.File("incoming")));
    if (GetParam().directory) {
        ASSERT_TRUE(harness::MakeDirectories(config));
    } else if (std::string(GetParam().fifo) == "config") {
        ASSERT_EQ(::mkfifo(config.c_str(), 0644), 0);
    } else {
        ASSERT_TRUE(harness::WriteFile(config, "incoming = incoming\n[NewsLine]\nfeed = feed.xml\n"));
        ASSERT_EQ(::mkfifo(feed.c_str(), 0644), 0);
    }
    harness::Session pack({KSTPACK_BIN, config}, harness::Link::Pty(), {.workingDirectory = dir.Path()});
    // Only a time-out fails here; the exit code is left open. Opening a FIFO for reading normally
    // blocks until a writer opens it, so a plain open of the file would be caught by this line.
    EXPECT_NE(pack.WaitExit(10000), harness::kTimedOut);
    // Output can still be waiting in the terminal when the process has ended; it has to be taken
    // in before the bytes are searched.
    pack.Pump(0);
    // The message is looked for anywhere in the output, because the file name may follow the path
    // of a temporary directory that differs from run to run.
    EXPECT_NE(pack.ConsoleBytes().find(GetParam().message), std::string::npos) << pack.ConsoleBytes();
    EXPECT_FALSE(harness::FileExists(dir.File("incoming/KESTREL.ZIP")));
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, KstpackOddInputTest,
    ::testing::Values(OddInputCase{"ConfigFifo", "config", false, "kstpack.conf: a FIFO, not a regular file"},
                      OddInputCase{"ConfigDirectory", "", true, "kstpack.conf: a directory, not a regular file"},
                      OddInputCase{"FeedFifo", "feed", false, "feed.xml: a FIFO, not a regular file"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KstpackOptions, HelpAndVersionOnStandardOutput) {
    for (const char* option : {"--help", "-h", "--version"}) {
        SCOPED_TRACE(option);
        harness::TempDir dir;
        harness::Session pack({KSTPACK_BIN, option}, harness::Link::Pty(), {.workingDirectory = dir.Path()});
        EXPECT_EQ(pack.WaitExit(5000), 0);
        pack.Pump(0);
        // The version is matched to the end of its line. The terminal by default turns the
        // program's LF into CR LF, hence the \r\n; for the help only the start of the usage text
        // is fixed.
        const std::string expected = std::string(option) == "--version"
                                         ? "kstpack (Kestrel News Reader) " KESTREL_VERSION "\r\n"
                                         : "usage: kstpack";
        EXPECT_NE(pack.ConsoleBytes().find(expected), std::string::npos) << pack.ConsoleBytes();
    }
}

}   // namespace
