/*
 * Drives SETUP's line editors, text trimming, menu drawing and screen model from a queue of keys,
 * without a real terminal. An editor changes its buffer in place, starting from the old value, and
 * the tables compare the buffer and the number of bells, and for paths also the cells on the
 * screen. Where the terminal goes away the reader ends the whole process instead of returning, so
 * those cases run in a child process.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <string>

#include "setup/setup.h"
#include "setup/setup_input.h"
#include "tests/setup/virtual_console.h"
#include "tests/support/harness.h"

namespace {

// One editing run. The keys are character codes: 13 is Enter, 8 Backspace and 27 Esc. The name
// becomes part of the test's name, so it must be unique and made of letters and digits.
struct EditCase {
    const char* name;
    std::string initial;
    std::size_t maxLength;
    std::vector<int> keys;
    std::string result;
    int bells;
};

class EditLineTest : public ::testing::TestWithParam<EditCase> {};

TEST_P(EditLineTest, EndsWithTheTextAndBells) {
    const EditCase& c = GetParam();
    VirtualConsole console;
    for (int key : c.keys) {
        console.Key(key);
    }
    std::string buffer = c.initial;
    EditLine(console, buffer, c.maxLength);
    EXPECT_EQ(buffer, c.result);
    EXPECT_EQ(console.bells, c.bells);
    EXPECT_EQ(console.KeysLeft(), 0u);
}

// Exactly as long as the limit, so the next character has to be refused.
const std::string k64(64, 'a');

// Esc ends the entry by itself and empties the text, so no Enter follows it. Refused keys ring
// once each and editing goes on: 1, 9 and 10 give three bells, which also shows that a line feed
// does not count as Enter. Codes above 127 are taken as text.
INSTANTIATE_TEST_SUITE_P(Keys, EditLineTest,
                         ::testing::Values(EditCase{"EnterKeepsOldValue", "C:/NEWS", 64, {13}, "C:/NEWS", 0},
                                           EditCase{"TypedAfterOldValue", "ab", 64, {'c', 'd', 13}, "abcd", 0},
                                           EditCase{"SixtyFifthRefused", k64, 64, {'x', 13}, k64, 1},
                                           EditCase{"EscEmptiesOldValue", "C:/NEWS", 64, {'x', 27}, "", 0},
                                           EditCase{"BackspaceOnEmptyRings", "", 64, {8, 13}, "", 1},
                                           EditCase{"BackspaceRemovesLast", "abc", 64, {8, 8, 13}, "a", 0},
                                           EditCase{"ControlKeyRings", "a", 64, {1, 9, 10, 13}, "a", 3},
                                           EditCase{"HighCharacterTaken", "", 64, {0x82, 13}, "\x82", 0},
                                           // A special key is two keys: 0 rings, the scan code is a letter.
                                           EditCase{"SpecialKeyIsTwoKeys", "", 64, {0, 72, 13}, "H", 1},
                                           EditCase{"EnterOnEmptied", "a", 64, {8, 13}, "", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EditLine, EchoesAndRubsOut) {
    VirtualConsole console;
    console.SetCursor(5, 1);
    console.Type("xyz").Backspace().Enter();
    std::string buffer = "ab";
    EditLine(console, buffer, 64);
    // The old "ab" is drawn first, xyz makes it "abxyz", and Backspace must also wipe the z from
    // the screen. The cursor then waits in column 5, right behind four characters.
    EXPECT_EQ(console.Row(5), "abxy");
    EXPECT_EQ(console.Screen().CursorColumn(), 5);
}

struct NumberCase {
    const char* name;
    std::string initial;
    std::vector<int> keys;
    int result;
    std::string buffer;
    int bells;
};

class EditNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(EditNumberTest, ReturnsTheValue) {
    const NumberCase& c = GetParam();
    VirtualConsole console;
    for (int key : c.keys) {
        console.Key(key);
    }
    std::string buffer = c.initial;
    // The field is one digit wide, so a second digit is refused until the first has been erased.
    EXPECT_EQ(EditNumber(console, buffer, 1), c.result);
    EXPECT_EQ(buffer, c.buffer);
    EXPECT_EQ(console.bells, c.bells);
}

// -1 stands for no number: an emptied field, Esc, or text that is not a digit. Unlike EditLine,
// Esc here leaves the buffer as it was, and keys that are not digits are passed over without a
// bell. The bell is kept for a full field and for Backspace on an empty one.
INSTANTIATE_TEST_SUITE_P(
    Keys, EditNumberTest,
    ::testing::Values(NumberCase{"EnterGivesValue", "3", {13}, 3, "3", 0},
                      NumberCase{"ReplacedDigit", "1", {8, '4', 13}, 4, "4", 0},
                      NumberCase{"FullFieldRings", "1", {'2', 13}, 1, "1", 1},
                      NumberCase{"EmptiedIsMinusOne", "1", {8, 13}, -1, "", 0},
                      NumberCase{"EscIsMinusOneBufferKept", "1", {27}, -1, "1", 0},
                      NumberCase{"OtherKeysIgnoredSilently", "", {'a', ' ', 1, 0, 72, '5', 13}, 5, "5", 0},
                      NumberCase{"BackspaceOnEmptyRings", "", {8, 13}, -1, "", 1},
                      NumberCase{"NonDigitTextIsMinusOne", "?", {13}, -1, "?", 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct TrimCase {
    std::string input;
    std::string output;
};

class TrimInputTest : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimInputTest, Cleans) {
    std::string buffer = GetParam().input;
    TrimInput(buffer);
    EXPECT_EQ(buffer, GetParam().output);
}

// Everything from a tab on is cut, and blanks at the end go while those between words stay. The
// byte 0xE9 must survive: as a signed char it is negative, so a plain comparison with the blank
// would take it for a control character.
INSTANTIATE_TEST_SUITE_P(Texts, TrimInputTest,
                         ::testing::Values(TrimCase{"C:\\NEWS   ", "C:\\NEWS"},
                                           TrimCase{"C:\\NEWS\tmore text", "C:\\NEWS"},
                                           TrimCase{"C:\\NEWS\xE9", "C:\\NEWS\xE9"}, TrimCase{"a b \x01\x1F ", "a b"},
                                           TrimCase{"\tall cut", ""}, TrimCase{"   ", ""}, TrimCase{"", ""}));

TEST(DrawMenuText, KeyLetterInKeyColourMarkNotDrawn) {
    VirtualConsole console;
    console.SetCursor(8, 1);
    // The # itself takes no column and colours only the letter after it: T in column 3 is white,
    // and the blank in column 4 is light cyan again.
    DrawMenuText(console, "  #T - Toggles\r\n  #Q - Quit", pc::kLightCyan, pc::kWhite, pc::kBlack);
    EXPECT_EQ(console.Row(8), "  T - Toggles");
    EXPECT_EQ(console.Row(9), "  Q - Quit");
    EXPECT_EQ(console.Attribute(8, 3), 0x0F);
    EXPECT_EQ(console.Attribute(8, 4), 0x0B);
    EXPECT_EQ(console.Attribute(9, 1), 0x0B);
}

TEST(ScreenModel, WrapsScrollsAndClearsToEndOfRow) {
    VirtualConsole console;
    console.SetCursor(25, 79);
    console.Write("ab");   // fills row 25 to column 80; the wrap waits
    EXPECT_EQ(console.Screen().CursorRow(), 25);
    console.Write("c");   // wraps and scrolls
    EXPECT_EQ(console.Row(24).substr(78), "ab");
    // Filling the last column does not scroll yet; only the next character does, which moves "ab"
    // up to row 24 and starts row 25 afresh.
    EXPECT_EQ(console.Row(25), "c");
    console.SetCursor(24, 3);
    console.SetBackground(pc::kBlue);
    console.ClearToEndOfRow();
    EXPECT_EQ(console.Screen().CursorColumn(), 3);
    // The high four bits are the background. Column 2 lies left of the cursor and must keep its
    // black, while the rest of the row, up to column 80, turns blue.
    EXPECT_EQ(console.Attribute(24, 2) >> 4, 0);
    EXPECT_EQ(console.Attribute(24, 80) >> 4, pc::kBlue);
    // A bell is counted but takes no cell, so x and y end up side by side in columns 3 and 4.
    console.Write("x\ay\a");
    EXPECT_EQ(console.bells, 2);
    EXPECT_EQ(console.Row(24).substr(0, 4), "  xy");
}

// A terminal that has gone ends SETUP wherever a key is awaited, as a
// hang-up does, with nothing saved; no screen goes on asking for keys.
struct GoneCase {
    const char* name;
    std::vector<int> keys;   // typed before the terminal goes
    std::function<void(SetupSession&)> run;
};

// gtest finds this by name when it prints a parameter; without it the struct would be shown as raw
// bytes.
void PrintTo(const GoneCase& c, std::ostream* os) { *os << c.name; }

class TerminalGoneTest : public ::testing::TestWithParam<GoneCase> {};

TEST_P(TerminalGoneTest, EndsAsAHangUpSavingNothing) {
    // In this style the child starts the test program anew and runs the test up to the exit check,
    // instead of going on from a bare fork. It must be set before EXPECT_EXIT.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    harness::TempDir dir;
    VirtualSetup setup(dir.Path());
    for (int key : GetParam().keys) {
        setup.console.Key(key);
    }
    setup.console.Key(Console::kTerminalGone);
    EXPECT_EXIT(GetParam().run(setup.session), ::testing::ExitedWithCode(kExitTerminalGone), "");
    EXPECT_FALSE(harness::FileExists(dir.File("KSTREAD.CFG")));
}

INSTANTIATE_TEST_SUITE_P(Readers, TerminalGoneTest,
                         ::testing::Values(GoneCase{"EditLine",
                                                    {'a'},
                                                    [](SetupSession& s) {
                                                        std::string buffer;
                                                        EditLine(*s.console, buffer, 64);
                                                    }},
                                           GoneCase{"EditPath",
                                                    {'/', 0xC3},
                                                    [](SetupSession& s) {
                                                        // The queued 0xC3 opens a two-byte character, so
                                                        // here the terminal goes while the rest of that
                                                        // character is awaited.
                                                        std::string buffer;
                                                        EditPath(*s.console, buffer, 64);
                                                    }},
                                           GoneCase{"EditNumber",
                                                    {'1'},
                                                    [](SetupSession& s) {
                                                        std::string buffer;
                                                        EditNumber(*s.console, buffer, 2);
                                                    }},
                                           GoneCase{"MainMenu", {'t', 's'}, [](SetupSession& s) { MainMenu(s); }},
                                           GoneCase{
                                               "DirectoryScreen", {}, [](SetupSession& s) { DirectoryScreen(s); }}),
                         [](const auto& info) { return std::string(info.param.name); });

// Paths on a UTF-8 terminal: the keys are the filesystem's bytes.
struct PathCase {
    const char* name;
    std::string initial;
    // Counted in bytes: with a limit of 4, two characters of two bytes fit and the third rings
    // once.
    std::size_t maxLength;
    std::string typed;   // bytes; \b is Backspace
    std::string result;
    int bells;
    std::u32string shown;   // the glyphs of the row's first cells
};

class EditPathTest : public ::testing::TestWithParam<PathCase> {
protected:
    // Decoding bytes into characters depends on LC_CTYPE, which is set for the whole process;
    // TearDown therefore puts "C" back for the other tests.
    void SetUp() override { ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr); }
    void TearDown() override { std::setlocale(LC_CTYPE, "C"); }
};

TEST_P(EditPathTest, KeepsTheBytesAndShowsTheCharacters) {
    const PathCase& c = GetParam();
    VirtualConsole console;
    console.Type(c.typed).Enter();
    std::string buffer = c.initial;
    EditPath(console, buffer, c.maxLength);
    EXPECT_EQ(buffer, c.result);
    EXPECT_EQ(console.bells, c.bells);
    EXPECT_EQ(console.KeysLeft(), 0u);
    for (std::size_t i = 0; i < c.shown.size(); ++i) {
        const ScreenCell& cell = console.Screen().At(1, int(i) + 1);
        // A cell holds a Unicode glyph or, when that is zero, just a character code, so both kinds
        // can be compared with the expected text.
        const char32_t glyph = cell.glyph != 0 ? cell.glyph : char32_t(cell.character);
        EXPECT_EQ(uint32_t(glyph), uint32_t(c.shown[i])) << "column " << i + 1;
    }
    // Each shown character takes one column, however many bytes it has, so the cursor stands one
    // past their number.
    EXPECT_EQ(console.Screen().CursorColumn(), int(c.shown.size()) + 1);
}

// Leaves one byte free under the limit of 64, too little for a two-byte character, which must be
// refused whole with a single bell.
const std::string k63(63, 'a');

// Backspace removes all bytes of the last character, two in the case of \xC3\xA9. A character that
// would take two columns is drawn as one question mark, yet its bytes stay in the buffer
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Keys, EditPathTest,
    ::testing::Values(
        PathCase{"TypedUtf8StaysUtf8", "", 64, "/caf\xC3\xA9", "/caf\xC3\xA9", 0, U"/caf\u00E9"},
        PathCase{"StoredUtf8ShownAsItsCharacter", "/\xC3\xA9t\xC3\xA9", 64, "", "/\xC3\xA9t\xC3\xA9", 0,
                 U"/\u00E9t\u00E9"},
        PathCase{"BackspaceTakesTheWholeCharacter", "/caf\xC3\xA9", 64, "\b", "/caf", 0, U"/caf"},
        PathCase{"ThreeByteCharacter", "", 64, "/\xE2\x82\xAC", "/\xE2\x82\xAC", 0, U"/\u20AC"},
        PathCase{"CharacterThatDoesNotFitWholeRingsTheBell", k63, 64, "\xC3\xA9", k63, 1, std::u32string(63, U'a')},
        PathCase{"LimitCountsBytes", "", 4, "\xC3\xA9\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9", 1, U"\u00E9\u00E9"},
        // A byte that is no UTF-8 (a CP437 name from a DOS disk) stays as
        // it is and shows as its CP437 glyph.
        PathCase{"StrayByteKeptAndShownAsCp437", "/CAF\x90", 64, "", "/CAF\x90", 0, U"/CAF\x90"},
        // A control key refused, also inside a character: the half-typed
        // character goes with it.
        PathCase{"ControlKeyRefused", "", 64,
                 "/\x01"
                 "a",
                 "/a", 1, U"/a"},
        PathCase{"ControlKeyInsideACharacterDropsIt", "", 64,
                 "/\xC3\x01"
                 "a",
                 "/a", 1, U"/a"},
        PathCase{"ControlKeyInsideAThreeByteCharacter", "", 64, "/\xE2\x82\ta", "/a", 1, U"/a"},
        PathCase{"WideCharacterShownAsQuestionMark", "", 64, "\xE4\xB8\xAD", "\xE4\xB8\xAD", 0, U"?"}),
    [](const auto& info) { return std::string(info.param.name); });

}   // namespace
