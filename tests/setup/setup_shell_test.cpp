/*
 * Runs setup's own functions inside the test process, on a virtual console instead of a real
 * terminal. Files of several lengths are loaded and saved to see which bytes survive, and the
 * paths derived from the directory argument are compared. The menu test queues its whole script of
 * keys before the menu starts, so the script must end with the key that leaves it.
 */
#include <gtest/gtest.h>

#include "tests/setup/virtual_console.h"
#include "tests/support/harness.h"

namespace {

// A file as the door's feed may leave it: fields, then reserved bytes that
// SETUP must carry through, then perhaps bytes past the record.
std::string RecordBytes(std::size_t size) {
    std::string bytes(size, '\0');
    bytes[0] = 1;
    bytes[6] = 3;
    // The limit keeps a 505-byte file within its string. The pattern is never zero, byte 470 for
    // example being B6, so a reserved byte cleared by the save would show.
    for (std::size_t i = 470; i < std::min<std::size_t>(size, 506); ++i) {
        bytes[i] = char(0xA0 + i % 32);
    }
    for (std::size_t i = 506; i < size; ++i) {
        bytes[i] = 'x';
    }
    return bytes;
}

class LoadSaveTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(LoadSaveTest, SavesExactlyTheRecord) {
    harness::TempDir dir;
    const std::string file = RecordBytes(GetParam());
    harness::WriteFile(dir.File("KSTREAD.CFG"), file);
    VirtualSetup setup(dir.Path());
    EXPECT_EQ(setup.session.config.issuesKept, 3);
    ASSERT_TRUE(SaveSetupConfig(setup.session, stdout));
    // The saved file is always 506 bytes: 505 gain a zero at the end, 600 lose the last 94.
    std::string expected = file.substr(0, 506);
    expected.resize(506, '\0');
    EXPECT_EQ(harness::ReadFile(dir.File("KSTREAD.CFG")), expected);
}

INSTANTIATE_TEST_SUITE_P(Sizes, LoadSaveTest, ::testing::Values(505u, 506u, 600u));

struct DirectoryCase {
    const char* argument;
    const char* directory;
};

class ConfigDirectoryTest : public ::testing::TestWithParam<DirectoryCase> {};

TEST_P(ConfigDirectoryTest, OneSeparator) {
    SetupSession session;
    StartSetup(session, GetParam().argument);
    EXPECT_EQ(session.configDirectory, GetParam().directory);
    EXPECT_EQ(session.configPath, std::string(GetParam().directory) + "KSTREAD.CFG");
}

INSTANTIATE_TEST_SUITE_P(Arguments, ConfigDirectoryTest,
                         ::testing::Values(DirectoryCase{nullptr, ""}, DirectoryCase{"", ""},
                                           DirectoryCase{"/no/such/bbs/news", "/no/such/bbs/news/"},
                                           DirectoryCase{"/no/such/bbs/news/", "/no/such/bbs/news/"}));

TEST(MainMenu, RunsEachScreenAndRedraws) {
    VirtualSetup setup;
    setup.session.config.issuesKept = 1;
    setup.console
        .Type(
            "x"
            "t"
            "q"
            "b"
            " "
            "d")
        .Esc()
        .Type("Q");
    MainMenu(setup.session);
    // An empty queue proves that each screen took its keys and returned to the menu for the next.
    // The unknown x is passed over without a bell.
    EXPECT_EQ(setup.console.KeysLeft(), 0u);
    EXPECT_EQ(setup.console.Row(5).substr(35), "Main Menu");
    EXPECT_EQ(setup.console.Row(14), "     Selection ==> Q");
    EXPECT_EQ(setup.console.bells, 0);
}

}   // namespace
