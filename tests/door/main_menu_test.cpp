/*
 * Compares the title box, the RIP menu script and the main menu's behaviour with exact bytes and
 * screen colours. The title box tests read a constant, while the menu tests run on a door session
 * whose caller is a scripted link. Keys are fed first, then RunMainMenu runs, and then Sent() or
 * the local screen model shows the result. Each key script therefore has to end with keys that
 * leave the menu.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "door/door_state.h"
#include "door/main_menu.h"
#include "door/screens.h"
#include "tests/support/door_session.h"
#include "tests/support/kept_bytes.h"

namespace {

// The text a terminal shows, SGR sequences taken out.
std::string Visible(std::string_view text) {
    std::string shown;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\x1b') {
            // The jump lands on the closing m and the loop's own step passes it, so "\x1b[47mA"
            // gives "A". A sequence with another final letter would take the text up to the next m
            // with it.
            i = text.find('m', i);
            // Without the break, the step after npos would wrap i to 0 and the scan would start
            // over without end.
            if (i == std::string_view::npos) break;
            continue;
        }
        shown += text[i];
    }
    return shown;
}

TEST(TitleBox, SevenRowsOfEightyColumns) {
    ASSERT_EQ(titleBox.substr(0, 9), "\x1b[0;1;47m");
    std::string shown = Visible(titleBox);
    // Seven rows of 80 and one closing CR LF make 562 characters, so no line break stands between
    // rows. The check is an ASSERT because the substr calls below throw when the text is shorter
    // than their start.
    ASSERT_EQ(shown.size(), 7u * 80 + 2);
    EXPECT_EQ(shown.substr(7 * 80), "\r\n");
    std::vector<std::string> rows;
    for (int r = 0; r < 7; ++r) rows.push_back(shown.substr(static_cast<std::size_t>(r) * 80, 80));

    EXPECT_EQ(rows[0], "\xDA" + std::string(78, '\xC4') + "\xBF");
    EXPECT_EQ(rows[6], "\xC0" + std::string(78, '\xC4') + "\xD9");
    const std::string blueBlank = "\xB3  " + std::string(74, ' ') + "  \xB3";
    EXPECT_EQ(rows[1], blueBlank);
    EXPECT_EQ(rows[5], blueBlank);
    // 25 characters in 74 columns: 24 blanks left, the odd one right.
    EXPECT_EQ(rows[2], "\xB3  " + std::string(24, ' ') + "Kestrel News Reader v1.00" + std::string(25, ' ') + "  \xB3");
    // Blanks of 19 and 20 leave 35 of the 74 columns for the first credit line, and 22 and 23
    // leave 29 for the second.
    EXPECT_EQ(rows[3], "\xB3  " + std::string(19, ' ') + std::string(kCreditLine1) + std::string(20, ' ') + "  \xB3");
    EXPECT_EQ(rows[4], "\xB3  " + std::string(22, ' ') + std::string(kCreditLine2) + std::string(23, ' ') + "  \xB3");
}

TEST(TitleBox, ColoursAroundTitleAndCredits) {
    const std::string box(titleBox);
    EXPECT_NE(box.find("\x1b[33mKestrel News Reader v1.00" + std::string(25, ' ') + "\x1b[37;47m  \xB3"),
              std::string::npos);
    // The right edge of one row meets the left edge of the next directly, with the grey margins of
    // both in one colour run.
    EXPECT_NE(box.find("\x1b[47m  \xB3\xB3  \x1b[44m"), std::string::npos);
}

TEST(RipMainMenu, ScriptByteForByte) {
    harness::ExpectKeptBytes("main_rip_script", harness::Escaped(RipMainMenuScript("12/21/2026", "12/20/2026")));
}

class MainMenuTest : public door_test::DoorSession {
protected:
    void SetUp() override {
        DoorSession::SetUp();
        readerConfig = {};
        readerConfig.downloadEnabled = 1;
        packets.packetCount = 1;
        // copy writes the ten characters and no terminating zero, so the byte after them must
        // already be zero.
        std::string("12/20/2026").copy(packets.packetDates[0], 10);
    }
};

TEST_F(MainMenuTest, RipSceneThenCursorOff) {
    session.ripMode = 1;
    DrawRipMainMenu();
    // The literal is split after \x1b because a hex escape would take the zeros that follow as
    // further digits.
    const std::string expected = RipMainMenuScript(session.todayDate, "12/20/2026") +
                                 "!|1\x1b"
                                 "0000$COFF$\r\n";
    EXPECT_EQ(Sent(), expected);
}

struct BeepCase {
    const char* name;
    const char* keys;
    int16_t packetCount;
    int16_t localSession;
    int16_t downloadEnabled;
    int bells;
};

class MainMenuBeepTest : public MainMenuTest, public ::testing::WithParamInterface<BeepCase> {};

TEST_P(MainMenuBeepTest, UnavailableItemsOnlyBeep) {
    const BeepCase& c = GetParam();
    packets.packetCount = c.packetCount;
    session.localSession = c.localSession;
    readerConfig.downloadEnabled = c.downloadEnabled;
    // The added X and Enter pick Exit to BBS and end RunMainMenu. They must not ring themselves,
    // or the count would be one too high.
    link_->Feed(std::string(c.keys) + "X\r");
    RunMainMenu();
    std::string sent = Sent();
    int bells = 0;
    for (char ch : sent) bells += ch == '\x07';
    EXPECT_EQ(bells, c.bells);
}

// The first row refuses S because there is only one packet. The other two each block D by a single
// setting, so neither can hide behind the other.
const BeepCase kBeepCases[] = {
    {"one_packet", "S\r", 1, 0, 1, 1},
    {"local_download", "D\r", 1, 1, 1, 1},
    {"download_disabled", "D\r", 1, 0, 0, 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, MainMenuBeepTest, ::testing::ValuesIn(kBeepCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainMenuTest, RipIgnoresArrows) {
    session.ripMode = 1;
    // Were Down not ignored, Enter would open Read Articles instead of leaving.
    link_->Feed(
        "X\x1b[B\r"
        "X\r");
    RunMainMenu();
    std::string sent = Sent();
    // Equality of the whole output also shows that the scene was drawn once and that the ignored
    // arrow sent nothing.
    EXPECT_EQ(sent, RipMainMenuScript(session.todayDate, "12/20/2026") +
                        "!|1\x1b"
                        "0000$COFF$\r\n");
}

// The bar ended on Exit to BBS: Read Articles and Select Packet are back in
// the items' colour.
void ExpectOnlyExitHighlighted() {
    const auto& screen = kit::LocalScreenModel();
    // The high hex digit is the background and the low one the text: 0x1F is white on blue, 0x4F
    // white on red.
    EXPECT_EQ(screen.At(15, 26).attribute, 0x1F);
    EXPECT_EQ(screen.At(12, 26).attribute, 0x4F);
    EXPECT_EQ(screen.At(13, 26).attribute, 0x4F);
}

// Page Up and Page Down move the highlight as Up and Down do.
TEST_F(MainMenuTest, PageKeysMoveHighlightAsArrows) {
    link_->Feed("S");
    // Up, Up, Down, Down, Up, Up: Select Packet -> Exit to BBS.
    link_->Feed("\x1b[5~\x1b[V\x1b[6~\x1b[U\x1b[5~\x1b[V");
    link_->Feed("\r");
    RunMainMenu();
    ExpectOnlyExitHighlighted();
}

TEST_F(MainMenuTest, LettersMoveHighlightWithoutOpening) {
    link_->Feed("S");
    link_->Feed("\x1b[A\x1b[A");   // Select Packet -> Read Articles -> Exit to BBS
    link_->Feed("\r");
    RunMainMenu();
    ExpectOnlyExitHighlighted();
    EXPECT_EQ(kit::LocalScreenModel().CursorRow(), 1);
    EXPECT_EQ(kit::LocalScreenModel().CursorColumn(), 80);
}

}   // namespace
