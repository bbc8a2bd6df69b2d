// The RIPscrip faces of the section menu and the article viewer, byte for
// byte.
#include <string>
#include <vector>

#include "door/screens.h"
#include "tests/reading/reading_session.h"

namespace reading_test {
namespace {

std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\r\n";
    }
    return text;
}

std::string MenuScene(const std::string& today, const std::vector<std::string>& buttons) {
    return "\r\n" +
           Lines({
               "!|*|1K|S040C|B0000HR9P|Y00000200|1B0000020268010E0F0F080700000E07000000",
               "!|1U019B9L9O0000|W0|c00|Y00000100",
               "!|1B00000201DU010E0F0F080700000E07000000|1U9Q9BDN9O1X00<>Exit<>X",
               "!|1UDS9BHP9O2A00<>Redraw/CTRL-R<>^R|1B00000000LC0100000F080700000007000000",
               "!|1U0101HQ2C0000|1B00000000LC010000080F0700000007000000",
               "!|1U0706HK270000|S0101|B0F0DH821|c0F",
               "!|Y01000100|@5V0FKestrel News Reader|c0E|Y00000100",
               "!|@2X18" + std::string(kCreditLine1),
               "!|@5R1N" + std::string(kCreditLine2) + "|1B0000020268010E0F09080100000E01000000",
               "!|1UDS2RHR410000|1U012R3Z410000|c0F|@0L2VToday's Date|c0E|@0T3E" + today + "|c0F",
               "!|@EF2VPacket Date|c0E|@EL3F12/21/2026|c0F|Y02000400|@BW0Ov1.00",
               "!|1B0000020268010E0F0F080700000E01000000|1U4V2RCW820000",
               "!|c0F|Y07000200|@7231Select Article|Y00000100",
               "!|1B00000201E2010E0F0B080300000E03000000|1U53478K4T2600<>NewsLine<>1^M",
               "!|1U9847CP4T2500<>MoneyLine<>2^M|1U53578K5T2B00<>SportsLine<>3^M",
               "!|1U9857CP5T2400<>LifeLine<>4^M",
           }) +
           Lines(buttons) + "!|#|#|#\r\n" + "!|1\x1b" "0000$COFF$\r\n";
}

struct MenuSceneCase {
    int16_t sectionCount;
    std::vector<std::string> buttons;
};

class RipMenuScene : public ReadingSession, public ::testing::WithParamInterface<MenuSceneCase> {};

TEST_P(RipMenuScene, ByteForByte) {
    const MenuSceneCase& c = GetParam();
    session.ripMode = 1;
    packets.sectionCount = c.sectionCount;
    Run("", [] { SendRipSectionMenu(); });
    EXPECT_EQ(Sent(), MenuScene(session.todayDate, c.buttons));
}

INSTANTIATE_TEST_SUITE_P(
    Counts, RipMenuScene,
    ::testing::Values(
        MenuSceneCase{5, {"!|1U7567AM6T2F00<>WeatherLine<>5^M"}},
        MenuSceneCase{6, {"!|1U53678K6T2F00<>WeatherLine<>5^M", "!|1U9867CP6T2700<>Movies<>6^M"}},
        MenuSceneCase{7,
                      {"!|1U53678K6T2F00<>WeatherLine<>5^M", "!|1U9867CP6T2700<>Movies<>6^M",
                       "!|1U7577AM7T1U00<>Boxoffice<>7^M"}},
        MenuSceneCase{8, {"!|1U53678K6T2F00<>WeatherLine<>5^M", "!|1U9867CP6T1U00<>Boxoffice<>6^M"}}));

