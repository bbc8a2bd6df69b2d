// The lightbar engine on a menu of its own: three items, in both faces, the
// bar read back from the caller's screen.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "door/door_state.h"
#include "door/lightbar.h"
#include "door/menu_frame.h"
#include "door/screens.h"
#include "tests/download/download_session.h"
#include "tests/download/menu_bytes_script.h"

namespace download_test {
namespace {

#define UP "\x1b[A"
#define DOWN "\x1b[B"
#define RIGHT "\x1b[C"
#define LEFT "\x1b[D"

constexpr int kFirstRow = 12;
constexpr int kColumn = 26;
constexpr uint8_t kItemColour = 0x4F;
constexpr uint8_t kBarColour = 0x1F;
constexpr std::string_view kScene = "!|scene\r\n";
constexpr std::string_view kClear = "\x1b[2J";

// What the menus' Enter saw, and what it answers.
struct Probe {
    std::vector<int16_t> entered;           // the selection at each Enter
    std::vector<int16_t*> pointers;         // session.menuSelection then
    std::vector<AfterEnter> answers;        // in turn; then leave
    std::function<void(int16_t)> onEnter;   // a sub-screen, say
    int otherHookRuns = 0;
};
Probe probe;

AfterEnter Enter(int16_t selection) {
    probe.entered.push_back(selection);
    probe.pointers.push_back(session.menuSelection);
    const std::size_t turn = probe.entered.size() - 1;
    if (probe.onEnter) probe.onEnter(selection);
    return turn < probe.answers.size() ? probe.answers[turn] : AfterEnter::leave;
}

int16_t Three() { return 3; }
int16_t Zero() { return 0; }
int16_t One() { return 1; }
std::string ItemText(int16_t index) {
    return std::string("  \x1b[33m") + static_cast<char>('A' + index) + " \x1b[37m- item " +
           static_cast<char>('A' + index) + "   ";
}
std::string_view Item(int16_t index, std::string& scratch) { return scratch = ItemText(index); }
std::string Scene() { return std::string(kScene); }

void LettersAnsi();
void LettersRip();
void DigitsAnsi();
void DigitsRip();

constexpr MenuBox kBox{.shape = MenuBox::Shape::oneText,
                       .heading = "-- Test --",
                       .blank = "          ",
                       .bottom = "----------",
                       .lineLead = "\x1b[25C",
                       .headingLead = "\x1b[41m"};

// Letters pick, X leaves, the first screen, the bar starting on B.
constexpr LightbarMenu kLetters{
    .firstRow = kFirstRow,
    .column = kColumn,
    .itemColour = kItemColour,
    .barColour = kBarColour,
    .box = kBox,
    .letters = "ABC",
    .bellDigits = 0,
    .xLeaves = true,
    .opensWhole = true,
    .count = Three,
    .first = One,
    .item = Item,
    .ripScene = Scene,
    .enter = Enter,
    .ansiRedraw = LettersAnsi,
    .ripRedraw = LettersRip,
};

// Digits pick, 4 and 5 ring the bell, X is no key, under a title box shown.
constexpr LightbarMenu kDigits{
    .firstRow = kFirstRow,
    .column = kColumn,
    .itemColour = kItemColour,
    .barColour = kBarColour,
    .box = {.shape = MenuBox::Shape::rowByRow, .heading = "-- Test --", .blank = "          ", .bottom = "----------"},
    .letters = {},
    .bellDigits = 5,
    .xLeaves = false,
    .opensWhole = false,
    .count = Three,
    .first = Zero,
    .item = Item,
    .ripScene = Scene,
    .enter = Enter,
    .ansiRedraw = DigitsAnsi,
    .ripRedraw = DigitsRip,
};

void LettersAnsi() { RedrawMenu(kLetters); }
void LettersRip() { SendRipMenu(kLetters); }
void DigitsAnsi() { RedrawMenu(kDigits); }
void DigitsRip() { SendRipMenu(kDigits); }
void OtherHook() { ++probe.otherHookRuns; }

class Lightbar : public PacketSession {
protected:
    void SetUp() override {
        probe = Probe{};
        PacketSession::SetUp();
    }
    void TearDown() override {
        probe = Probe{};
        PacketSession::TearDown();
    }

