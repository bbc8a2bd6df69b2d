// The article viewer on an ANSI caller: pages, colours, sections, help.
#include <cstdio>
#include <string>
#include <vector>

#include "door/screens.h"
#include "tests/reading/reading_session.h"

namespace reading_test {
namespace {

// Runs the article viewer with scripted keys and checks what the caller's terminal and the local
// screen then show. A test writes section files, sets shared state such as packets.sectionCount,
// and calls View. View returns true when the viewer was left and false when the keys ran out with
// it still open, which keeps the page on the screen for checking. A second run in one test starts
// a new session first, so that it begins with fresh screens and output. Several tests compare the
// bytes sent rather than the screen, to show that a key did nothing at all.
constexpr uint8_t kHeadline = 0x0E;
// Attribute bytes hold the background in the high digit and the foreground in the low one: 0x0B is
// bright cyan on black, 0x0E yellow on black.
constexpr uint8_t kStory = 0x0B;

// A control key is its letter's code less 0x40: D is 0x44, so Ctrl-D is 0x04.
constexpr const char* kCtrlD = "\x04";
constexpr const char* kCtrlU = "\x15";
constexpr const char* kCtrlN = "\x0e";
constexpr const char* kCtrlZ = "\x1a";

class ViewerTest : public ReadingSession {
protected:
    // Sections count from 0: NewsLine, MoneyLine, SportsLine, LifeLine, WeatherLine, then the
    // optional Movies (5) and Boxoffice (6).
    bool View(std::string_view keys, int16_t section = 0) {
        return Run(keys, [section] { ArticleViewer(section); });
    }
    // Opens the viewer, presses the keys, and gives what was sent.
    std::string SentFor(std::string_view keys, int16_t section = 0) {
        // A new session of the same length, so the output holds this run alone and two runs can be
        // compared byte for byte.
        StartSession(doorControl.screenLength);
        // The keys must end by leaving the viewer; any that leave it open fail the test here.
        EXPECT_TRUE(View(keys, section));
        return link_->Output();
    }
    // Row r shows story line k of the news style (indented).
    void ExpectStoryLine(int row, int k) {
        // News sections are indented by four blanks, so their text starts in column 5.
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
    // Story line expected on row 2, counted from 0; lastLine is the last one shown, not one past
    // it.
    int firstLine;
    int lastLine;
};

// Rows 2 to 24 hold 23 lines, so fifty lines make the pages 0-22, 23-45 and 46-49.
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
    // The text takes columns 67 to 79. Column 80 stays free, since writing it on row 25 could
    // scroll the screen.
    EXPECT_EQ(Local().RowText(25).substr(66, 13), "CTRL-Z - Help");
    EXPECT_EQ(Local().CursorRow(), 1);
    EXPECT_EQ(Local().CursorColumn(), 80);
}

// Two page-down keys reach the last page and further ones stay there, just as page-up stays on the
// first. Arrow keys move by a whole page, not by a line.
INSTANTIATE_TEST_SUITE_P(
    Paging, FiftyLinePages,
    ::testing::Values(PageCase{"First", "", 0, 22}, PageCase{"SecondByEnter", "\r", 23, 45},
                      PageCase{"ThirdByCtrlD", "\x04\x04", 46, 49},
                      PageCase{"ThirdByDownArrow", "\x1b[B\x1b[B", 46, 49}, PageCase{"PastTheLast", "\r\r\r\r", 46, 49},
                      PageCase{"BackByCtrlU", "\r\r\x15", 23, 45}, PageCase{"BackByUpArrow", "\r\x1b[A", 0, 22},
                      PageCase{"BeforeTheFirst", "\x15\x15", 0, 22}, PageCase{"RedrawKeepsPage", "\r\x12", 23, 45},
                      PageCase{"SecondByPageDown", "\x1b[6~", 23, 45},
                      PageCase{"ThirdByBbsPageDown", "\x1b[U\x1b[U", 46, 49},
                      PageCase{"BackByPageUp", "\r\r\x1b[5~", 23, 45}, PageCase{"BackByBbsPageUp", "\r\x1b[V", 0, 22},
                      PageCase{"PageUpBeforeTheFirst", "\x1b[5~\x1b[V", 0, 22}),
    [](const ::testing::TestParamInfo<PageCase>& info) { return std::string(info.param.name); });

// Lines of 75 to 79 and of 200 characters in a news section, on a caller's
// terminal that wraps as soon as column 80 is written: no row wraps, so the
// title bar stays on row 1 and the bottom bar on row 25, every character is
// shown, and paging leaves nothing of the page before.
class LongNewsLines : public ViewerTest {
protected:
    void SetUp() override {
        ViewerTest::SetUp();
        ASSERT_EQ(Caller().Columns(), 80);
        // A news row has room for 75 characters after the indent. The lengths lie at and just
        // above that limit, and 200 needs three rows: 75, 75 and 50.
        for (int length : {75, 76, 77, 78, 79, 200}) {
            std::string line;
            // Starting at length % 26 gives each line its own first letter (75 starts with x, 78
            // with a), so mixed-up lines show. With no blanks in them, the lines can only be cut
            // inside a word.
            for (int i = 0; i < length; ++i) line += static_cast<char>('a' + (i + length) % 26);
            lines_.push_back(line);
        }
        std::string body;
        for (int round = 0; round < 4; ++round) {
            for (const std::string& line : lines_) body += line + "\n";
        }
        WriteNews("NEWSLINE.KST", body);
    }
    // The text of the rows, indent taken off and joined; blank rows add
    // nothing.
    std::string ShownText(int fromRow, int toRow) {
        std::string text;
        for (int row = fromRow; row <= toRow; ++row) {
            std::string shown = CallerRow(row);
            // An 80th character would make this terminal wrap and push the rows below down.
            EXPECT_LE(shown.size(), 79u) << "row " << row;
            EXPECT_EQ(shown, LocalRow(row)) << "row " << row;
            if (shown.empty()) continue;
            EXPECT_EQ(shown.substr(0, 4), "    ") << "row " << row;
            text += shown.substr(4);
        }
        return text;
    }
    // Both ends are included. It reads the section loaded last, so LoadSection or View must have
    // run before.
    std::string DisplayLines(int from, int to) {
        std::string text;
        for (int k = from; k <= to; ++k) text += DisplayLine(k);
        return text;
    }
    // A single wrapped row would move one of the two bars, so finding both in place shows that no
    // row wrapped. Background 0x10 is blue.
    void ExpectFrame() {
        EXPECT_EQ(CallerRow(1), " NewsLine - 12/21/2026") << Caller().Dump();
        EXPECT_EQ(BackgroundAt(1, 79), 0x10);
        EXPECT_EQ(CallerRow(25).substr(66), "CTRL-Z - Help") << Caller().Dump();
        EXPECT_EQ(BackgroundAt(25, 1), 0x10);
    }
    std::vector<std::string> lines_;
};

TEST_F(LongNewsLines, NoRowWrapsAndNoCharacterIsLost) {
    // 1 + 2 + 2 + 2 + 2 + 3 display lines a round of six lines: 12.
    ASSERT_EQ(LoadSection(0), 48);
    std::string all;
    for (int round = 0; round < 4; ++round) {
        for (const std::string& line : lines_) all += line;
    }
    // The joined pieces equal the source text, so no character is dropped or doubled at a cut.
    EXPECT_EQ(DisplayLines(0, 47), all);
    EXPECT_FALSE(View(""));
    ExpectFrame();
    EXPECT_EQ(ShownText(2, 24), DisplayLines(0, 22));
}

// Down to the short last page (lines 46 and 47), and from there back up:
// every page is whole and nothing of the one before is left.
struct LongPageCase {
    const char* name;
    const char* keys;
    int firstLine;
    int lastLine;
};

class LongNewsPages : public LongNewsLines, public ::testing::WithParamInterface<LongPageCase> {};

TEST_P(LongNewsPages, PageIsWholeAndNothingStale) {
    const LongPageCase& c = GetParam();
    EXPECT_FALSE(View(c.keys));
    ExpectFrame();
    EXPECT_EQ(ShownText(2, 24), DisplayLines(c.firstLine, c.lastLine));
    for (int row = 2 + c.lastLine - c.firstLine + 1; row <= 24; ++row) ExpectBlankRow(row);
    EXPECT_EQ(Caller().CursorRow(), 1);
}

// The 48 display lines make two full pages and a last one of two lines.
INSTANTIATE_TEST_SUITE_P(Pages, LongNewsPages,
                         ::testing::Values(LongPageCase{"Second", "\r", 23, 45},
                                           LongPageCase{"LastShort", "\r\r", 46, 47},
                                           LongPageCase{"BackToSecond", "\r\r\x15", 23, 45},
                                           LongPageCase{"BackToFirst", "\r\r\x15\x15", 0, 22}),
                         [](const auto& info) { return std::string(info.param.name); });

// The demo packet's NewsLine: its second page holds a line of 105
// characters, which once wrapped and pushed the bottom bar off the screen.
TEST_F(ViewerTest, DemoNewsLineSecondPageKeepsItsBars) {
    const std::string demo = harness::ReadFile(std::string(KESTREL_SOURCE_DIR) + "/demo/packets/day0/NEWSLINE.KST");
    ASSERT_FALSE(demo.empty());
    WriteSection("NEWSLINE.KST", demo);
    const int lines = LoadSection(0);
    int longLine = -1;
    // Stops one short of the end, because the line after the long one is checked too.
    for (int k = 0; k + 1 < lines; ++k) {
        // 75 characters is a full news row, which marks the first piece of a line that was cut.
        if (std::string(DisplayLine(k)).size() == 75 && longLine < 0) longLine = k;
    }
    ASSERT_GE(longLine, 23) << "the long line is on the second page";
    ASSERT_LE(longLine, 45);
    EXPECT_FALSE(View("\r"));
    EXPECT_EQ(CallerRow(1), " NewsLine - 12/21/2026") << Caller().Dump();
    EXPECT_EQ(CallerRow(25).substr(66), "CTRL-Z - Help") << Caller().Dump();
    const int row = 2 + longLine - 23;
    EXPECT_EQ(CallerRow(row), "    " + std::string(DisplayLine(longLine))) << Caller().Dump();
    EXPECT_EQ(CallerRow(row + 1), "    " + std::string(DisplayLine(longLine + 1))) << Caller().Dump();
    for (int r = 2; r <= 24; ++r) {
        EXPECT_EQ(CallerRow(r), LocalRow(r)) << "row " << r;
        EXPECT_LE(CallerRow(r).size(), 79u) << "row " << r;
    }
}

// Movies have no indent and keep 79 characters a row; they fit too.
TEST_F(ViewerTest, PlainLinesOfSeventyNineFit) {
    // Section 5 exists only when the count is above 5.
    packets.sectionCount = 6;
    // Without an indent a row takes 79 characters, so the 200 are cut into 79, 79 and 42.
    WriteSection("MOVIES", std::string(79, 'm') + "\n" + std::string(200, 'n') + "\n");
    EXPECT_FALSE(View("", 5));
    EXPECT_EQ(CallerRow(1), " Movies - 12/21/2026");
    EXPECT_EQ(CallerRow(2), std::string(79, 'm'));
    EXPECT_EQ(CallerRow(3), std::string(79, 'n'));
    EXPECT_EQ(CallerRow(4), std::string(79, 'n'));
    EXPECT_EQ(CallerRow(5), std::string(42, 'n'));
    EXPECT_EQ(CallerRow(25).substr(66), "CTRL-Z - Help");
}

TEST_F(ViewerTest, LowerCaseXLeaves) {
    WriteNews("NEWSLINE.KST", StoryLines(3));
    EXPECT_TRUE(View("x"));
}

// Comparing the bytes sent shows that a paging key at either end does not even redraw the page.
TEST_F(ViewerTest, PagingKeysDoNothingAtEitherEnd) {
    WriteNews("NEWSLINE.KST", StoryLines(50));
    const std::string lastPage = SentFor("\r\rX");
    EXPECT_EQ(SentFor(std::string("\r\r\r") + kCtrlD + "\x1b[BX"), lastPage);
    const std::string firstPage = SentFor("X");
    EXPECT_EQ(SentFor(std::string(kCtrlU) + "\x1b[AX"), firstPage);
}

// 23 lines fill the page exactly. Being off by one here would offer an empty second page or hide
// the last line.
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
    // Column 1 is a blank, so column 2 is the first letter of the name, in yellow on blue. Column
    // 16 lies in the date, which is white on blue.
    EXPECT_EQ(AttributeAt(1, 2), 0x1E);
    EXPECT_EQ(AttributeAt(1, 16), 0x1F);
    EXPECT_EQ(BackgroundAt(1, 60), 0x10);   // the whole row is blue
    EXPECT_EQ(AttributeAt(25, 67), 0x1E);   // "CTRL-Z "
    EXPECT_EQ(AttributeAt(25, 74), 0x1F);   // "- Help"
    EXPECT_EQ(BackgroundAt(25, 1), 0x10);
}

TEST_F(ViewerTest, WorkedExampleColours) {
    // The body starts with an empty line, which takes row 2 and puts the first headline on row 3.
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
    // An empty cell has an attribute as well, so the colour check means something only if there is
    // text in the row.
    EXPECT_NE(Local().At(c.row, 5).character, ' ') << "row " << c.row << " is empty";
    EXPECT_EQ(AttributeAt(c.row, 5), c.attribute);
}

// Lines 0-20 story, 21 blank, 22 at the foot of the first page.
const std::string kFirstPage = StoryLines(21) + "\n";

// A headline starts on the first line of the section or below a blank line, and runs on until a
// line holds a lower case letter. A later page does not remember such a run: SECOND LINE on its
// row 2 is story colour, as the line above it is not blank. A blank line at the foot of the page
// before still counts, so HEADLINE on row 2 is a headline.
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
    // Seven sections make both optional ones, 5 and 6, available.
    packets.sectionCount = 7;
    WriteSection("MOVIES", "\nNEW FILMS\nA review of films.\n");
    WriteSection("BOXOFF", "\nTOP TEN\n1. Film\n");
    for (int16_t section : {5, 6}) {
        StartSession(25);
        EXPECT_FALSE(View("", section));
        EXPECT_EQ(CallerRow(1), section == 5 ? " Movies - 12/21/2026" : " Boxoffice - 12/21/2026");
        EXPECT_EQ(CallerRow(3), section == 5 ? "NEW FILMS" : "TOP TEN");
        // Capitals below a blank line would be a headline in a news section; here they keep the
        // story colour. The text is checked in column 1 because there is no indent.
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
    // The hook draws from the lines already loaded, so the section has to be loaded before it
    // runs.
    ASSERT_EQ(LoadSection(section), 40);
    // The hook takes no arguments: it finds the section and the page through these pointers, which
    // the viewer sets while it is open.
    session.menuSelection = &section;
    reading.viewerFirstLine = &first;
    reading.viewerLastLine = &last;
    reading.viewerPageSize = &pageSize;
    Run("", [] { RedrawArticleAnsi(); });
    // The pointers lead to locals of this test and must not outlive it.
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
    // Both redraw hooks are still set after the viewer has returned.
    EXPECT_EQ(doorControl.afterChatHook, &RedrawArticleAnsi);
    EXPECT_EQ(doorControl.afterShellHook, &RedrawArticleAnsi);
    // The caller's own pointer is back in place, and the page pointer below is null again, so
    // neither is left leading into the finished viewer.
    EXPECT_EQ(session.menuSelection, &menuItem);
    EXPECT_EQ(reading.viewerFirstLine, nullptr);
}

struct MoveCase {
    const char* name;
    // 5 means the fixed sections alone, 6 adds Movies and 7 adds Boxoffice as well. 8 is the case
    // of Boxoffice without Movies.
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
        // With 8 sections there is no Movies file, so going back from NewsLine must land on
        // Boxoffice.
        std::remove(dir_.File("MOVIES").c_str());
    }
    EXPECT_FALSE(View(c.keys, c.from));
    EXPECT_EQ(CallerRow(1), std::string(" ") + c.title + " - 12/21/2026");
    EXPECT_EQ(LocalRow(1), std::string(" ") + c.title + " - 12/21/2026");
}

