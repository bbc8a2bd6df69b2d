// cmake --install into a fresh prefix gives a door directory the door runs
// in, and a second install leaves the sysop's configuration alone.
#include <unistd.h>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/harness.h"

namespace {

constexpr int kInstallMs = 60000;
constexpr int kWaitMs = 5000;
constexpr const char* kDays[] = {"day0", "day1", "day2", "day3", "day4"};

// Runs a program to its end with its output kept; the exit status.
int RunToEnd(const std::vector<std::string>& argv, std::string& output, harness::SessionOptions options = {}) {
    harness::Session run(argv, harness::Link::Stdio(), std::move(options));
    const int status = run.WaitExit(kInstallMs);
    output = run.CallerBytes() + run.StderrBytes();
    return status;
}

int Install(const std::string& prefix, std::string& output, harness::SessionOptions options = {}) {
    return RunToEnd({KESTREL_CMAKE_COMMAND, "--install", KESTREL_BINARY_DIR, "--prefix", prefix}, output,
                    std::move(options));
}

std::string ShowConfig(const std::string& doorDir) {
    std::string output;
    EXPECT_EQ(RunToEnd({doorDir + "/bin/setup", doorDir, "--show"}, output), 0) << output;
    return output;
}

// The installed door on the sysop's console: the main menu, then Exit.
void ExpectDoorRuns(const std::string& doorDir) {
    harness::SessionOptions options;
    options.workingDirectory = doorDir;
    harness::Session door({doorDir + "/bin/kstread", "LOCAL"}, harness::Link::Pty(), options);
    ASSERT_TRUE(door.WaitForText("Exit to BBS", kWaitMs)) << door.Console().Dump();
    EXPECT_TRUE(door.Console().Contains("Packet Date")) << door.Console().Dump();
    door.SendConsole("x\r");
    EXPECT_EQ(door.WaitExit(kWaitMs), 0) << door.Console().Dump();
}

class InstallTest : public ::testing::Test {
protected:
    harness::TempDir top;
};

TEST_F(InstallTest, FreshPrefixIsAWorkingDoorDirectory) {
    const std::string prefix = top.File("door");
    std::string output;
    ASSERT_EQ(Install(prefix, output), 0) << output;

    for (const char* program : {"kstread", "setup", "kstdsz", "kstimp"}) {
        EXPECT_TRUE(harness::FileExists(prefix + "/bin/" + program)) << program;
    }
    for (const char* page : {"kstread.1", "setup.1", "kstimp.1"}) {
        EXPECT_TRUE(harness::FileExists(prefix + "/share/man/man1/" + page)) << page;
    }
    EXPECT_EQ(harness::ReadFile(prefix + "/KSTREAD.CFG").size(), 506u);
    EXPECT_EQ(harness::ReadFile(prefix + "/KSTREAD.CFG"), harness::ReadFile(prefix + "/KSTREAD.CFG.sample"));
    for (const char* day : kDays) {
        const std::string zip = prefix + "/demo/" + day + "/KESTREL.ZIP";
        EXPECT_EQ(RunToEnd({"unzip", "-tqq", zip}, output), 0) << zip << ": " << output;
    }

    const std::string shown = ShowConfig(prefix);
    EXPECT_NE(shown.find("packetDirs[0]    \"" + prefix + "/packets/day0/\""), std::string::npos) << shown;
    EXPECT_NE(shown.find("transferCommand  \"" + prefix + "/bin/kstdsz\""), std::string::npos) << shown;

    ExpectDoorRuns(prefix);

    // SETUP edits the installed configuration: its menu, then Quit and save.
    harness::Session setup({prefix + "/bin/setup", prefix}, harness::Link::Pty());
    ASSERT_TRUE(setup.WaitForText("Quit Setup", kWaitMs)) << setup.Console().Dump();
    setup.SendConsole("q");
    EXPECT_EQ(setup.WaitExit(kWaitMs), 0) << setup.Console().Dump();
    EXPECT_EQ(harness::ReadFile(prefix + "/KSTREAD.CFG").size(), 506u);
}

// setup's B screen in the install writes a KSTIMP.SH that runs the
// installed kstimp, and a new day goes in through it.
TEST_F(InstallTest, TheInstalledImportRuns) {
    const std::string prefix = top.File("door");
    std::string output;
    ASSERT_EQ(Install(prefix, output), 0) << output;
    harness::Session setup({prefix + "/bin/setup", prefix}, harness::Link::Pty());
    ASSERT_TRUE(setup.WaitForText("Selection ==>", kWaitMs)) << setup.Console().Dump();
    setup.SendConsole("B");
    ASSERT_TRUE(setup.WaitForText("What directory will contain", kWaitMs)) << setup.Console().Dump();
    setup.SendConsole(prefix + "/incoming\r");
    ASSERT_TRUE(setup.WaitForText("created, press any key.", kWaitMs)) << setup.Console().Dump();
    setup.SendConsole(" ");
    ASSERT_TRUE(setup.WaitForText("Selection ==>", kWaitMs)) << setup.Console().Dump();
    setup.SendConsole("Q");
    ASSERT_EQ(setup.WaitExit(kWaitMs), 0);
    EXPECT_NE(harness::ReadFile(prefix + "/KSTIMP.SH").find("exec '" + prefix + "/bin/kstimp' --script \"$0\""),
              std::string::npos)
        << harness::ReadFile(prefix + "/KSTIMP.SH");

    // Dated today: a new day after the demo's, or an update on its day.
    const std::time_t now = std::time(nullptr);
    char today[32];
    std::strftime(today, sizeof today, "%b %d, %Y", std::localtime(&now));
    const std::string news = std::string("KESTREL\r\nNEWSLINE\r\n") + today + "\r\n";
    ASSERT_TRUE(harness::WriteFile(top.File("NEWSLINE.KST"), news));
    ASSERT_EQ(RunToEnd({"zip", "-q", "-j", prefix + "/incoming/KESTREL.ZIP", top.File("NEWSLINE.KST")}, output), 0);
    EXPECT_EQ(RunToEnd({prefix + "/KSTIMP.SH"}, output), 0) << output;
    EXPECT_EQ(output.rfind("kstimp: ", 0), 0u) << output;
    EXPECT_EQ(harness::ReadFile(prefix + "/packets/day0/NEWSLINE.KST"), news);
}

TEST_F(InstallTest, SecondInstallKeepsTheSysopsConfiguration) {
    const std::string prefix = top.File("door");
    std::string output;
    ASSERT_EQ(Install(prefix, output), 0) << output;
    const std::string sample = harness::ReadFile(prefix + "/KSTREAD.CFG.sample");
    ASSERT_TRUE(harness::WriteConfig(prefix, {prefix + "/demo/day3", prefix + "/demo/day4"}));
    const std::string edited = harness::ReadFile(prefix + "/KSTREAD.CFG");
    ASSERT_NE(edited, sample);

    // Today's imported news and an archive not yet imported.
    ASSERT_TRUE(harness::WriteFile(prefix + "/packets/day0/NEWSLINE.KST", "TODAY'S NEWS\r\n"));
    ASSERT_TRUE(harness::WriteFile(prefix + "/incoming/KESTREL.ZIP", "tomorrow"));
    ASSERT_EQ(::unlink((prefix + "/packets/day4/NEWSLINE.KST").c_str()), 0);

    ASSERT_EQ(Install(prefix, output), 0) << output;
    EXPECT_EQ(harness::ReadFile(prefix + "/KSTREAD.CFG"), edited);
    EXPECT_EQ(harness::ReadFile(prefix + "/KSTREAD.CFG.sample"), sample);
    EXPECT_EQ(harness::ReadFile(prefix + "/packets/day0/NEWSLINE.KST"), "TODAY'S NEWS\r\n");
    EXPECT_EQ(harness::ReadFile(prefix + "/incoming/KESTREL.ZIP"), "tomorrow");
    EXPECT_FALSE(harness::FileExists(prefix + "/packets/day4/NEWSLINE.KST"));
    EXPECT_TRUE(harness::FileExists(prefix + "/demo/day4/NEWSLINE.KST"));
}

// A staging tree (what the Debian package is made from) gets the sample only,
// with the paths of the real prefix in it.
TEST_F(InstallTest, StagedInstallShipsTheSampleWithTheFinalPaths) {
    const std::string stage = top.File("stage");
    const std::string prefix = "/opt/kestrel-staged";
    harness::SessionOptions options;
    options.environment = {{"DESTDIR", stage}};
    std::string output;
    ASSERT_EQ(Install(prefix, output, options), 0) << output;

    EXPECT_FALSE(harness::FileExists(stage + prefix + "/KSTREAD.CFG"));
    const std::string sample = harness::ReadFile(stage + prefix + "/KSTREAD.CFG.sample");
    ASSERT_EQ(sample.size(), 506u);
    EXPECT_NE(sample.find("/var" + prefix + "/packets/day0/"), std::string::npos);
    EXPECT_EQ(sample.find(stage), std::string::npos);
}

// Paths that would not fit the record's 65 characters are made relative to
// the door directory, where the door runs.
TEST_F(InstallTest, LongPrefixGetsPathsRelativeToTheDoorDirectory) {
    const std::string prefix = top.File(std::string(60, 'k'));
    std::string output;
    ASSERT_EQ(Install(prefix, output), 0) << output;

    const std::string shown = ShowConfig(prefix);
    EXPECT_NE(shown.find("packetDirs[0]    \"packets/day0/\""), std::string::npos) << shown;
    EXPECT_NE(shown.find("transferCommand  \"bin/kstdsz\""), std::string::npos) << shown;
    ExpectDoorRuns(prefix);
}

}   // namespace
