// The article viewer on an ANSI caller: pages, colours, sections, help.
#include <cstdio>
#include <string>

#include "door/screens.h"
#include "tests/reading/reading_session.h"

namespace reading_test {
namespace {

constexpr uint8_t kHeadline = 0x0E;
constexpr uint8_t kStory = 0x0B;

constexpr const char* kCtrlD = "\x04";
constexpr const char* kCtrlU = "\x15";
constexpr const char* kCtrlN = "\x0e";
constexpr const char* kCtrlZ = "\x1a";

class ViewerTest : public ReadingSession {
protected:
    bool View(std::string_view keys, int16_t section = 0) {
        return Run(keys, [section] { ArticleViewer(section); });
    }
    // Opens the viewer, presses the keys, and gives what was sent.
    std::string SentFor(std::string_view keys, int16_t section = 0) {
        StartSession(doorControl.screenLength);
        EXPECT_TRUE(View(keys, section));
        return link_->Output();
    }
    // Row r shows story line k of the news style (indented).
    void ExpectStoryLine(int row, int k) {
        std::string expected = "    story line " + std::to_string(k);
        EXPECT_EQ(CallerRow(row), expected) << "row " << row;
        EXPECT_EQ(LocalRow(row), expected) << "row " << row;
    }
    void ExpectBlankRow(int row) {
        EXPECT_EQ(CallerRow(row), "") << "row " << row;
        EXPECT_EQ(LocalRow(row), "") << "row " << row;
    }
};

struct PageCase {
    const char* name;
    const char* keys;
    int firstLine;
    int lastLine;
};

class FiftyLinePages : public ViewerTest, public ::testing::WithParamInterface<PageCase> {};

TEST_P(FiftyLinePages, ShowsPageAndClearsRowsBelow) {
    const PageCase& c = GetParam();
    WriteNews("NEWSLINE.KST", StoryLines(50));
    EXPECT_FALSE(View(c.keys));
    int row = 2;
    for (int k = c.firstLine; k <= c.lastLine; ++k) {
        ExpectStoryLine(row++, k);
    }
    for (; row <= 24; ++row) {
        ExpectBlankRow(row);
    }
    EXPECT_EQ(Local().RowText(25).substr(66, 13), "CTRL-Z - Help");
    EXPECT_EQ(Local().CursorRow(), 1);
    EXPECT_EQ(Local().CursorColumn(), 80);
}

INSTANTIATE_TEST_SUITE_P(
    Paging, FiftyLinePages,
    ::testing::Values(PageCase{"First", "", 0, 22}, PageCase{"SecondByEnter", "\r", 23, 45},
                      PageCase{"ThirdByCtrlD", "\x04\x04", 46, 49},
                      PageCase{"ThirdByDownArrow", "\x1b[B\x1b[B", 46, 49},
                      PageCase{"PastTheLast", "\r\r\r\r", 46, 49},
                      PageCase{"BackByCtrlU", "\r\r\x15", 23, 45},
                      PageCase{"BackByUpArrow", "\r\x1b[A", 0, 22},
                      PageCase{"BeforeTheFirst", "\x15\x15", 0, 22},
                      PageCase{"RedrawKeepsPage", "\r\x12", 23, 45}),
    [](const ::testing::TestParamInfo<PageCase>& info) { return std::string(info.param.name); });

TEST_F(ViewerTest, LowerCaseXLeaves) {
    WriteNews("NEWSLINE.KST", StoryLines(3));
    EXPECT_TRUE(View("x"));
}

TEST_F(ViewerTest, PagingKeysDoNothingAtEitherEnd) {
    WriteNews("NEWSLINE.KST", StoryLines(50));
    const std::string lastPage = SentFor("\r\rX");
    EXPECT_EQ(SentFor(std::string("\r\r\r") + kCtrlD + "\x1b[BX"), lastPage);
    const std::string firstPage = SentFor("X");
    EXPECT_EQ(SentFor(std::string(kCtrlU) + "\x1b[AX"), firstPage);
}

TEST_F(ViewerTest, ExactlyOnePageDoesNotPage) {
    WriteNews("NEWSLINE.KST", StoryLines(23));
    const std::string alone = SentFor("X");
    EXPECT_EQ(SentFor(std::string("\r") + kCtrlD + kCtrlU + "\x1b[A\x1b[BX"), alone);
    EXPECT_EQ(Caller().Bells(), 0);
    ExpectStoryLine(24, 22);
}

TEST_F(ViewerTest, OneLineSection) {
    WriteNews("NEWSLINE.KST", "single line\n");
    const std::string alone = SentFor("X");
    EXPECT_EQ(SentFor(std::string("\r") + kCtrlU + "X"), alone);
    EXPECT_EQ(CallerRow(2), "    single line");
    ExpectBlankRow(3);
}

TEST_F(ViewerTest, TitleAndBottomBar) {
    WriteNews("SPRTLINE.KST", "score\n");
    EXPECT_FALSE(View("", 2));
    EXPECT_EQ(CallerRow(1), " SportsLine - 12/21/2026");
    EXPECT_EQ(AttributeAt(1, 2), 0x1E);
    EXPECT_EQ(AttributeAt(1, 16), 0x1F);
    EXPECT_EQ(BackgroundAt(1, 60), 0x10);   // the whole row is blue
    EXPECT_EQ(AttributeAt(25, 67), 0x1E);          // "CTRL-Z "
    EXPECT_EQ(AttributeAt(25, 74), 0x1F);          // "- Help"
    EXPECT_EQ(BackgroundAt(25, 1), 0x10);
}

TEST_F(ViewerTest, WorkedExampleColours) {
    WriteNews("NEWSLINE.KST",
              "\nTOWN OPENS NEW LIBRARY\nThe library opened on Monday with a reading hour.\n\n"
              "RAIN AND WIND TONIGHT\nShowers will last until Friday.\n");
    EXPECT_FALSE(View(""));
    EXPECT_EQ(CallerRow(3), "    TOWN OPENS NEW LIBRARY");
    EXPECT_EQ(CallerRow(4), "    The library opened on Monday with a reading hour.");
    EXPECT_EQ(CallerRow(6), "    RAIN AND WIND TONIGHT");
    EXPECT_EQ(AttributeAt(3, 5), kHeadline);
    EXPECT_EQ(AttributeAt(4, 5), kStory);
    EXPECT_EQ(AttributeAt(6, 5), kHeadline);
    EXPECT_EQ(AttributeAt(7, 5), kStory);
    ExpectBlankRow(8);
}

struct ColourCase {
    const char* name;
    std::string body;
    const char* keys;
    int row;
    uint8_t attribute;
};

class HeadlineColour : public ViewerTest, public ::testing::WithParamInterface<ColourCase> {};

TEST_P(HeadlineColour, Rule) {
    const ColourCase& c = GetParam();
    WriteNews("NEWSLINE.KST", c.body);
    EXPECT_FALSE(View(c.keys));
    EXPECT_NE(Local().At(c.row, 5).character, ' ') << "row " << c.row << " is empty";
    EXPECT_EQ(AttributeAt(c.row, 5), c.attribute);
}

// Lines 0-20 story, 21 blank, 22 at the foot of the first page.
const std::string kFirstPage = StoryLines(21) + "\n";

INSTANTIATE_TEST_SUITE_P(
    Rules, HeadlineColour,
    ::testing::Values(
        ColourCase{"FirstLineOfFirstPageWhateverItHolds", "lower case start\nmore\n", "", 2, kHeadline},
        ColourCase{"HeadlineRunsOverLinesWithoutLowerCase", "\nONE\nTWO 2\nthree\n", "", 4, kHeadline},
        ColourCase{"HeadlineEndsAtLowerCase", "\nONE\nTWO 2\nthree\n", "", 5, kStory},
        ColourCase{"CapitalsWithoutBlankAboveAreStory", "intro\nmore text\nBIG\n", "", 4, kStory},
        ColourCase{"HeadlineAtFootOfPage", kFirstPage + "FIRST LINE\nSECOND LINE\nbody\n", "", 24, kHeadline},
        ColourCase{"SecondHeadlineLineAtTopOfLaterPage", kFirstPage + "FIRST LINE\nSECOND LINE\nbody\n", "\r", 2,
                   kStory},
        ColourCase{"HeadlineStartingAtTopOfLaterPage", kFirstPage + "\nHEADLINE\nbody\n", "\r", 2, kHeadline},
        ColourCase{"StoryAtTopOfLaterPage", StoryLines(30), "\r", 2, kStory}),
    [](const ::testing::TestParamInfo<ColourCase>& info) { return std::string(info.param.name); });

TEST_F(ViewerTest, OptionalSectionsHaveNoIndentAndNoHeadlines) {
    packets.sectionCount = 7;
    WriteSection("MOVIES", "\nNEW FILMS\nA review of films.\n");
    WriteSection("BOXOFF", "\nTOP TEN\n1. Film\n");
    for (int16_t section : {5, 6}) {
        StartSession(25);
        EXPECT_FALSE(View("", section));
        EXPECT_EQ(CallerRow(1), section == 5 ? " Movies - 12/21/2026" : " Boxoffice - 12/21/2026");
        EXPECT_EQ(CallerRow(3), section == 5 ? "NEW FILMS" : "TOP TEN");
        EXPECT_EQ(AttributeAt(3, 1), kStory);
        EXPECT_EQ(AttributeAt(4, 1), kStory);
    }
}

TEST_F(ViewerTest, RedrawHookDrawsThePageAsTheViewerDid) {
    packets.sectionCount = 6;
    WriteSection("MOVIES", StoryLines(40));
    int16_t section = 5;
    int16_t first = 23;
    int16_t last = 39;
    int16_t pageSize = 23;
    ASSERT_EQ(LoadSection(section), 40);
    session.menuSelection = &section;
    reading.viewerFirstLine = &first;
    reading.viewerLastLine = &last;
    reading.viewerPageSize = &pageSize;
    Run("", [] { RedrawArticleAnsi(); });
    reading.viewerFirstLine = reading.viewerLastLine = reading.viewerPageSize = nullptr;
    EXPECT_EQ(CallerRow(1), " Movies - 12/21/2026");
    EXPECT_EQ(CallerRow(2), "story line 23");
    EXPECT_EQ(AttributeAt(2, 1), kStory);
    EXPECT_EQ(CallerRow(18), "story line 39");
    ExpectBlankRow(19);
    EXPECT_EQ(Local().CursorColumn(), 80);
}

TEST_F(ViewerTest, ViewerSetsAndClearsItsHooks) {
    WriteNews("NEWSLINE.KST", StoryLines(3));
    int16_t menuItem = 0;
    session.menuSelection = &menuItem;
    EXPECT_TRUE(View("X"));
    EXPECT_EQ(doorControl.afterChatHook, &RedrawArticleAnsi);
    EXPECT_EQ(doorControl.afterShellHook, &RedrawArticleAnsi);
    EXPECT_EQ(session.menuSelection, &menuItem);
    EXPECT_EQ(reading.viewerFirstLine, nullptr);
}

struct MoveCase {
    const char* name;
    int16_t sectionCount;
    int16_t from;
    const char* keys;
    const char* title;
};

class SectionMoves : public ViewerTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(SectionMoves, WrapAround) {
    const MoveCase& c = GetParam();
    packets.sectionCount = c.sectionCount;
    WriteAllFixed(StoryLines(30));
    WriteSection("MOVIES", "movies body\n");
    WriteSection("BOXOFF", "boxoffice body\n");
    if (c.sectionCount == 8) {
        std::remove(dir_.File("MOVIES").c_str());
    }
    EXPECT_FALSE(View(c.keys, c.from));
    EXPECT_EQ(CallerRow(1), std::string(" ") + c.title + " - 12/21/2026");
    EXPECT_EQ(LocalRow(1), std::string(" ") + c.title + " - 12/21/2026");
}

INSTANTIATE_TEST_SUITE_P(
    Moves, SectionMoves,
    ::testing::Values(MoveCase{"NextFromWeatherLine", 5, 4, "\x0e", "NewsLine"},
                      MoveCase{"RightFromMovies", 6, 5, "\x1b[C", "NewsLine"},
                      MoveCase{"NextFromBoxoffice", 7, 6, "\x0e", "NewsLine"},
                      MoveCase{"PrevFromNewsLineFive", 5, 0, "\x10", "WeatherLine"},
                      MoveCase{"PrevFromNewsLineSix", 6, 0, "\x10", "Movies"},
                      MoveCase{"LeftFromNewsLineSeven", 7, 0, "\x1b[D", "Boxoffice"},
                      MoveCase{"PrevFromNewsLineEight", 8, 0, "\x10", "Boxoffice"},
                      MoveCase{"NextFromSportsLine", 5, 2, "\x0e", "LifeLine"}),
    [](const ::testing::TestParamInfo<MoveCase>& info) { return std::string(info.param.name); });

TEST_F(ViewerTest, ChangingSectionStartsAtItsFirstPage) {
    WriteAllFixed(StoryLines(60));
    EXPECT_FALSE(View(std::string("\r\r") + kCtrlN));
    EXPECT_EQ(CallerRow(1), " MoneyLine - 12/21/2026");
    EXPECT_EQ(CallerRow(2), "    MONYLINE.KST story line 0");
    ExpectStoryLine(3, 1);
}

TEST_F(ViewerTest, NextOntoMissingSectionReturnsToMenuAfterItsMessage) {
    WriteNews("NEWSLINE.KST", StoryLines(3));
    EXPECT_TRUE(View(std::string(kCtrlN) + "k"));
    EXPECT_EQ(LocalRow(1), "Can't open article file MONYLINE.KST, notify sysop!");
}

TEST_F(ViewerTest, EmptySectionReturnsAtOnceWithoutMessage) {
    WriteSection("NEWSLINE.KST", Header());
    EXPECT_TRUE(View(""));
    EXPECT_EQ(link_->Output(), "");
}

TEST_F(ViewerTest, HelpBoxShowsAndAnyKeyRestoresThePage) {
    WriteNews("NEWSLINE.KST", StoryLines(50));
    EXPECT_FALSE(View(kCtrlZ));
    EXPECT_NE(link_->Output().find(std::string("\x1b[6;1H") + std::string(kArticleHelpBox) + "\x1b[D"),
              std::string::npos);
    EXPECT_EQ(Caller().Text(6), "    story line 4   " + harness::Cp437ToUtf8(
        "\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xB5 Help \xC6"
        "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB"));
    EXPECT_EQ(Local().At(6, 20).character, 0xC9);
    // On the page's colour, so only the hue is fixed: blue frame, cyan keys.
    EXPECT_EQ(AttributeAt(6, 20) & 0x77, 0x01);
    EXPECT_EQ(AttributeAt(8, 22) & 0x77, 0x03);
    EXPECT_EQ(AttributeAt(8, 43) & 0x77, 0x06);
    EXPECT_EQ(Local().At(15, 60).character, 0xBC);
    EXPECT_EQ(LocalRow(8).substr(19), "\xBA CTRL-U/UP ARROW    - Page Up          \xBA");

    StartSession(25);
    EXPECT_FALSE(View(std::string(kCtrlZ) + "q"));
    for (int row = 6; row <= 15; ++row) {
        ExpectStoryLine(row, row - 2);
    }
}

TEST_F(ViewerTest, XInsideHelpOnlyClosesIt) {
    WriteNews("NEWSLINE.KST", StoryLines(50));
    EXPECT_FALSE(View(std::string(kCtrlZ) + "X"));
    ExpectStoryLine(6, 4);
    StartSession(25);
    EXPECT_TRUE(View(std::string(kCtrlZ) + "XX"));
}

struct ShortScreenCase {
    int16_t screenLength;
    int pageSize;
};

TEST_F(ViewerTest, ShortScreensStillPageByAtLeastOneLine) {
    WriteNews("NEWSLINE.KST", StoryLines(5));
    for (ShortScreenCase c : {ShortScreenCase{0, 1}, ShortScreenCase{1, 1}, ShortScreenCase{2, 1},
                              ShortScreenCase{3, 1}, ShortScreenCase{4, 2}}) {
        StartSession(c.screenLength);
        doorControl.screenLength = c.screenLength;
        EXPECT_EQ(AnsiPageSize(), c.pageSize);
        // Paging through all five lines and back ends on the first page.
        EXPECT_TRUE(View(std::string(10, '\r') + std::string(10, '\x15') + "X"));
    }
}

}  // namespace
}  // namespace reading_test