// Ctrl-N and the right arrow go forward, Ctrl-P and the left arrow back. Next from the last
// section gives NewsLine, and previous from NewsLine gives the last one there is.
INSTANTIATE_TEST_SUITE_P(Moves, SectionMoves,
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
    // The first line holds the file's name, which proves that the text changed along with the
    // title.
    EXPECT_EQ(CallerRow(2), "    MONYLINE.KST story line 0");
    ExpectStoryLine(3, 1);
}

TEST_F(ViewerTest, NextOntoMissingSectionReturnsToMenuAfterItsMessage) {
    WriteNews("NEWSLINE.KST", StoryLines(3));
    // Only NewsLine was written, so going on to section 1 fails. The k is spent on the message,
    // and then the viewer returns.
    EXPECT_TRUE(View(std::string(kCtrlN) + "k"));
    EXPECT_EQ(LocalRow(1), "Can't open article file MONYLINE.KST, notify sysop!");
}

TEST_F(ViewerTest, EmptySectionReturnsAtOnceWithoutMessage) {
    // The file is there but holds just its header, so there is no line to show and nothing is
    // sent, not even a title bar.
    WriteSection("NEWSLINE.KST", Header());
    EXPECT_TRUE(View(""));
    EXPECT_EQ(link_->Output(), "");
}

