// The ANSI parser on its own (bytes to actions) and with its dispatcher
// over a cell screen.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "common/ansi_parser.h"
#include "common/ansi_screen.h"
#include "common/cell_screen.h"

namespace {

// Writes each action down: P(byte) X(control) E(final) C(final params).
class Recorder final : public AnsiActions {
public:
    // Each action ends in a space, the last one too, so the expected texts must end in one as
    // well.
    std::string log;
    void Print(uint8_t byte) override { log += "P" + std::string(1, char(byte)) + " "; }
    void Execute(uint8_t control) override { log += "X" + std::to_string(control) + " "; }
    void Escape(uint8_t final) override { log += "E" + std::string(1, char(final)) + " "; }
    // Values are joined by commas, so ESC[5;10H is noted as "CH5,10 ". With a count of 0 only the
    // final byte is noted, which keeps ESC[m ("Cm ") apart from ESC[0m ("Cm0 ").
    void ControlSequence(uint8_t final, const CsiParameters& p) override {
        log += "C" + std::string(1, char(final));
        for (int i = 0; i < p.count; ++i) {
            log += (i == 0 ? "" : ",") + std::to_string(p.values[i]);
        }
        log += " ";
    }
};

// The name only appears in failure messages; the tests themselves are numbered by their place in
// the table.
struct ParseCase {
    const char* name;
    std::string text;
    std::string actions;
};

class Parsing : public ::testing::TestWithParam<ParseCase> {};

// The actions for text, fed whole or a byte at a time.
std::string ActionsOf(std::string_view text, bool bytewise) {
    AnsiParser parser;
    Recorder recorder;
    if (!bytewise) {
        parser.Feed(text, recorder);
    }
    // Runs over an empty view when the text was already fed whole, so a text goes in one way only.
    for (char ch : bytewise ? text : std::string_view{}) {
        parser.Feed(uint8_t(ch), recorder);
    }
    return recorder.log;
}

// Both ways of feeding are held to the same expected actions, so a difference between them fails
// on at least one line.
TEST_P(Parsing, GivesTheActions) {
    const ParseCase& c = GetParam();
    EXPECT_EQ(ActionsOf(c.text, false), c.actions) << c.name;
    EXPECT_EQ(ActionsOf(c.text, true), c.actions) << c.name;
}

// Literals such as "\x1b" "7" are split because a hex escape takes in every hex digit that
// follows. The length rows pin the limit: 38 parameter bytes still give an action, but with 39 the
// sequence is dropped and its C prints as text. A swallowed sequence takes its final byte along,
// so only the B after it prints; in the RIP query the '!' already ends it.
INSTANTIATE_TEST_SUITE_P(
    Table, Parsing,
    ::testing::Values(
        ParseCase{"text", "Ab", "PA Pb "}, ParseCase{"controls", "\r\n\x01", "X13 X10 X1 "},
        ParseCase{"high bytes print", "\xC4\x7F", "P\xC4 P\x7F "}, ParseCase{"CUP", "\x1b[5;10H", "CH5,10 "},
        ParseCase{"no parameters", "\x1b[m", "Cm "}, ParseCase{"empty fields are 0", "\x1b[;5H", "CH0,5 "},
        ParseCase{"trailing empty field", "\x1b[5;H", "CH5,0 "},
        ParseCase{"values stop at 9999", "\x1b[123456C", "CC9999 "},
        ParseCase{"SGR list", "\x1b[0;1;33;44m", "Cm0,1,33,44 "},
        ParseCase{"DEC save",
                  "\x1b"
                  "7",
                  "E7 "},
        ParseCase{"ESC and any byte", "\x1bX\x1b\r", "EX E\r "},
        ParseCase{"private swallowed", "A\x1b[?25lB", "PA PB "},
        ParseCase{"intermediate swallowed", "\x1b[1 qB", "PB "},
        ParseCase{"not a number swallowed", "\x1b[1:2HB", "PB "}, ParseCase{"RIP query swallowed", "\x1b[!B", "PB "},
        ParseCase{"controls act inside", "\x1b[\r2C", "X13 CC2 "}, ParseCase{"ESC restarts", "\x1b[1\x1b[2C", "CC2 "},
        ParseCase{"a high byte breaks it",
                  "\x1b[1\x80"
                  "C",
                  "PC "},
        ParseCase{"too long is dropped", "\x1b[" + std::string(39, '0') + "CB", "PC PB "},
        ParseCase{"just under the limit", "\x1b[" + std::string(37, '0') + "1C", "CC1 "},
        ParseCase{"sequences amid text", "A\x1b[1;2HBc\x1b[0mD", "PA CH1,2 PB Pc Cm0 PD "},
        ParseCase{"a long whole sequence",
                  "\x1b[" + std::string(30, '0') + "5C" + "\x1b[" + std::string(31, '0') + "6C", "CC5 CC6 "}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// Text fed whole takes a faster way through runs and whole sequences: the
// actions must be those of the byte path for any text, cut anywhere.
TEST(AnsiParser, WholeTextActsAsBytes) {
    // Mostly bytes that start, extend, end or break a sequence, so that short random texts reach
    // many parser states. The braces add no terminator, so sizeof is the exact number of choices.
    static constexpr char kAlphabet[] = {'\x1b', '[', '!', '0', '5',  ';',    '?',    ' ',
                                         'H',    'm', 'A', '~', '\r', '\x7f', '\x80', '7'};
    // A fixed seed gives the same texts on every run, so a failing round can be repeated.
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        // The upper half is used because the low bits of such a generator repeat after short
        // periods.
        return seed >> 16;
    };
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        const std::size_t length = next() % 60;
        for (std::size_t k = 0; k < length; ++k) {
            text.push_back(kAlphabet[next() % sizeof kAlphabet]);
        }
        // The empty case avoids a modulo by zero. Otherwise the cut lies from 0 to size - 1, so
        // the first piece may be empty but the second never is.
        const std::size_t cut = text.empty() ? 0 : next() % text.size();
        AnsiParser parser;
        Recorder recorder;
        parser.Feed(std::string_view(text).substr(0, cut), recorder);
        // The same parser takes both pieces, so a sequence split by the cut has to be picked up
        // where it stopped. The byte path, on a fresh parser, is the reference.
        parser.Feed(std::string_view(text).substr(cut), recorder);
        ASSERT_EQ(recorder.log, ActionsOf(text, true)) << "round " << round;
    }
}

// The parameters of a sequence, as "count: v0,v1,..." or "false".
struct ParameterCase {
    std::string text;
    std::string parsed;
};

class Parameters : public ::testing::TestWithParam<ParameterCase> {};

// Calls ParseCsiParameters directly, without a parser in front. p is read only after it returns
// true; a refusal leaves the text at "false".
TEST_P(Parameters, AreReadAsNumbers) {
    const ParameterCase& c = GetParam();
    CsiParameters p;
    std::string parsed = "false";
    if (ParseCsiParameters(c.text, p)) {
        parsed = std::to_string(p.count) + ":";
        for (int i = 0; i < p.count; ++i) {
            parsed += (i == 0 ? "" : ",") + std::to_string(p.values[i]);
        }
    }
    EXPECT_EQ(parsed, c.parsed) << c.text;
}

// Builds a list of n numbered fields: Fields(3) is "1;2;3".
std::string Fields(int n) {
    std::string text = "1";
    for (int i = 2; i <= n; ++i) text += ";" + std::to_string(i);
    return text;
}

// An empty text has no fields, but a lone ';' separates two empty ones, each read as 0. 10000 is
// lowered to 9999, while the eleven-digit number is refused outright. A minus sign is refused at
// the start of the text but read in a later field. At most 16 values are kept, and what follows
// the sixteenth does not fail the call, even when it is no number.
INSTANTIATE_TEST_SUITE_P(
    Table, Parameters,
    ::testing::Values(ParameterCase{"", "0:"}, ParameterCase{"5", "1:5"}, ParameterCase{";", "2:0,0"},
                      ParameterCase{"00007;12", "2:7,12"}, ParameterCase{"9999", "1:9999"},
                      ParameterCase{"10000", "1:9999"}, ParameterCase{"99999999999", "false"},
                      ParameterCase{"1;-5", "2:1,-5"}, ParameterCase{"-5", "false"}, ParameterCase{"1:2", "false"},
                      ParameterCase{"?25", "false"}, ParameterCase{"1 ", "false"},
                      ParameterCase{Fields(16), "16:1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16"},
                      ParameterCase{Fields(17), "16:1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16"},
                      ParameterCase{Fields(16) + ";x", "16:1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// The 3 and the 1 come in separate writes and must join into 31, not be read as two values or
// start afresh.
TEST(AnsiParser, KeepsASequenceAcrossWrites) {
    AnsiParser parser;
    Recorder recorder;
    parser.Feed("\x1b[3", recorder);
    EXPECT_TRUE(parser.InSequence());
    parser.Feed("1m", recorder);
    EXPECT_FALSE(parser.InSequence());
    EXPECT_EQ(recorder.log, "Cm31 ");
}

// What the door and the kit's demo write, through the dispatcher, on
// either wrap policy.
struct ScreenCase {
    // The cursor and attribute are those left after the whole text. rowStart is compared only over
    // its own length, so an empty one checks nothing of the row.
    const char* name;
    std::string text;
    int row, column;
    uint8_t attribute;
    int checkRow;
    std::string rowStart;
};

class ParserToScreen : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(ParserToScreen, DrivesTheScreen) {
    const ScreenCase& c = GetParam();
    // The expected results hold for both policies because none of the texts reaches the right
    // margin, where the two could differ.
    for (WrapPolicy wrap : {WrapPolicy::immediate, WrapPolicy::deferred}) {
        CellScreen screen(wrap);
        AnsiParser parser;
        WriteAnsi(parser, screen, c.text);
        EXPECT_EQ(screen.CursorRow(), c.row) << c.name;
        EXPECT_EQ(screen.CursorColumn(), c.column) << c.name;
        EXPECT_EQ(screen.Attribute(), c.attribute) << c.name;
        EXPECT_EQ(screen.RowText(c.checkRow).substr(0, c.rowStart.size()), c.rowStart) << c.name;
    }
}

// For "moves", 10,10 goes up 2 to row 8, right 3 to column 13, then down and left by the default
// of 1, ending at 9,12. In "tab", the A leaves the cursor at column 2 and the next stop is column
// 9, so B lands there and the cursor ends at 10. For "colours", bright yellow on blue makes the
// attribute 0x1E.
INSTANTIATE_TEST_SUITE_P(
    Table, ParserToScreen,
    ::testing::Values(ScreenCase{"clear, position, text", "junk\x1b[2J\x1b[3;5Hhi", 3, 7, 0x07, 3, "    hi"},
                      ScreenCase{"colours", "\x1b[1;33;44mA", 1, 2, 0x1E, 1, "A"},
                      ScreenCase{"reverse", "\x1b[0;7mA", 1, 2, 0x70, 1, "A"},
                      ScreenCase{"erase to end of line", "abcdef\x1b[1;3H\x1b[K", 1, 3, 0x07, 1, "ab    "},
                      ScreenCase{"erase to start of line", "abcdef\x1b[1;3H\x1b[1K", 1, 3, 0x07, 1, "   def"},
                      ScreenCase{"erase below", "ab\r\ncd\x1b[1;2H\x1b[J", 1, 2, 0x07, 2, "  "},
                      ScreenCase{"erase above", "ab\r\ncd\x1b[2;1H\x1b[1J", 2, 1, 0x07, 1, "  "},
                      ScreenCase{"moves", "\x1b[10;10H\x1b[2A\x1b[3C\x1b[B\x1b[D", 9, 12, 0x07, 9, ""},
                      ScreenCase{"save and restore", "\x1b[4;4H\x1b[s\x1b[9;9H\x1b[u", 4, 4, 0x07, 4, ""},
                      ScreenCase{"DEC save and restore",
                                 "\x1b[4;4H\x1b"
                                 "7\x1b[9;9H\x1b"
                                 "8",
                                 4, 4, 0x07, 4, ""},
                      ScreenCase{"bell and form feed", "ab\a\fc", 1, 2, 0x07, 1, "c "},
                      ScreenCase{"tab", "A\tB", 1, 10, 0x07, 1, "A       B"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(ParserToScreen, ColourChangesAreDrawnOnlyWithTheirCells) {
    CellScreen screen(WrapPolicy::immediate);
    AnsiParser parser;
    WriteAnsi(parser, screen, "\x1b[44m\x1b[2J");
    // The clear fills with the current attribute, grey on blue (0x17), right to the last cell.
    EXPECT_EQ(screen.At(25, 80).attribute, 0x17);
    WriteAnsi(parser, screen, "\x1b[31mX");
    EXPECT_EQ(screen.At(1, 1).attribute, 0x14);
    // Red on blue is 0x14, but only the cell under the X takes it; its neighbour keeps the colour
    // of the clear.
    EXPECT_EQ(screen.At(1, 2).attribute, 0x17);
}

}   // namespace
