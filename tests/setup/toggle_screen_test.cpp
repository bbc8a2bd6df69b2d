/*
 * Drives the toggles screen in-process with scripted keys, then checks both the cells it drew and
 * the record written to disk. A test puts its starting values into `setup.session.config`, queues
 * keys, calls `ToggleScreen`, and then calls `SavedRecord`, which does the save and reads the file
 * back. The tables start from a new record, from an old record's zero byte, or from damaged
 * numbers, so that what is shown and what is saved can be compared where they differ. The last
 * group skips the session and calls `DrawScreenHeader` on a bare console.
 */
#include <gtest/gtest.h>

#include "tests/setup/virtual_console.h"
#include "tests/support/harness.h"

namespace {

// Every row starts from the new record, which the bare "q" row pins down as three switches at 1,
// one issue kept and marks on. The expected fields are the state after all the keys, not the
// changes they make.
struct ToggleCase {
    const char* name;
    std::string keys;
    int16_t swap, xms, download, issues;
    int bells;
    bool marks = true;   // a new record has them on
};

class ToggleScreenTest : public ::testing::TestWithParam<ToggleCase> {};

TEST_P(ToggleScreenTest, SavedAsToggled) {
    const ToggleCase& c = GetParam();
    // Declared before `setup` so that it is destroyed after it: the directory must still exist
    // while the session uses its path and while `SavedRecord` writes and reads there.
    harness::TempDir dir;
    VirtualSetup setup(dir.Path());
    setup.console.Type(c.keys);
    ToggleScreen(setup.session);
    // Zero keys left shows that the screen ran until the final q. Returning early would leave keys
    // in the queue, and waiting for more would throw `OutOfKeys`.
    EXPECT_EQ(setup.console.KeysLeft(), 0u);
    EXPECT_EQ(setup.console.bells, c.bells);
    ReaderConfig saved = setup.SavedRecord();
    EXPECT_EQ(saved.swapEnabled, c.swap);
    EXPECT_EQ(saved.useXmsEms, c.xms);
    EXPECT_EQ(saved.downloadEnabled, c.download);
    EXPECT_EQ(saved.issuesKept, c.issues);
    EXPECT_EQ(ReadMarksEnabled(saved), c.marks);
    // What the screen shows is what was saved.
    EXPECT_EQ(setup.console.Row(8).substr(47), c.swap ? "Yes" : "No");
    // The label part of a menu row is 47 characters long, so the value starts at offset 47, which
    // is column 48. `Row` trims trailing blanks, so a row drawn without its value would be too
    // short and `substr` would throw.
    EXPECT_EQ(setup.console.Row(12).substr(47), c.marks ? "Yes" : "No");
    EXPECT_EQ(setup.console.Row(11).substr(47), std::to_string(c.issues));
    // The prompt "     Selection ==>" ends in column 18, so column 20 leaves one blank between the
    // prompt and the typed key.
    EXPECT_EQ(setup.console.Screen().CursorRow(), 14);
    EXPECT_EQ(setup.console.Screen().CursorColumn(), 20);
}

// The count field opens with the present digit in it and has room for one. In "n3\r" the 3 does
// not replace the 1, so the count stays 1 with one bell, while "n\b3\r" clears the field first and
// gives 3. A refused entry also leaves the field: the q that follows ends the screen instead of
// being ignored as a letter. In "n\bx5\r" the x neither rings nor flips XMS/EMS.
INSTANTIATE_TEST_SUITE_P(Keys, ToggleScreenTest,
                         ::testing::Values(ToggleCase{"QuitChangesNothing", "q", 1, 1, 1, 1, 0},
                                           ToggleCase{"SwapOnce",
                                                      "s"
                                                      "q",
                                                      0, 1, 1, 1, 0},
                                           ToggleCase{"SwapTwiceIsBack",
                                                      "sS"
                                                      "q",
                                                      1, 1, 1, 1, 0},
                                           ToggleCase{"XmsAndDownload",
                                                      "xD"
                                                      "Q",
                                                      1, 0, 0, 1, 0},
                                           ToggleCase{"OtherKeysIgnored",
                                                      "z1\r\x1b"
                                                      "q",
                                                      1, 1, 1, 1, 0},
                                           ToggleCase{"DigitAtOnceRings",
                                                      "n3\r"
                                                      "q",
                                                      1, 1, 1, 1, 1},
                                           ToggleCase{"BackspaceThreeEnter",
                                                      "n\b3\r"
                                                      "q",
                                                      1, 1, 1, 3, 0},
                                           ToggleCase{"ZeroRings",
                                                      "n\b0\r"
                                                      "q",
                                                      1, 1, 1, 1, 1},
                                           ToggleCase{"SixRings",
                                                      "n\b6\r"
                                                      "q",
                                                      1, 1, 1, 1, 1},
                                           ToggleCase{"EmptiedRings",
                                                      "n\b\r"
                                                      "q",
                                                      1, 1, 1, 1, 1},
                                           ToggleCase{"EscRings",
                                                      "n\x1b"
                                                      "q",
                                                      1, 1, 1, 1, 1},
                                           ToggleCase{"LettersInNumberIgnored",
                                                      "n\bx5\r"
                                                      "q",
                                                      1, 1, 1, 5, 0},
                                           ToggleCase{"MarksOff",
                                                      "m"
                                                      "q",
                                                      1, 1, 1, 1, 0, false},
                                           ToggleCase{"MarksOffAndOnAgain",
                                                      "Mm"
                                                      "q",
                                                      1, 1, 1, 1, 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ToggleScreen, DrawsItsMenuAndValues) {
    VirtualSetup setup;
    // Set to 0 so that one row reads "No" among the "Yes" rows, which shows that the values come
    // from the record and are not fixed text.
    setup.session.config.useXmsEms = 0;
    setup.console.Type("q");
    ToggleScreen(setup.session);
    EXPECT_EQ(setup.console.Row(5).substr(29), "Toggles and Switches");
    EXPECT_EQ(setup.console.Row(8), "     S - Swap out to DISK/XMS/EMS memory     - Yes");
    EXPECT_EQ(setup.console.Row(9), "     X - Use XMS/EMS when swapping out       - No");
    EXPECT_EQ(setup.console.Row(10), "     D - Enable User Download of *.KST files - Yes");
    EXPECT_EQ(setup.console.Row(11), "     N - Number of Issues to Keep On-line    - 1");
    EXPECT_EQ(setup.console.Row(12), "     M - Mark what is new to each caller     - Yes");
    EXPECT_EQ(setup.console.Row(13), "     Q - Quit Back to Main Menu");
    EXPECT_EQ(setup.console.Row(14), "     Selection ==>");
    EXPECT_EQ(setup.console.Attribute(8, 46), 0x0F);   // the closing "-"
    // Column 45 is the blank just before the closing "-". Checking it beside column 46 fixes the
    // exact cell where the colour changes from light cyan to bright white.
    EXPECT_EQ(setup.console.Attribute(8, 45), 0x0B);
    EXPECT_EQ(setup.console.Attribute(8, 48), 0x0F);
}

// An old record has zeros in the reserved bytes: the marks show as off; a
// stray byte there reads as off too and M turns them on.
struct OldMarksCase {
    // Goes into `reserved[0]`, the byte that holds the marks setting, before the screen opens.
    uint8_t loaded;
    std::string keys;
    std::string shown;
    bool on;
    uint8_t saved;
};

class OldRecordMarksTest : public ::testing::TestWithParam<OldMarksCase> {};

// Follows one byte through display, key and save. The second reserved byte is set to a value of
// its own to catch a save that clears or rewrites the whole reserved area.
TEST_P(OldRecordMarksTest, ShownAndSaved) {
    const OldMarksCase& c = GetParam();
    harness::TempDir dir;
    VirtualSetup setup(dir.Path());
    setup.session.config.reserved[0] = c.loaded;
    setup.session.config.reserved[35] = 0x5A;   // the other reserved bytes are carried through
    setup.console.Type(c.keys + "q");
    ToggleScreen(setup.session);
    EXPECT_EQ(setup.console.Row(12).substr(47), c.shown);
    const ReaderConfig saved = setup.SavedRecord();
    EXPECT_EQ(ReadMarksEnabled(saved), c.on);
    EXPECT_EQ(saved.reserved[0], c.saved);
    EXPECT_EQ(saved.reserved[35], 0x5A);
}

// Only the value 1 counts as on. A 7 that nobody toggles shows "No" and is saved as 7, so the byte
// is not tidied on the way; pressing M treats it as off and writes 1, and M on a 1 writes 0.
INSTANTIATE_TEST_SUITE_P(Values, OldRecordMarksTest,
                         ::testing::Values(OldMarksCase{0, "", "No", false, 0}, OldMarksCase{0, "m", "Yes", true, 1},
                                           OldMarksCase{7, "", "No", false, 7}, OldMarksCase{7, "m", "Yes", true, 1},
                                           OldMarksCase{1, "m", "No", false, 0}));

// A count outside 1..5 from a damaged file shows as itself when it fits
// the one-digit field, "?" when it does not, and is saved clamped.
struct DamagedCase {
    int16_t loaded;
    std::string shown;
    int16_t saved;
};

class DamagedIssuesTest : public ::testing::TestWithParam<DamagedCase> {};

// The row is read after the refused Enter and still shows the loaded value, while the file holds
// the corrected one. With 7 loaded, the screen says "7" and the saved record says 5, so the
// refusal itself does not change what is displayed.
TEST_P(DamagedIssuesTest, ShownThenSavedInRange) {
    harness::TempDir dir;
    VirtualSetup setup(dir.Path());
    setup.session.config.issuesKept = GetParam().loaded;
    setup.console.Type(
        "n\r"
        "q");   // Enter on the shown text is refused
    ToggleScreen(setup.session);
    EXPECT_EQ(setup.console.bells, 1);
    EXPECT_EQ(setup.console.Row(11).substr(47), GetParam().shown);
    EXPECT_EQ(setup.SavedRecord().issuesKept, GetParam().saved);
}

// 0 and -3 are raised to 1; 7 and 12 are lowered to 5. -3 shows as "?" because its sign makes it
// two characters wide.
INSTANTIATE_TEST_SUITE_P(Values, DamagedIssuesTest,
                         ::testing::Values(DamagedCase{0, "0", 1}, DamagedCase{7, "7", 5}, DamagedCase{12, "?", 5},
                                           DamagedCase{-3, "?", 1}));

// A switch that is neither 0 nor 1 in a damaged file shows as what the
// door does with it (downloads are refused only at 0; swapping and XMS/EMS
// are used only at 1), flips from there and is saved as 0 or 1.
struct DamagedSwitchCase {
    const char* name;
    // A pointer to member lets one test body load and check whichever switch the row names. It
    // must agree with `row`, the screen line where that switch is drawn.
    int16_t ReaderConfig::*field;
    int row;
    int16_t loaded;
    std::string keys;
    std::string shown;
    int16_t saved;
};

class DamagedSwitchTest : public ::testing::TestWithParam<DamagedSwitchCase> {};

TEST_P(DamagedSwitchTest, ShownAndSavedAsTheDoorActs) {
    const DamagedSwitchCase& c = GetParam();
    harness::TempDir dir;
    VirtualSetup setup(dir.Path());
    setup.session.config.*c.field = c.loaded;
    setup.console.Type(c.keys + "q");
    ToggleScreen(setup.session);
    EXPECT_EQ(setup.console.Row(c.row).substr(47), c.shown);
    EXPECT_EQ(setup.SavedRecord().*c.field, c.saved);
}

// The same loaded 2 reads "Yes" for downloads and "No" for swapping, because the first tests for
// not 0 and the second for exactly 1. A flip starts from the shown state, so d turns that download
// 2 into 0 and s turns that swap 2 into 1.
INSTANTIATE_TEST_SUITE_P(
    Values, DamagedSwitchTest,
    ::testing::Values(DamagedSwitchCase{"DownloadTwo", &ReaderConfig::downloadEnabled, 10, 2, "", "Yes", 1},
                      DamagedSwitchCase{"DownloadMinusOne", &ReaderConfig::downloadEnabled, 10, -1, "", "Yes", 1},
                      DamagedSwitchCase{"DownloadTwoFlipped", &ReaderConfig::downloadEnabled, 10, 2, "d", "No", 0},
                      DamagedSwitchCase{"SwapTwo", &ReaderConfig::swapEnabled, 8, 2, "", "No", 0},
                      DamagedSwitchCase{"SwapTwoFlipped", &ReaderConfig::swapEnabled, 8, 2, "s", "Yes", 1},
                      DamagedSwitchCase{"XmsMinusOne", &ReaderConfig::useXmsEms, 9, -1, "", "No", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Saved without the toggles screen being opened, too.
TEST(SetupSave, DamagedSwitchesAreSavedAsTheDoorActs) {
    harness::TempDir dir;
    VirtualSetup setup(dir.Path());
    setup.session.config.downloadEnabled = 5;
    // 256 is not 1, so it is saved as 0, although a plain test for non-zero would call it on. The
    // 5 above goes the other way and becomes 1, and the valid 1 below must come through unchanged.
    setup.session.config.swapEnabled = 256;
    setup.session.config.useXmsEms = 1;
    const ReaderConfig saved = setup.SavedRecord();
    EXPECT_EQ(saved.downloadEnabled, 1);
    EXPECT_EQ(saved.swapEnabled, 0);
    EXPECT_EQ(saved.useXmsEms, 1);
}

TEST(ToggleScreen, DamagedCountCanBeRetyped) {
    harness::TempDir dir;
    VirtualSetup setup(dir.Path());
    // 300 does not fit the one-digit field, so the field holds a single "?". One backspace empties
    // it, and the 4 is then accepted without a bell.
    setup.session.config.issuesKept = 300;
    setup.console.Type(
        "n\b4\r"
        "q");
    ToggleScreen(setup.session);
    EXPECT_EQ(setup.console.bells, 0);
    EXPECT_EQ(setup.SavedRecord().issuesKept, 4);
}

// The columns count from 1, as the console does, while string offsets count from 0; the checks
// below subtract 1 where they compare the two. `nextRow` is where the cursor is left for the
// screen's own text.
struct HeaderCase {
    SetupScreen screen;
    std::string name;
    int column;
    int credit2Column;
    int nextRow;
};

class ScreenHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(ScreenHeaderTest, RowsColumnsColours) {
    const HeaderCase& c = GetParam();
    VirtualConsole console;
    DrawScreenHeader(console, c.screen);
    EXPECT_EQ(console.Row(1), std::string(23, ' ') + "Kestrel News Reader Setup v1.0");
    EXPECT_EQ(console.Row(2).find_first_not_of(' '), 24u);
    EXPECT_EQ(console.Row(3).find_first_not_of(' '), std::size_t(c.credit2Column - 1));
    EXPECT_EQ(console.Row(4), "");
    EXPECT_EQ(console.Row(5), std::string(c.column - 1, ' ') + c.name);
    // The blue band must reach both edges on all five rows, including the empty fourth. At column
    // 80 only the background, the high four bits of the attribute, is compared, so the text colour
    // there is left open.
    for (int row = 1; row <= 5; ++row) {
        EXPECT_EQ(console.Attribute(row, 1), 0x1F) << row;
        EXPECT_EQ(console.Attribute(row, 80) >> 4, pc::kBlue) << row;
    }
    EXPECT_EQ(console.Attribute(1, 24), 0x1F);
    EXPECT_EQ(console.Attribute(2, 25), 0x1F);
    // 0x1E is yellow on blue, which sets the screen's name apart from the white 0x1F around it.
    // Row 6 must be back to bright white on black, or the band would run into the menu.
    EXPECT_EQ(console.Attribute(5, c.column), 0x1E);
    EXPECT_EQ(console.Attribute(6, 1), 0x0F);
    EXPECT_EQ(console.Screen().CursorRow(), c.nextRow);
    EXPECT_EQ(console.Screen().CursorColumn(), 1);
}

// Two screens differ from the rest: Directories starts its second credit line one column further
// left, and Batch File Setup leaves the cursor on row 7 instead of 8.
INSTANTIATE_TEST_SUITE_P(Screens, ScreenHeaderTest,
                         ::testing::Values(HeaderCase{SetupScreen::mainMenu, "Main Menu", 36, 27, 8},
                                           HeaderCase{SetupScreen::toggles, "Toggles and Switches", 30, 27, 8},
                                           HeaderCase{SetupScreen::directories, "Directories", 35, 26, 8},
                                           HeaderCase{SetupScreen::batchFile, "Batch File Setup", 32, 27, 7}));

}   // namespace
