/*
 * Plays scripted keystrokes into DirectoryScreen and checks what it draws on a virtual console and
 * what it leaves in the saved reader record. A test first sets the old values in the session's
 * config, then queues its whole key sequence, because RunScreen runs the screen to its end in one
 * call. The screen asks for the kept packet directories in slot order, then the file transfer
 * program, then the swap directory, so the queued answers have to follow that order. Afterwards
 * Saved and ScreenHas look at the results.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "tests/setup/virtual_console.h"
#include "tests/support/harness.h"

namespace {

// Follows symbolic links, so a link to a directory counts as one; a path that cannot be looked up
// gives false.
bool IsDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

class DirectoryScreenTest : public ::testing::Test {
protected:
    // With one slot kept, a plain run has three questions: today's directory, the transfer program
    // and the swap directory. That is why many tests end in three Enters.
    void SetUp() override { setup.session.config.issuesKept = 1; }
    // Erases the old value shown in the field.
    VirtualConsole& Erase(std::size_t count) {
        // A field opens holding its old value, so count must match the length of that value: too
        // few Backspaces leave a stub in front of the new text. The console is returned so that
        // typing can be chained on.
        for (std::size_t i = 0; i < count; ++i) {
            setup.console.Backspace();
        }
        return setup.console;
    }
    void SetSlot(int slot, const std::string& text) { SetFieldText(setup.session.config.packetDirs[slot], text); }
    void RunScreen() {
        DirectoryScreen(setup.session);
        // Keys left over mean the screen asked fewer questions than the test answered, so its
        // answers may have gone to the wrong prompts.
        EXPECT_EQ(setup.console.KeysLeft(), 0u);
    }
    ReaderConfig Saved() { return setup.SavedRecord(); }
    bool ScreenHas(std::string_view text) const { return setup.console.FindRow(text) != 0; }

    harness::TempDir dir;
    // Must stay declared after dir: members are built in declaration order, and this one takes its
    // door directory from dir.Path().
    VirtualSetup setup{dir.Path()};
};

TEST_F(DirectoryScreenTest, ThreeKeptSlotsAskedInOrderThenProgramAndSwap) {
    setup.session.config.issuesKept = 3;
    harness::MakeDirectories(dir.File("a"));
    setup.console.Type(dir.File("a")).Enter().Type(dir.File("b")).Enter();
    // The last two Enters accept the transfer program and the swap directory as they stand.
    setup.console.Type(dir.File("c")).Enter().Enter().Enter();
    RunScreen();
    const VirtualConsole& screen = setup.console;
    int today = screen.FindRow("FULL directory of \"today's\" Kestrel packet files");
    int one = screen.FindRow("FULL directory of Kestrel packet files; 1 days old");
    int two = screen.FindRow("FULL directory of Kestrel packet files; 2 days old");
    int program = screen.FindRow("Enter FULL command path of your DSZ/GSZ file transfer utility");
    int swap = screen.FindRow("Enter directory to hold swap file");
    // A question takes three rows, so the five prompts stand on rows 8, 11, 14, 17 and 20, with
    // the input on the row below its prompt.
    EXPECT_EQ(today, 8) << screen.Dump();
    EXPECT_EQ(one, today + 3);
    EXPECT_EQ(two, one + 3);
    EXPECT_EQ(program, two + 3);
    EXPECT_EQ(swap, program + 3);
    EXPECT_EQ(screen.Row(today + 1), ": " + dir.File("a"));
    EXPECT_EQ(screen.Attribute(today, 1), 0x0B);
    EXPECT_EQ(screen.Attribute(today + 1, 1), 0x0F);
    EXPECT_EQ(screen.Attribute(today + 1, 80), 0x1F);   // the input bar
    ReaderConfig saved = Saved();
    EXPECT_STREQ(saved.packetDirs[0], (dir.File("a") + "/").c_str());
    EXPECT_STREQ(saved.packetDirs[1], (dir.File("b") + "/").c_str());
    EXPECT_STREQ(saved.packetDirs[2], (dir.File("c") + "/").c_str());
    // Slot 3 lies past the three kept ones and stays empty.
    EXPECT_STREQ(saved.packetDirs[3], "");
    EXPECT_STREQ(saved.transferCommand, "GSZ.EXE");
    EXPECT_STREQ(saved.swapDirectory, "");
}

class ExistingDirectoryTest : public DirectoryScreenTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ExistingDirectoryTest, StoredWithOneSeparatorNoMessage) {
    harness::MakeDirectories(dir.File("today"));
    // The parameter is the ending typed after the name: "today", "today/" and "today//" must all
    // be stored as "today/".
    setup.console.Type(dir.File("today") + GetParam()).Enter().Enter().Enter();
    RunScreen();
    EXPECT_FALSE(ScreenHas("Error!"));
    EXPECT_STREQ(Saved().packetDirs[0], (dir.File("today") + "/").c_str());
}

INSTANTIATE_TEST_SUITE_P(Endings, ExistingDirectoryTest, ::testing::Values("", "/", "//"));

// ---- directories that cannot hold packets ---------------------------------

struct ClashCase {
    // Becomes part of the test's name, so it has to keep to letters and digits.
    const char* name;
    std::string typed;    // for slot 1, after slot 0 became "a" in the door directory
    std::string reason;   // shown on the line after the error
};

class SlotClashTest : public DirectoryScreenTest, public ::testing::WithParamInterface<ClashCase> {
protected:
    // Replaces the base SetUp without calling it, so the kept count is set here: slot 0 supplies
    // the directory that slot 1 then clashes with.
    void SetUp() override {
        setup.session.config.issuesKept = 2;
        SetSlot(1, "/old/yesterday/");
        harness::MakeDirectories(dir.File("a/inner"));
        harness::MakeDirectories(dir.File("b"));
        // The fixture's temporary directory is itself the door directory, so this link leads from
        // inside it back to it.
        ASSERT_EQ(::symlink(dir.Path().c_str(), dir.File("door-link").c_str()), 0);
        ASSERT_EQ(::symlink(dir.File("a").c_str(), dir.File("a-link").c_str()), 0);
    }
    // The typed text for slot 1: a relative one counts from the door
    // directory; "@" stands for the door directory's full path.
    std::string Typed() const {
        std::string typed = GetParam().typed;
        if (!typed.empty() && typed[0] == '@') {
            // "@/" turns into the door directory's full path with a closing slash.
            typed = dir.Path() + typed.substr(1);
        }
        return typed;
    }
};

TEST_P(SlotClashTest, NoKeepsTheOldValue) {
    setup.console.Type("a").Enter();
    // The "x" answers neither Y nor N and must be passed over; the "n" then declines, and the two
    // Enters go to the program and swap prompts.
    Erase(std::strlen("/old/yesterday/")).Type(Typed()).Enter().Type("xn").Enter().Enter();
    RunScreen();
    const int error = setup.console.FindRow("Error!  That directory cannot hold packets:");
    // FindRow gives 0 when the text is not on the screen, which would make the next row's check
    // meaningless, so the test stops here.
    ASSERT_NE(error, 0) << setup.console.Dump();
    EXPECT_EQ(setup.console.Row(error + 1), GetParam().reason + ".");
    EXPECT_TRUE(ScreenHas("Try again? (Y/N) N")) << setup.console.Dump();
    ReaderConfig saved = Saved();
    EXPECT_STREQ(saved.packetDirs[0], "a/");
    EXPECT_STREQ(saved.packetDirs[1], "/old/yesterday/");
}

TEST_P(SlotClashTest, YesAsksAgain) {
    setup.console.Type("a").Enter();
    Erase(std::strlen("/old/yesterday/")).Type(Typed()).Enter().Type("y");
    std::string shown = Typed();
    // The entry comes back without its closing slashes, and the Backspaces must match what is
    // shown: "a-link/" needs 6, not 7. The root "/" is kept whole by the size check and needs 1.
    while (shown.size() > 1 && shown.back() == '/') {
        shown.pop_back();
    }
    Erase(shown.size()).Type("b").Enter().Enter().Enter();
    RunScreen();
    EXPECT_TRUE(ScreenHas("Try again? (Y/N) Y")) << setup.console.Dump();
    EXPECT_STREQ(Saved().packetDirs[1], "b/");
}

INSTANTIATE_TEST_SUITE_P(
    Directories, SlotClashTest,
    ::testing::Values(ClashCase{"Root", "/", "The directory of packets 1 days old is the root directory"},
                      ClashCase{"DoorRelative", ".", "The directory of packets 1 days old is the door directory"},
                      ClashCase{"DoorFull", "@/", "The directory of packets 1 days old is the door directory"},
                      ClashCase{"DoorThroughALink", "door-link",
                                "The directory of packets 1 days old is the door directory"},
                      ClashCase{"AboveTheDoor", "..", "The directory of packets 1 days old holds the door directory"},
                      ClashCase{"SameAsToday", "a-link/",
                                "The directories of today's packets and of packets 1 days old are the same"},
                      ClashCase{"InsideToday", "a/inner",
                                "The directory of packets 1 days old is inside the directory of today's packets"}),
    [](const auto& info) { return std::string(info.param.name); });

// A relative slot is made in the door directory, not in setup's own
// working directory.
TEST_F(DirectoryScreenTest, RelativeSlotIsMadeInTheDoorDirectory) {
    harness::TempDir elsewhere;
    char old[4096];
    ASSERT_NE(::getcwd(old, sizeof old), nullptr);
    // A working directory other than the door directory tells the two apart: "today" must appear
    // in one and not in the other.
    ASSERT_EQ(::chdir(elsewhere.Path().c_str()), 0);
    setup.console.Type("today").Enter().Enter().Enter();
    RunScreen();
    // The working directory belongs to the whole process, so it is put back before the checks;
    // later tests would otherwise inherit it.
    ASSERT_EQ(::chdir(old), 0);
    EXPECT_TRUE(IsDirectory(dir.File("today")));
    EXPECT_FALSE(IsDirectory(elsewhere.File("today")));
    EXPECT_FALSE(ScreenHas("Error!"));
    // The record keeps the path relative, as it was typed.
    EXPECT_STREQ(Saved().packetDirs[0], "today/");
}

TEST_F(DirectoryScreenTest, NewDirectoryUnderExistingParentIsMade) {
    setup.console.Type(dir.File("new")).Enter().Enter().Enter();
    RunScreen();
    EXPECT_TRUE(IsDirectory(dir.File("new")));
    EXPECT_FALSE(ScreenHas("Error!"));
    EXPECT_STREQ(Saved().packetDirs[0], (dir.File("new") + "/").c_str());
}

TEST_F(DirectoryScreenTest, MissingParentYesAsksTheSameSlotAgain) {
    const std::string missing = dir.File("missing/sub");
    // "X" is no answer to the Y/N question and is skipped; "y" brings the same slot up again.
    setup.console.Type(missing + "/").Enter().Type("Xy");
    // Asked again with the entry as it stood, without its separator.
    Erase(std::strlen("missing/sub")).Type("sub").Enter().Enter().Enter();
    RunScreen();
    EXPECT_TRUE(ScreenHas("Error!  Unable to create directory.  Try again? (Y/N) Y")) << setup.console.Dump();
    // Searching with the leading ": " finds the input row, and the prompt above it proves that
    // today's slot was asked again rather than the next one.
    int again = setup.console.FindRow(": " + dir.File("sub"));
    ASSERT_NE(again, 0) << setup.console.Dump();
    EXPECT_EQ(setup.console.Row(again - 1), "FULL directory of \"today's\" Kestrel packet files");
    // The screen makes the last directory of a path, not its missing parents.
    EXPECT_FALSE(IsDirectory(dir.File("missing")));
    EXPECT_STREQ(Saved().packetDirs[0], (dir.File("sub") + "/").c_str());
}

TEST_F(DirectoryScreenTest, MissingParentNoKeepsTheOldValueAndGoesOn) {
    setup.session.config.issuesKept = 2;
    SetSlot(0, "/old/today/");
    SetSlot(1, "/old/yesterday/");
    // After "n" the next keys belong to slot 1, so they erase that slot's old value and not the
    // one just refused.
    Erase(std::strlen("/old/today/")).Type(dir.File("missing/sub")).Enter().Type("n");
    Erase(std::strlen("/old/yesterday/")).Type(dir.File("y")).Enter().Enter().Enter();
    RunScreen();
    EXPECT_TRUE(ScreenHas("Try again? (Y/N) N"));
    EXPECT_TRUE(ScreenHas("1 days old"));
    ReaderConfig saved = Saved();
    EXPECT_STREQ(saved.packetDirs[0], "/old/today/");
    EXPECT_STREQ(saved.packetDirs[1], (dir.File("y") + "/").c_str());
}

class EmptyFirstEntryTest : public DirectoryScreenTest, public ::testing::WithParamInterface<std::vector<int>> {};

TEST_P(EmptyFirstEntryTest, ReturnsWithNothingChanged) {
    SetSlot(0, "/old/");
    SetFieldText(setup.session.config.swapDirectory, "/swap/");
    for (int key : GetParam()) {
        setup.console.Key(key);
    }
    // Copied before the run so that the byte comparison also catches a change in a field the test
    // does not name.
    const ReaderConfig before = setup.session.config;
    RunScreen();
    EXPECT_FALSE(ScreenHas("Enter FULL command path"));
    EXPECT_EQ(std::memcmp(&before, &setup.session.config, sizeof before), 0);
    EXPECT_STREQ(Saved().packetDirs[0], "/old/");
}

// 27 is Esc, 8 Backspace and 13 Enter. Five Backspaces clear "/old/"; the last case then types a
// space and a tab, which must count as an empty entry too.
INSTANTIATE_TEST_SUITE_P(Keys, EmptyFirstEntryTest,
                         ::testing::Values(std::vector<int>{27}, std::vector<int>{8, 8, 8, 8, 8, 13},
                                           std::vector<int>{8, 8, 8, 8, 8, ' ', '\t', 13}));

TEST_F(DirectoryScreenTest, EmptyLaterSlotKeepsTheSettledOnes) {
    setup.session.config.issuesKept = 3;
    SetSlot(1, "/old/1/");
    SetSlot(2, "/old/2/");
    setup.session.config.swapDirectory[0] = '\0';
    // Esc at slot 1 ends the screen, so no keys are queued for slot 2, the program or the swap
    // directory.
    setup.console.Type(dir.File("t")).Enter().Esc();
    RunScreen();
    ReaderConfig saved = Saved();
    EXPECT_STREQ(saved.packetDirs[0], (dir.File("t") + "/").c_str());
    EXPECT_STREQ(saved.packetDirs[1], "/old/1/");
    EXPECT_STREQ(saved.packetDirs[2], "/old/2/");
    EXPECT_STREQ(saved.transferCommand, "GSZ.EXE");
}

TEST_F(DirectoryScreenTest, EscAtTransferPromptStoresEmptyCommand) {
    // Unlike Esc at a directory slot, Esc here does not end the screen: the command becomes empty
    // and the swap directory is still asked for.
    setup.console.Type(dir.File("t")).Enter().Esc().Type("/var/swap").Enter();
    RunScreen();
    EXPECT_TRUE(ScreenHas("Enter directory to hold swap file"));
    ReaderConfig saved = Saved();
    EXPECT_STREQ(saved.transferCommand, "");
    EXPECT_STREQ(saved.swapDirectory, "/var/swap/");
    // The swap directory is stored without being made. The check relies on the host having no
    // /var/swap of its own.
    EXPECT_FALSE(IsDirectory("/var/swap"));
}

struct SwapCase {
    std::string old;
    std::string typed;
    std::string stored;
};

class SwapDirectoryTest : public DirectoryScreenTest, public ::testing::WithParamInterface<SwapCase> {};

TEST_P(SwapDirectoryTest, GetsItsSeparator) {
    SetFieldText(setup.session.config.swapDirectory, GetParam().old);
    setup.console.Type(dir.File("t")).Enter().Enter();
    // Where the old value is empty this sends no Backspace, and the text goes straight into the
    // empty field.
    Erase(GetParam().old.size()).Type(GetParam().typed).Enter();
    RunScreen();
    EXPECT_STREQ(Saved().swapDirectory, GetParam().stored.c_str());
}

// A missing slash is added and an existing one is not doubled, while an erased or blank entry is
// stored as empty and gets no slash.
INSTANTIATE_TEST_SUITE_P(Entries, SwapDirectoryTest,
                         ::testing::Values(SwapCase{"", "/var/tmp", "/var/tmp/"},
                                           SwapCase{"/old/", "/var/tmp/", "/var/tmp/"}, SwapCase{"/old/", "", ""},
                                           SwapCase{"", "   ", ""}));

TEST_F(DirectoryScreenTest, SlotsPastTheKeptCountAreNotTouched) {
    setup.session.config.issuesKept = 2;
    SetSlot(2, "/third/");
    SetSlot(4, "/fifth/");
    setup.console.Type(dir.File("a")).Enter().Type(dir.File("b")).Enter().Enter().Enter();
    RunScreen();
    // Slot 2 would be asked for as "2 days old"; with two kept, the last slot question is for 1
    // day.
    EXPECT_FALSE(ScreenHas("2 days old"));
    ReaderConfig saved = Saved();
    EXPECT_STREQ(saved.packetDirs[2], "/third/");
    EXPECT_STREQ(saved.packetDirs[4], "/fifth/");
}

TEST_F(DirectoryScreenTest, DamagedCountAsksForAtMostFiveSlots) {
    setup.session.config.issuesKept = 9;
    // Answers for slots 0 to 4. Were a sixth slot asked for, the Enters meant for the program and
    // swap prompts would go astray.
    for (int slot = 0; slot < 5; ++slot) {
        setup.console.Type(dir.File("s" + std::to_string(slot))).Enter();
    }
    setup.console.Enter().Enter();
    RunScreen();
    EXPECT_TRUE(ScreenHas("Enter directory to hold swap file"));
    ReaderConfig saved = Saved();
    // The count itself is brought down from 9 to 5 in the saved record, not just for the
    // questions.
    EXPECT_EQ(saved.issuesKept, 5);
    EXPECT_STREQ(saved.packetDirs[4], (dir.File("s4") + "/").c_str());
}

}   // namespace