std::string ArticleScene(const std::string& title) {
    return "\r\n" + Lines({
                        "!|*|1K|w0204250Z10|Y00000100|1B00000000LC0100000F080700000001000000",
                        "!|1U0101HQ9O0000|1B00000201E2010E0F0B080300000E03000000",
                        "!|1U0E8E3K902800<>Page Up<>^U|1U4U8E80901T00<>Page Down<>^D",
                        "!|1UE68EHC902A00<>Prev. Article<>^P|1U9Q8ECW902600<>Next Article<>^N|Y00000200",
                        "!|1B0000020268010E0F0F080700000E07000000|1U019B9L9O0000|W0|c00|Y00000100",
                        "!|1B00000201DU010E0F0F080700000E07000000|1U9Q9BDN9O1X00<>Exit<>X",
                        "!|1UDS9BHP9O1W00<>Redraw/CTRL-R<>^R|c0F|Y07000100",
                        "!|@0F07" + title + " - 12/21/2026",
                        "!|1B0000020268010E0F080F0700000E01000000|1UG10DH40R0000|c00|Y02000400",
                        "!|@G60Ev1.00|#|#|#",
                    });
}

constexpr const char* kArticleSceneEnd = "\x1b[2J!|1\x1b" "0000$COFF$\r\n";

struct ArticleSceneCase {
    int16_t sectionCount;
    int16_t section;
    const char* title;
};

class RipArticleScene : public ReadingSession, public ::testing::WithParamInterface<ArticleSceneCase> {};

TEST_P(RipArticleScene, ByteForByte) {
    const ArticleSceneCase& c = GetParam();
    session.ripMode = 1;
    packets.sectionCount = c.sectionCount;
    const int16_t section = c.section;
    Run("", [section] { SendRipArticleScreen(section); });
    const std::string out = Sent();
    const std::string scene = ArticleScene(c.title);
    ASSERT_GE(out.size(), scene.size());
    EXPECT_EQ(out.substr(0, scene.size()), scene);
    // Between the two only the attribute change to bright white on black.
    const std::string end(kArticleSceneEnd);
    ASSERT_GE(out.size(), scene.size() + end.size());
    EXPECT_EQ(out.substr(out.size() - end.size()), end);
    EXPECT_EQ(Local().Attribute(), 0x0F);
}

INSTANTIATE_TEST_SUITE_P(Sections, RipArticleScene,
                         ::testing::Values(ArticleSceneCase{5, 0, "NewsLine"}, ArticleSceneCase{5, 4, "WeatherLine"},
                                           ArticleSceneCase{6, 5, "Movies"}, ArticleSceneCase{7, 6, "Boxoffice"},
                                           ArticleSceneCase{8, 5, "Boxoffice"}));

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
    EXPECT_FALSE(Run("\x0e", [] { ArticleViewer(4); }));
    EXPECT_NE(link_->Output().find("!|@0F07NewsLine - 12/21/2026\r\n"), std::string::npos);
    EXPECT_EQ(doorControl.afterChatHook, &RedrawArticleRip);
}

TEST_F(RipViewer, MenuDigitAndEnterOpenTheSectionArrowsDoNothing) {
    const bool returned = Run("\x1b[B\x1b[A" "3\r", [] { SectionMenu(); });
    EXPECT_FALSE(returned);
    const std::string out = Sent();
    EXPECT_NE(out.find("!|@0F07SportsLine - 12/21/2026\r\n"), std::string::npos);
    EXPECT_EQ(out.find("\x1b[12;26H"), std::string::npos) << "no ANSI bar in RIP";
}

TEST_F(RipViewer, MenuCtrlRResendsAndViewerReturnReinstallsScene) {
    Run("", [] { SendRipSectionMenu(); });
    const std::string scene = Sent();
    StartSession(25);
    EXPECT_FALSE(Run("\x12", [] { SectionMenu(); }));
    EXPECT_EQ(Sent(), scene + scene);
    StartSession(25);
    EXPECT_FALSE(Run("1\rX", [] { SectionMenu(); }));
    const std::string out = Sent();
    EXPECT_EQ(out.substr(out.size() - scene.size()), scene);
    EXPECT_EQ(doorControl.afterChatHook, &SendRipSectionMenu);
}

}  // namespace
}  // namespace reading_test