    std::unique_ptr<kit::MemoryLink> MakeLink() override { return std::make_unique<ScriptedLink>(script_); }

    // A session whose caller types script, in the face rip names.
    void Start(std::string script, int16_t rip) {
        script_ = std::move(script);
        session.ripMode = rip;
        StartSession(25);
    }

    // The item the bar stands on, on the caller's screen; -1 when none.
    int BarItem() {
        int found = -1;
        for (int i = 0; i < 3; ++i) {
            const uint8_t attribute = AttributeAt(kFirstRow + i, kColumn);
            if (attribute == kBarColour) {
                EXPECT_EQ(found, -1) << "two bars";
                found = i;
            } else {
                EXPECT_EQ(attribute, kItemColour) << "row " << kFirstRow + i;
            }
        }
        return found;
    }

    std::string script_;
};

struct KeysCase {
    const char* name;
    const LightbarMenu* menu;
    int16_t rip;
    const char* keys;
    int entered;   // the selection Enter saw; -1 for a menu left by X
    int bells;
};

const KeysCase kKeyCases[] = {
    {"starts_on_first", &kLetters, 0, "\r", 1, 0},
    {"down", &kLetters, 0, DOWN "\r", 2, 0},
    {"down_wraps_to_top", &kLetters, 0, DOWN DOWN "\r", 0, 0},
    {"up_wraps_to_bottom", &kLetters, 0, UP UP "\r", 2, 0},
    {"right_as_down", &kLetters, 0, RIGHT "\r", 2, 0},
    {"left_as_up", &kLetters, 0, LEFT "\r", 0, 0},
    {"letter", &kLetters, 0, "C\r", 2, 0},
    {"small_letter", &kLetters, 0, "a\r", 0, 0},
    {"no_item_letter_or_digit", &kLetters, 0, "Q1\r", 1, 0},
    {"x_leaves", &kLetters, 0, DOWN "x", -1, 0},
    {"digit", &kDigits, 0, "3\r", 2, 0},
    {"digit_then_arrow", &kDigits, 0, "3" DOWN "\r", 0, 0},
    {"digit_past_items_rings", &kDigits, 0, "45\r", 0, 2},
    {"digit_past_bell_digits_is_quiet", &kDigits, 0, "690\r", 0, 0},
    {"letters_do_not_pick_by_digit", &kDigits, 0, "A\r", 0, 0},
    {"x_is_no_key_without_exit", &kDigits, 0, "2X\r", 1, 0},
    {"rip_arrows_do_not_move", &kLetters, 1, DOWN DOWN UP "\r", 1, 0},
    {"rip_letter", &kLetters, 1, "c\r", 2, 0},
    {"rip_digit_rings", &kDigits, 1,
     "4"
     "2\r",
     1, 1},
    {"rip_x_leaves", &kLetters, 1, "X", -1, 0},
};

class LightbarKeys : public Lightbar, public ::testing::WithParamInterface<KeysCase> {};

TEST_P(LightbarKeys, PickTheItem) {
    const KeysCase& c = GetParam();
    Start(c.keys, c.rip);
    ASSERT_TRUE(Run("", [&] { RunMenu(*c.menu); })) << Caller().Dump();
    if (c.entered < 0) {
        EXPECT_TRUE(probe.entered.empty());
    } else {
        EXPECT_EQ(probe.entered, std::vector<int16_t>{static_cast<int16_t>(c.entered)});
        if (c.rip == 0) {
            EXPECT_EQ(BarItem(), c.entered) << Caller().Dump();
        }
    }
    EXPECT_EQ(Count(Output(), "\x07"), static_cast<std::size_t>(c.bells));
    // One screen in its face, drawn once.
    EXPECT_EQ(Count(Output(), kScene), c.rip != 0 ? 1u : 0u);
    EXPECT_EQ(Count(Output(), kRipCursorOff), c.rip != 0 ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, LightbarKeys, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Lightbar, TheBoxIsBuiltFromTheItems) {
    EXPECT_EQ(MenuBoxText(kLetters),
              "\x1b[25C\x1b[41m-- Test --\r\n"
              "\x1b[25C          \r\n" +
                  ("\x1b[25C" + ItemText(0) + "\r\n") + ("\x1b[25C" + ItemText(1) + "\r\n") +
                  ("\x1b[25C" + ItemText(2) + "\r\n") +
                  "\x1b[25C          \r\n"
                  "\x1b[25C----------");
}

TEST_F(Lightbar, CtrlRRedrawsTheWholeScreenWithTheBarWhereItWas) {
    Start(DOWN
          "\x12"
          "\r",
          0);
    ASSERT_TRUE(Run("", [] { RunMenu(kLetters); }));
    EXPECT_EQ(Count(Output(), kClear), 2u);
    EXPECT_EQ(BarItem(), 2) << Caller().Dump();
    EXPECT_EQ(Caller().Text(kFirstRow + 2), std::string(kColumn - 1, ' ') + "  C - item C");
}

TEST_F(Lightbar, CtrlRSendsTheSceneAgainInRip) {
    Start(
        "\x12"
        "\x12"
        "b\r",
        1);
    ASSERT_TRUE(Run("", [] { RunMenu(kLetters); }));
    EXPECT_EQ(Count(Output(), std::string(kScene) + std::string(kRipCursorOff)), 3u);
    EXPECT_EQ(probe.entered, std::vector<int16_t>{1});
}

// The kit runs the hooks when a sysop chat or shell ends, between two keys.
struct HookCase {
    const char* name;
    int16_t rip;
    char hook;
};

class LightbarHooks : public Lightbar, public ::testing::WithParamInterface<HookCase> {};

TEST_P(LightbarHooks, RedrawTheMenuMidWay) {
    const HookCase& c = GetParam();
    Start(std::string(DOWN) + c.hook + DOWN + "\r", c.rip);
    ASSERT_TRUE(Run("", [] { RunMenu(kLetters); }));
    if (c.rip != 0) {
        EXPECT_EQ(Count(Output(), kScene), 2u);
        EXPECT_EQ(probe.entered, std::vector<int16_t>{1});
    } else {
        EXPECT_EQ(Count(Output(), kClear), 2u);
        EXPECT_EQ(probe.entered, std::vector<int16_t>{0});
        EXPECT_EQ(BarItem(), 0) << Caller().Dump();
    }
}

const HookCase kHookCases[] = {
    {"chat_ansi", 0, kChat},
    {"shell_ansi", 0, kShell},
    {"chat_rip", 1, kChat},
    {"shell_rip", 1, kShell},
};

INSTANTIATE_TEST_SUITE_P(Table, LightbarHooks, ::testing::ValuesIn(kHookCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Lightbar, HooksAreTheMenusAgainAfterASubScreen) {
    // The first Enter opens a sub-screen with hooks of its own; the chat
    // after it redraws the menu, not the sub-screen.
    probe.answers = {AfterEnter::redrawBody};
    probe.onEnter = [](int16_t) {
        if (probe.entered.size() == 1) InstallRedrawHooks(OtherHook);
    };
    Start(
        "\r"
        "\x01"
        "\x02"
        "\r",
        0);
    ASSERT_TRUE(Run("", [] { RunMenu(kLetters); }));
    EXPECT_EQ(probe.otherHookRuns, 0);
    EXPECT_EQ(probe.entered, (std::vector<int16_t>{1, 1}));
    EXPECT_EQ(Count(Output(), kClear), 3u);   // opened, after the chat, after the shell
    EXPECT_EQ(doorControl.afterChatHook, LettersAnsi);
}

// What the menu draws after an Enter that did not leave it: a sub-menu
// opens under the title box already shown, so only a whole redraw clears.
struct AfterCase {
    const char* name;
    AfterEnter answer;
    int16_t rip;
    std::size_t headings;   // the box drawn, ANSI
    std::size_t clears;
    std::size_t scenes;   // RIPscrip
};

const AfterCase kAfterCases[] = {
    {"stay_ansi", AfterEnter::stay, 0, 1, 0, 0},         {"body_ansi", AfterEnter::redrawBody, 0, 2, 0, 0},
    {"whole_ansi", AfterEnter::redrawWhole, 0, 2, 1, 0}, {"stay_rip", AfterEnter::stay, 1, 0, 0, 1},
    {"body_rip", AfterEnter::redrawBody, 1, 0, 0, 2},    {"whole_rip", AfterEnter::redrawWhole, 1, 0, 0, 2},
};

class LightbarAfterEnter : public Lightbar, public ::testing::WithParamInterface<AfterCase> {};

TEST_P(LightbarAfterEnter, DrawsWhatTheSubScreenLeft) {
    const AfterCase& c = GetParam();
    probe.answers = {c.answer};
    Start(
        "3\r"
        "2\r",
        c.rip);
    ASSERT_TRUE(Run("", [] { RunMenu(kDigits); }));
    EXPECT_EQ(probe.entered, (std::vector<int16_t>{2, 1}));
    EXPECT_EQ(Count(Output(), "-- Test --"), c.headings);
    EXPECT_EQ(Count(Output(), kClear), c.clears);
    EXPECT_EQ(Count(Output(), kScene), c.scenes);
    if (c.rip == 0) {
        EXPECT_EQ(BarItem(), 1) << Caller().Dump();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LightbarAfterEnter, ::testing::ValuesIn(kAfterCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Lightbar, TheSelectionLivesAsLongAsItsMenu) {
    int16_t outside = 7;
    session.menuSelection = &outside;
    int16_t* inner = nullptr;
    int16_t* outerAfterInner = nullptr;
    probe.onEnter = [&](int16_t) {
        if (probe.entered.size() != 1) return;
        // The outer menu's Enter opens the inner menu.
        RunMenu(kDigits);
        outerAfterInner = session.menuSelection;
    };
    probe.answers = {AfterEnter::redrawBody};
    // Outer on C; inner picks 2; a chat back in the outer menu; outer Enter.
    Start(
        "C\r"
        "2\r"
        "\x01"
        "\r",
        0);
    ASSERT_TRUE(Run("", [] { RunMenu(kLetters); }));
    ASSERT_EQ(probe.entered, (std::vector<int16_t>{2, 1, 2}));
    int16_t* outer = probe.pointers[0];
    inner = probe.pointers[1];
    EXPECT_NE(outer, &outside);
    EXPECT_NE(inner, outer);
    EXPECT_EQ(outerAfterInner, outer);
    EXPECT_EQ(probe.pointers[2], outer);
    EXPECT_EQ(BarItem(), 2) << Caller().Dump();
    EXPECT_EQ(session.menuSelection, &outside);
    EXPECT_EQ(outside, 7);
}

TEST_F(Lightbar, AHangUpMidMenuPointsTheSelectionBack) {
    // The keys run out in the inner menu: the kit ends the session from
    // inside both menus, and neither leaves its selection behind.
    int16_t outside = 3;
    session.menuSelection = &outside;
    probe.onEnter = [](int16_t) { RunMenu(kDigits); };
    Start("\r" DOWN, 0);
    EXPECT_FALSE(Run("", [] { RunMenu(kLetters); }));
    EXPECT_EQ(session.menuSelection, &outside);
    EXPECT_EQ(outside, 3);
}

TEST_F(Lightbar, WithNoSelectionARedrawStandsOnTheFirstItem) {
    session.menuSelection = nullptr;
    Start("", 0);
    Run("", [] { RedrawMenu(kLetters); });
    EXPECT_EQ(BarItem(), 1) << Caller().Dump();
}

#undef UP
#undef DOWN
#undef RIGHT
#undef LEFT

}   // namespace
}   // namespace download_test
