// The section menu on an ANSI caller.
#include <cstdio>
#include <string>
#include <vector>

#include "door/screens.h"
#include "tests/reading/reading_session.h"

namespace reading_test {
namespace {

// Feeds keys to the section menu as an ANSI caller and then reads the drawn screen cell by cell:
// the item list, the bar, the frame and the bottom line. Menu runs SectionMenu until it returns or
// the keys run out, and BarItem finds the bar afterwards by the attributes of the item rows. Most
// tests let the keys run out, so the screen is looked at just as the last key left it. Item i,
// counted from 0, is on row 12 + i and answers to digit i + 1.
constexpr uint8_t kBar = 0x1F;
// The attribute of an item without the bar: bright white on red, against bright white on blue for
// the bar.
constexpr uint8_t kItem = 0x4F;

class SectionMenuTest : public ReadingSession {
protected:
    void SetUp() override {
        ReadingSession::SetUp();
        WriteAllFixed(StoryLines(3));
        WriteSection("MOVIES", "movies body\n");
        WriteSection("BOXOFF", "boxoffice body\n");
    }
    // True when SectionMenu returned by itself, false when the session ended first, as it does
    // when the keys run out.
    bool Menu(std::string_view keys) {
        return Run(keys, [] { SectionMenu(); });
    }
    std::string SentFor(std::string_view keys) {
        // A new session, so that the output holds the bytes of this run alone and two runs can be
        // compared.
        StartSession(25);
        EXPECT_FALSE(Menu(keys));
        return link_->Output();
    }
    // Which item rows show the bar; checks that exactly one does.
    int BarItem(int shown) {
        int bar = -1;
        for (int i = 0; i < shown; ++i) {
            // Column 37 is the first letter of the name. The digit in column 33 would not do,
            // since it is yellow and so matches neither attribute.
            uint8_t attribute = AttributeAt(12 + i, 37);
            if (attribute == kBar) {
                EXPECT_EQ(bar, -1) << "two bars";
                bar = i;
            } else {
                EXPECT_EQ(attribute, kItem) << "item " << i;
            }
        }
        return bar;
    }
};

// Columns 1 to 55 of an item's row: the box from column 26.
std::string ItemRow(int digit, const char* name) {
    char text[40];
    // The name is padded to 11, which makes 23 characters with the digit, the dash and the closing
    // blanks; after 32 blanks the row is 55 wide, up to the right edge of the box.
    std::snprintf(text, sizeof text, "%d - %-11s        ", digit, name);
    return std::string(25 + 7, ' ') + text;
}

struct ListCase {
    int16_t sectionCount;
    std::vector<const char*> names;
};

class MenuItems : public SectionMenuTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(MenuItems, ListFollowsSectionCount) {
    const ListCase& c = GetParam();
    packets.sectionCount = c.sectionCount;
    EXPECT_FALSE(Menu(""));
    const int shown = static_cast<int>(c.names.size());
    EXPECT_EQ(LocalRow(10).substr(25, 30), "\xC4\xC4\xC4\xC4\xC4\xC4\xC4 Select Article \xC4\xC4\xC4\xC4\xC4\xC4\xC4");
    for (int i = 0; i < shown; ++i) {
        EXPECT_EQ(Local().RowText(12 + i).substr(0, 55), ItemRow(i + 1, c.names[i]));
        // The mask keeps the foreground only, because the background differs between the bar and
        // the other items.
        EXPECT_EQ(AttributeAt(12 + i, 33) & 0x0F, 0x0E) << "digit in yellow";
    }
    // One row is left free below the list: five items fill rows 12 to 16 and the lower edge is on
    // row 18.
    EXPECT_EQ(LocalRow(13 + shown).substr(25), std::string(30, '\xC4'));
    EXPECT_EQ(BarItem(shown), 0);
    EXPECT_EQ(LocalRow(10).substr(0, 14), "Today's Date :");
    EXPECT_EQ(LocalRow(11).substr(67), kPacketDate);
    EXPECT_EQ(LocalRow(11).substr(1, 10), session.todayDate);
    EXPECT_EQ(LocalRow(25).substr(55), "X - Exit/CTRL-R - Redraw");
    EXPECT_EQ(Local().CursorRow(), 1);
    EXPECT_EQ(Local().CursorColumn(), 80);
}

// Count 8 does not mean eight items: it stands for Boxoffice without Movies, so six are shown and
// Boxoffice takes the sixth place.
INSTANTIATE_TEST_SUITE_P(
    Counts, MenuItems,
    ::testing::Values(ListCase{5, {"NewsLine", "MoneyLine", "SportsLine", "LifeLine", "WeatherLine"}},
                      ListCase{6, {"NewsLine", "MoneyLine", "SportsLine", "LifeLine", "WeatherLine", "Movies"}},
                      ListCase{
                          7, {"NewsLine", "MoneyLine", "SportsLine", "LifeLine", "WeatherLine", "Movies", "Boxoffice"}},
                      ListCase{8, {"NewsLine", "MoneyLine", "SportsLine", "LifeLine", "WeatherLine", "Boxoffice"}}));

struct BarCase {
    const char* name;
    int16_t sectionCount;
    const char* keys;
    // Item expected under the bar, counted from 0, so digit 3 gives 2.
    int bar;
};

class BarMoves : public SectionMenuTest, public ::testing::WithParamInterface<BarCase> {};

TEST_P(BarMoves, BarStandsOn) {
    const BarCase& c = GetParam();
    packets.sectionCount = c.sectionCount;
    EXPECT_FALSE(Menu(c.keys));
    EXPECT_EQ(BarItem(ShownSections(c.sectionCount)), c.bar);
}

// The bar starts on item 0 and wraps at both ends of the shown list. In BbsPageKeysMoveBar three
// ESC [ U go down to 3 and ESC [ V goes back up to 2. In DigitSevenWithEightDoesNothing the 6
// moves to item 5 and the 7 is ignored, as count 8 shows six items. In the last case the viewer is
// opened on item 2 and moved on by two sections, yet the bar comes back on 2.
INSTANTIATE_TEST_SUITE_P(Keys, BarMoves,
                         ::testing::Values(BarCase{"DigitMovesBar", 5, "3", 2},
                                           BarCase{"UpFromFirstGoesToLast", 5, "\x1b[A", 4},
                                           BarCase{"LeftFromFirstGoesToLastOfSeven", 7, "\x1b[D", 6},
                                           BarCase{"DownFromLastGoesToFirst", 6, "6\x1b[B", 0},
                                           BarCase{"RightMovesDown", 5, "\x1b[C\x1b[C", 2},
                                           BarCase{"PageUpFromFirstGoesToLast", 5, "\x1b[5~", 4},
                                           BarCase{"PageDownFromLastGoesToFirst", 6, "6\x1b[6~", 0},
                                           BarCase{"BbsPageKeysMoveBar", 7, "\x1b[U\x1b[U\x1b[U\x1b[V", 2},
                                           BarCase{"HomeAndEndLeaveBar", 5, "3\x1b[1~\x1b[4~\x1b[H\x1b[F", 2},
                                           BarCase{"DigitSixWithFiveDoesNothing", 5, "26", 1},
                                           BarCase{"DigitSevenWithEightDoesNothing", 8, "67", 5},
                                           BarCase{"DigitsZeroEightNineDoNothing", 7, "4089", 3},
                                           BarCase{"RedrawKeepsBar", 7, "7\x12", 6},
                                           BarCase{"BarAfterViewerOnSectionOpened", 5, "3\r\x0e\x0eX", 2}),
                         [](const ::testing::TestParamInfo<BarCase>& info) { return std::string(info.param.name); });

TEST_F(SectionMenuTest, IgnoredDigitsSendNothing) {
    const std::string plain = SentFor("");
    // Equal bytes mean that a digit without an item does not even cause a redraw.
    EXPECT_EQ(SentFor("6790"), plain);
}

TEST_F(SectionMenuTest, DigitOnlyMovesBarAndEnterOpens) {
    EXPECT_FALSE(Menu("2"));
    EXPECT_EQ(BarItem(5), 1);
    // A name with a dash after it is the viewer's title; the menu has the dash before the name, so
    // 0 shows that the digit alone opened nothing.
    EXPECT_EQ(Caller().FindRow(" MoneyLine - "), 0);
    StartSession(25);
    EXPECT_FALSE(Menu("2\r"));
    EXPECT_EQ(CallerRow(1), " MoneyLine - 12/21/2026");
}

TEST_F(SectionMenuTest, AfterViewerTheWholeMenuIsRedrawn) {
    packets.sectionCount = 7;
    EXPECT_FALSE(Menu("7\rX"));
    EXPECT_EQ(LocalRow(3).substr(0, 1), "\xB3");   // the title box is back
    EXPECT_NE(Caller().FindRow("Kestrel News Reader v1.00"), 0);
    EXPECT_EQ(BarItem(7), 6);
    EXPECT_EQ(doorControl.afterChatHook, &RedrawSectionMenu);
}

TEST_F(SectionMenuTest, MissingSectionMessageThenMenu) {
    std::remove(dir_.File("WTHRLINE.KST").c_str());
    // No key is left to answer the message, so the session ends with it still on the screen. The
    // second run adds a key, and the menu comes back with the bar on the section that failed.
    EXPECT_FALSE(Menu("5\r"));
    EXPECT_EQ(LocalRow(1), "Can't open article file WTHRLINE.KST, notify sysop!");
    StartSession(25);
    EXPECT_FALSE(Menu("5\rk"));
    EXPECT_EQ(BarItem(5), 4);
    EXPECT_EQ(Caller().FindRow("notify sysop"), 0);
}

TEST_F(SectionMenuTest, XLeavesAndGivesTheSelectionBack) {
    int16_t mainItem = 0;
    session.menuSelection = &mainItem;
    EXPECT_TRUE(Menu("3x"));
    // The redraw reads the bar's place through this pointer, so the menu must hand the caller's
    // own back before it returns.
    EXPECT_EQ(session.menuSelection, &mainItem);
}

TEST_F(SectionMenuTest, RedrawHookRestoresBarOnSeventhItem) {
    packets.sectionCount = 7;
    // The hook takes no argument and finds the item through session.menuSelection; 6 is the
    // seventh item, on row 18.
    int16_t selection = 6;
    session.menuSelection = &selection;
    Run("", [] { RedrawSectionMenu(); });
    EXPECT_EQ(BarItem(7), 6);
    EXPECT_EQ(Local().RowText(18).substr(0, 55), ItemRow(7, "Boxoffice"));
}

TEST_F(SectionMenuTest, TwentyFourRowCaller) {
    StartSession(24);
    EXPECT_FALSE(Menu(""));
    // The bottom line follows the caller's screen length: on row 24 here, with row 25 below it
    // left black.
    EXPECT_EQ(LocalRow(24).substr(55), "X - Exit/CTRL-R - Redraw");
    EXPECT_EQ(BackgroundAt(24, 1), 0x10);
    EXPECT_EQ(BackgroundAt(25, 1), 0x00);
}

}   // namespace
}   // namespace reading_test