TEST_F(ViewerTest, HelpBoxShowsAndAnyKeyRestoresThePage) {
    WriteNews("NEWSLINE.KST", StoryLines(50));
    EXPECT_FALSE(View(kCtrlZ));
    // The box is sent in one piece from row 6, followed by one step to the left.
    EXPECT_NE(link_->Output().find(std::string("\x1b[6;1H") + std::string(kArticleHelpBox) + "\x1b[D"),
              std::string::npos);
    EXPECT_EQ(Caller().Text(6),
              "    story line 4   " +
                  harness::Cp437ToUtf8("\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xB5 Help \xC6"
                                       "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB"));
    EXPECT_EQ(Local().At(6, 20).character, 0xC9);
    // On the page's colour, so only the hue is fixed: blue frame, cyan keys.
    EXPECT_EQ(AttributeAt(6, 20) & 0x77, 0x01);
    EXPECT_EQ(AttributeAt(8, 22) & 0x77, 0x03);
    EXPECT_EQ(AttributeAt(8, 43) & 0x77, 0x06);
    // The lower right corner: the box takes rows 6 to 15 and columns 20 to 60.
    EXPECT_EQ(Local().At(15, 60).character, 0xBC);
    EXPECT_EQ(LocalRow(8).substr(19), "\xBA CTRL-U/UP ARROW    - Page Up          \xBA");

    StartSession(25);
    EXPECT_FALSE(View(std::string(kCtrlZ) + "q"));
    for (int row = 6; row <= 15; ++row) {
        ExpectStoryLine(row, row - 2);
    }
}

// The key that closes the help is used up by it, so leaving from there takes a second X.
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

// A page is the screen length less the two bars, but at least 1: length 4 gives 2, while 3, 2, 1
// and 0 give 1. A page of 0 lines would never move forward.
TEST_F(ViewerTest, ShortScreensStillPageByAtLeastOneLine) {
    WriteNews("NEWSLINE.KST", StoryLines(5));
    for (ShortScreenCase c : {ShortScreenCase{0, 1}, ShortScreenCase{1, 1}, ShortScreenCase{2, 1},
                              ShortScreenCase{3, 1}, ShortScreenCase{4, 2}}) {
        StartSession(c.screenLength);
        // Set directly as well, so the length under test applies whatever StartSession made of it.
        doorControl.screenLength = c.screenLength;
        EXPECT_EQ(AnsiPageSize(), c.pageSize);
        // Paging through all five lines and back ends on the first page.
        EXPECT_TRUE(View(std::string(10, '\r') + std::string(10, '\x15') + "X"));
    }
}

}   // namespace
}   // namespace reading_test
