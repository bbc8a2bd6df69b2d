// The RIPscrip faces of the section menu and the article viewer, byte for
// byte: the scenes are kept in menu_bytes/, the viewer checked for which
// scene it sends.
#include <string>

#include "door/screens.h"
#include "tests/reading/reading_session.h"
#include "tests/support/kept_bytes.h"

namespace reading_test {
namespace {

// Sends the RIPscrip menu and article scenes for several section counts and compares the bytes
// with kept ones, then drives the viewer and the menu with keys in RIP mode. The parameterized
// tests call the scene functions directly, while the RipViewer tests look for known pieces in what
// a whole run sent. Run gives false when the fed keys ran out before the called screen returned,
// which is how most runs here end. StartSession begins a fresh session between two runs of one
// test, so that each output is looked at by itself.
struct MenuSceneCase {
    const char* name;
    int16_t sectionCount;
};

class RipMenuScene : public ReadingSession, public ::testing::WithParamInterface<MenuSceneCase> {};

TEST_P(RipMenuScene, ByteForByte) {
    const MenuSceneCase& c = GetParam();
    session.ripMode = 1;
    packets.sectionCount = c.sectionCount;
    Run("", [] { SendRipSectionMenu(); });
    // The menu shows today's date, so it is handed to WithoutToday to keep the comparison
    // independent of the day of the run.
    harness::ExpectKeptBytes(c.name, harness::WithoutToday(harness::Escaped(Sent()), session.todayDate));
}

INSTANTIATE_TEST_SUITE_P(Counts, RipMenuScene,
                         ::testing::Values(MenuSceneCase{"section_rip_scene_five", 5},
                                           MenuSceneCase{"section_rip_scene_six", 6},
                                           MenuSceneCase{"section_rip_scene_seven", 7},
                                           MenuSceneCase{"section_rip_scene_eight", 8}));

struct ArticleSceneCase {
    const char* name;
    int16_t sectionCount;
    // Index from 0, to be read together with sectionCount: 5 is Movies when the count is 6, but
    // Boxoffice when it is 8.
    int16_t section;
};

class RipArticleScene : public ReadingSession, public ::testing::WithParamInterface<ArticleSceneCase> {};

// The scene, the attribute change to bright white on black, and the text
// window cleared.
TEST_P(RipArticleScene, ByteForByte) {
    const ArticleSceneCase& c = GetParam();
    session.ripMode = 1;
    packets.sectionCount = c.sectionCount;
    const int16_t section = c.section;
    Run("", [section] { SendRipArticleScreen(section); });
    harness::ExpectKeptBytes(c.name, harness::Escaped(Sent()));
    EXPECT_EQ(Local().Attribute(), 0x0F);
}

INSTANTIATE_TEST_SUITE_P(Sections, RipArticleScene,
                         ::testing::Values(ArticleSceneCase{"article_rip_scene_newsline", 5, 0},
                                           ArticleSceneCase{"article_rip_scene_weatherline", 5, 4},
                                           ArticleSceneCase{"article_rip_scene_movies", 6, 5},
                                           ArticleSceneCase{"article_rip_scene_boxoffice_seven", 7, 6},
                                           ArticleSceneCase{"article_rip_scene_boxoffice_eight", 8, 5}));

class RipViewer : public ReadingSession {
protected:
    void SetUp() override {
        ReadingSession::SetUp();
        session.ripMode = 1;
        WriteAllFixed(StoryLines(40));
    }
};

TEST_F(RipViewer, PagesOfThirtyTwoInTheTextWindow) {
    EXPECT_FALSE(Run("", [] { ArticleViewer(0); }));
    std::string first = Sent();
    EXPECT_NE(first.find("\x1b[1;1H\x1b[1m"), std::string::npos);
    EXPECT_NE(first.find("    story line 30\r\n"), std::string::npos);
    EXPECT_NE(first.find("    story line 31"), std::string::npos);
    EXPECT_EQ(first.find("story line 32"), std::string::npos) << "line 32 is the 33rd";

    StartSession(25);
    EXPECT_FALSE(Run("\r", [] { ArticleViewer(0); }));
    std::string second = Sent();
    EXPECT_NE(second.find("    story line 38"), std::string::npos);
}

TEST_F(RipViewer, CtrlZAndArrowsAreNotHelp) {
    EXPECT_FALSE(Run("\x1a", [] { ArticleViewer(0); }));
    EXPECT_EQ(link_->Output().find("Any key to exit"), std::string::npos);
}

TEST_F(RipViewer, NextSectionSendsItsScene) {
    // Ctrl-N in the last of five sections, index 4, wraps round to NewsLine, index 0.
    EXPECT_FALSE(Run("\x0e", [] { ArticleViewer(4); }));
    EXPECT_NE(link_->Output().find("!|@0F07NewsLine - 12/21/2026\r\n"), std::string::npos);
    EXPECT_EQ(doorControl.afterChatHook, &RedrawArticleRip);
}

TEST_F(RipViewer, MenuDigitAndEnterOpenTheSectionArrowsDoNothing) {
    const bool returned =
        Run("\x1b[B\x1b[A"
            "3\r",
            [] { SectionMenu(); });
    EXPECT_FALSE(returned);
    const std::string out = Sent();
    EXPECT_NE(out.find("!|@0F07SportsLine - 12/21/2026\r\n"), std::string::npos);
    // Row 12, column 26 is where the ANSI menu has the box row of its first item, so a cursor move
    // there would mean that an arrow had drawn the bar.
    EXPECT_EQ(out.find("\x1b[12;26H"), std::string::npos) << "no ANSI bar in RIP";
}

TEST_F(RipViewer, MenuCtrlRResendsAndViewerReturnReinstallsScene) {
    Run("", [] { SendRipSectionMenu(); });
    const std::string scene = Sent();
    StartSession(25);
    EXPECT_FALSE(Run("\x12", [] { SectionMenu(); }));
    // The scene was taken alone first, so this proves that Ctrl-R sends the whole of it a second
    // time and nothing besides.
    EXPECT_EQ(Sent(), scene + scene);
    StartSession(25);
    EXPECT_FALSE(Run("1\rX", [] { SectionMenu(); }));
    const std::string out = Sent();
    EXPECT_EQ(out.substr(out.size() - scene.size()), scene);
    // The viewer puts in its own hook, RedrawArticleRip, so the menu has to set this one again
    // when the viewer returns.
    EXPECT_EQ(doorControl.afterChatHook, &SendRipSectionMenu);
}

}   // namespace
}   // namespace reading_test
