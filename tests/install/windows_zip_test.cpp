// tools/windows-zip.sh: the Windows zip holds the three programs of the
// Windows build (and is not made when one is missing), a sample record for
// C:\KSTREAD that setup reads, the demo packets and a README.TXT for
// Notepad; the same build gives the same zip.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/harness.h"

namespace {

constexpr int kZipMs = 60000;

// The output string is overwritten, not appended to, and holds all of the caller's bytes before
// all of stderr, so the order between the two streams is lost. The tests search it for messages
// and print it when a run fails.
int RunToEnd(const std::vector<std::string>& argv, std::string& output, harness::SessionOptions options = {}) {
    harness::Session run(argv, harness::Link::Stdio(), std::move(options));
    const int status = run.WaitExit(kZipMs);
    output = run.CallerBytes() + run.StderrBytes();
    return status;
}

// GoogleTest builds a new fixture for each test, so each one has its own temporary tree, and a
// test may delete a program from it without disturbing the others.
class WindowsZip : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here, like a failed ASSERT below, keeps the test body from running on a half-made
        // tree.
        if (!harness::Installed("zip") || !harness::Installed("unzip")) GTEST_SKIP() << "no zip and unzip";
        ASSERT_TRUE(harness::MakeDirectories(dir_.File("build-windows/door")));
        ASSERT_TRUE(harness::MakeDirectories(dir_.File("build-windows/setup")));
        // Each stub has its own text, so a program packed under another's name shows up when the
        // contents are compared.
        ASSERT_TRUE(harness::WriteFile(dir_.File("build-windows/door/kstread.exe"), "MZ the door"));
        ASSERT_TRUE(harness::WriteFile(dir_.File("build-windows/setup/setup.exe"), "MZ setup"));
        // The build puts kstimp.exe beside setup.exe.
        ASSERT_TRUE(harness::WriteFile(dir_.File("build-windows/setup/kstimp.exe"), "MZ the import"));
    }
    // The script is pointed at the stub tree for the Windows programs and at the real build
    // directory for the Unix side. The exit status is returned unchecked because one test needs
    // the script to fail.
    int MakeZip(std::string& output) {
        harness::SessionOptions options;
        options.environment = {{"KESTREL_WINDOWS_BUILD", dir_.File("build-windows")},
                               {"KESTREL_UNIX_BUILD", KESTREL_BINARY_DIR}};
        return RunToEnd({std::string(KESTREL_SOURCE_DIR) + "/tools/windows-zip.sh"}, output, options);
    }
    std::string Zip() const { return dir_.File("build-windows/kestrel-news-reader-" KESTREL_VERSION "-windows.zip"); }
    harness::TempDir dir_;
};

TEST_F(WindowsZip, HoldsWhatIsBuiltTheSampleRecordAndTheReadme) {
    std::string output;
    ASSERT_EQ(MakeZip(output), 0) << output;
    ASSERT_EQ(RunToEnd({"unzip", "-q", Zip(), "-d", dir_.File("out")}, output), 0) << output;

    const std::string folder = dir_.File("out/KSTREAD/");
    EXPECT_EQ(harness::ReadFile(folder + "kstread.exe"), "MZ the door");
    EXPECT_EQ(harness::ReadFile(folder + "setup.exe"), "MZ setup");
    EXPECT_EQ(harness::ReadFile(folder + "kstimp.exe"), "MZ the import");
    for (const char* day : {"DAY0", "DAY1", "DAY2", "DAY3", "DAY4"}) {
        EXPECT_TRUE(harness::FileExists(folder + "DEMO/" + day + "/NEWSLINE.KST")) << day;
        EXPECT_TRUE(harness::FileExists(folder + "DEMO/" + day + "/KESTREL.ZIP")) << day;
    }
    // Notepad's line ends, and the import's task line.
    const std::string readme = harness::ReadFile(folder + "README.TXT");
    // An empty text would pass the count below with zero bare line feeds.
    ASSERT_FALSE(readme.empty());
    std::size_t bareLf = 0;
    // Adds one for each line feed without a carriage return before it: "a\r\nb\n" gives 1, for the
    // last one. The test for i == 0 comes first so that readme[i - 1] never reaches before the
    // start.
    for (std::size_t i = 0; i < readme.size(); ++i) bareLf += readme[i] == '\n' && (i == 0 || readme[i - 1] != '\r');
    EXPECT_EQ(bareLf, 0u);
    EXPECT_NE(readme.find("schtasks /create /tn \"Kestrel import\" /tr \"C:\\KSTREAD\\KSTIMP.CMD\" /sc daily /st 06:00"),
              std::string::npos);

    // The sample is a record setup reads, its slots Windows folders.
    ASSERT_TRUE(harness::WriteFile(folder + "KSTREAD.CFG", harness::ReadFile(folder + "KSTREAD.CFG.SAMPLE")));
    ASSERT_EQ(RunToEnd({SETUP_BIN, folder, "--show"}, output), 0) << output;
    EXPECT_NE(output.find("issuesKept       5"), std::string::npos) << output;
    // In a raw string both backslashes are literal, so setup's listing itself must show them
    // doubled. Slots 0 and 4 are the first and last of the five kept issues.
    EXPECT_NE(output.find(R"(packetDirs[0]    "C:\\KSTREAD\\PACKETS\\DAY0\\")"), std::string::npos) << output;
    EXPECT_NE(output.find(R"(packetDirs[4]    "C:\\KSTREAD\\PACKETS\\DAY4\\")"), std::string::npos) << output;
}

TEST_F(WindowsZip, AProgramMissingFromTheBuildMakesNoZip) {
    ASSERT_EQ(std::remove(dir_.File("build-windows/setup/kstimp.exe").c_str()), 0);
    std::string output;
    EXPECT_NE(MakeZip(output), 0) << output;
    // A non-zero status alone could come from some other failure; the message ties it to the
    // deleted program.
    EXPECT_NE(output.find("no kstimp.exe in the Windows build"), std::string::npos) << output;
    EXPECT_FALSE(harness::FileExists(Zip()));
}

TEST_F(WindowsZip, TheSameBuildGivesTheSameZip) {
    std::string output;
    ASSERT_EQ(MakeZip(output), 0) << output;
    // Read into memory now, because the second run makes its zip at the same path.
    const std::string first = harness::ReadFile(Zip());
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(MakeZip(output), 0) << output;
    // Compared inside EXPECT_TRUE, so a mismatch doesn't print two binary archives.
    EXPECT_TRUE(harness::ReadFile(Zip()) == first);
}

}   // namespace
