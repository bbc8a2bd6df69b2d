// What the caller's terminal gets: the shortest SGR, cursor and clear
// sequences, literal and emulated text.
#include <cstdio>
#include <string>
#include <vector>

#include "door/kit/caller_output.h"
#include "tests/support/harness.h"
#include "tests/support/memory_session.h"

namespace {

// Checks the bytes a caller receives together with the screen model the kit keeps beside them.
// Table tests compare the pure helpers ShortestSgr, SpellOutResets and CursorTo with exact
// strings. The session tests make Door calls and read Sent(), which flushes and returns only what
// went out since the last look, so a Sent() whose result is dropped clears the setup bytes away.
// The last tests run two CallerOutput objects side by side, one fed sequences as text and one
// through the direct calls, and require equal buffers and models.
struct SgrCase {
    // DOS attribute bytes: bits 0-2 foreground, bit 3 bold, bits 4-6 background, bit 7 blink. DOS
    // counts colours blue first and SGR red first, so background 1 in 0x1F becomes 44 and
    // background 4 in 0x4F becomes 41.
    uint8_t from, to;
    std::string expect;
};

class ShortestSgrTable : public ::testing::TestWithParam<SgrCase> {};

// Bold or blink can only be dropped by a reset, so 0x4F to 0x06 needs 0;33;40, while 0x4F to 0x0E
// keeps bold and sends 33;40. When both colours change, the foreground comes first.
TEST_P(ShortestSgrTable, IsTheShortestWay) {
    EXPECT_EQ(kit::ShortestSgr(GetParam().from, GetParam().to), GetParam().expect);
}

// A reset always spells out both colours: the terminal's own defaults need
// not be DOS's light grey on black.
INSTANTIATE_TEST_SUITE_P(Table, ShortestSgrTable,
                         ::testing::Values(SgrCase{0x07, 0x07, ""}, SgrCase{0x07, 0x0F, "\x1b[1m"},
                                           SgrCase{0x0F, 0x07, "\x1b[0;37;40m"}, SgrCase{0x07, 0x1F, "\x1b[1;44m"},
                                           SgrCase{0x1F, 0x4F, "\x1b[41m"}, SgrCase{0x1F, 0x1E, "\x1b[33m"},
                                           SgrCase{0x1E, 0x0F, "\x1b[37;40m"}, SgrCase{0x1F, 0x0E, "\x1b[33;40m"},
                                           SgrCase{0x0E, 0x07, "\x1b[0;37;40m"}, SgrCase{0x0F, 0x0E, "\x1b[33m"},
                                           SgrCase{0x07, 0x87, "\x1b[5m"}, SgrCase{0x87, 0x07, "\x1b[0;37;40m"},
                                           SgrCase{0x70, 0x07, "\x1b[37;40m"}, SgrCase{0x1E, 0x0E, "\x1b[40m"},
                                           SgrCase{0x4F, 0x0E, "\x1b[33;40m"}, SgrCase{0x4F, 0x06, "\x1b[0;33;40m"},
                                           SgrCase{0x07, 0x01, "\x1b[34m"}, SgrCase{0x01, 0x07, "\x1b[37m"}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// A caller of 24 rows.
class CallerStream : public kit_test::MemorySession {
protected:
    CallerStream() : MemorySession(24) {}
};

TEST(SpellOutResets, EveryResetMeansLightGreyOnBlack) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"\x1b[0;1;47m\xDA", "\x1b[0;1;47;37m\xDA"},   // the title box: white on grey, bright
        {"\x1b[0m", "\x1b[0;37;40m"},
        {"\x1b[m", "\x1b[0;37;40m"},
        {"\x1b[0;1;37;40m", "\x1b[0;1;37;40m"},   // nothing left to say
        {"\x1b[0;33m", "\x1b[0;33;40m"},
        {"\x1b[41;0;1m", "\x1b[41;0;1;37;40m"},               // the colour before the reset is gone
        {"\x1b[33m\x1b[1m", "\x1b[33m\x1b[1m"},               // no reset, nothing added
        {"\x1b[2J\x1b[!m\x1b[6n", "\x1b[2J\x1b[!m\x1b[6n"},   // other sequences as they are
        {"ab\x1b[", "ab\x1b["},
        {"\x1b[33mab\x1b[5;0mc", "\x1b[33mab\x1b[5;0;37;40mc"},              // a reset after others
        {"\x1b[0;1;37;40m\x1b\x1b[m", "\x1b[0;1;37;40m\x1b\x1b[0;37;40m"},   // one whole, then a bare one
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kit::SpellOutResets(c.in), c.out) << c.in.substr(1);
    }
}

TEST_F(CallerStream, AttributeChangesSendTheShortestSgrAndNothingWhenUnchanged) {
    struct Step {
        uint8_t attribute;
        std::string expect;
    };
    const std::vector<Step> steps = {
        {0x0F, "\x1b[0;1;37;40m"}, {0x0F, ""}, {0x1F, "\x1b[44m"}, {0x4F, "\x1b[41m"}, {0x4F, ""}, {0x4E, "\x1b[33m"},
        {0x07, "\x1b[0;37;40m"},   {0x07, ""},
    };
    for (const Step& step : steps) {
        DoorSetAttribute(step.attribute);
        EXPECT_EQ(Sent(), step.expect) << std::hex << int(step.attribute);
    }
}

TEST_F(CallerStream, SgrInsideEmulatedTextMovesTheCallersAttribute) {
    DoorDisplayEmulated("\x1b[0;1;47mbox");
    Sent();
    DoorSetAttribute(0x7F);
    EXPECT_EQ(Sent(), "");
    DoorSetAttribute(0x1F);
    EXPECT_EQ(Sent(), "\x1b[44m");
    EXPECT_EQ(Local().At(1, 1).attribute, 0x7F);
}

// Whatever colour the BBS left on the caller's terminal, the first change
// starts from a full reset; text that resets by itself counts as one.
TEST_F(CallerStream, FirstColourStartsFromAFullReset) {
    // 0x07 is also what the model starts with, so comparing attributes alone would wrongly send
    // nothing here.
    DoorSetAttribute(0x07);
    EXPECT_EQ(Sent(), "\x1b[0;37;40m");
    DoorSetAttribute(0x07);
    EXPECT_EQ(Sent(), "");
}

TEST_F(CallerStream, EmulatedResetCountsAsTheFirstColour) {
    DoorDisplayEmulated("\x1b[0mA");
    Sent();
    DoorSetAttribute(0x0F);
    // The emulated reset left the model at 0x07, so bold is the only difference to send.
    EXPECT_EQ(Sent(), "\x1b[1m");
}

TEST_F(CallerStream, CursorAndClearLine) {
    DoorSetCursor(12, 26);
    DoorClearLine();
    EXPECT_EQ(Sent(), "\x1b[12;26H\x1b[K");
    EXPECT_EQ(Local().CursorRow(), 12);
    EXPECT_EQ(Local().CursorColumn(), 26);
}

TEST_F(CallerStream, ClearScreenWithoutAndWithRip) {
    DoorClearScreen();
    EXPECT_EQ(Sent(), "\f\x1b[2J\x1b[H");
    doorControl.callerHasRip = 1;
    DoorClearScreen();
    EXPECT_EQ(Sent(), "!|*!|w0000270M12\f\x1b[2J\x1b[H");
}

TEST_F(CallerStream, PlainCallerGetsNoAnsi) {
    doorControl.callerHasAnsi = 0;
    DoorSetAttribute(0x1F);
    DoorSetCursor(3, 3);
    DoorClearLine();
    DoorClearScreen();
    // The form feed is the one clear a caller without ANSI gets; colour, cursor and line clearing
    // send nothing.
    EXPECT_EQ(Sent(), "\f");
}

TEST_F(CallerStream, LiteralTextGoesOutUnchanged) {
    DoorDisplay("a\x1b[1mb\xC4");
    EXPECT_EQ(Sent(), "a\x1b[1mb\xC4");
    EXPECT_EQ(Local().At(1, 2).character, 0x1B);
}

TEST_F(CallerStream, EmulatedTextGoesOutUnchangedAndIsInterpretedLocally) {
    DoorDisplayEmulated("\x1b[25C\x1b[41mX");
    EXPECT_EQ(Sent(), "\x1b[25C\x1b[41mX");
    EXPECT_EQ(Local().At(1, 26).character, 'X');
    EXPECT_EQ(Local().At(1, 26).attribute, 0x47);
}

TEST_F(CallerStream, PrintfWithMarkersOffIsLiteral) {
    doorControl.printfColourChar = 0;
    doorControl.printfColourDelimiter = 0;
    DoorPrintf("%s %d", "`1F`x", 5);
    EXPECT_EQ(Sent(), "`1F`x 5");
    EXPECT_EQ(Local().Attribute(), 0x07);
}

TEST_F(CallerStream, PrintfColourMarkerSetsTheAttribute) {
    DoorPrintf("a`1F`b`zz`");
    EXPECT_EQ(Sent(), "a\x1b[0;1;37;44mb`zz`");
    EXPECT_EQ(Local().At(1, 2).attribute, 0x1F);
}

TEST_F(CallerStream, TerminalQueryGoesOutAtOnce) {
    DoorDisplay("RIP detection and setup delay...\r\n");
    // Ordinary text waits in the buffer, even past a line end. A query has to leave at once, or
    // the terminal could not answer it.
    EXPECT_EQ(link_->Writes(), 0);
    DoorDisplay("\x1b[!");
    EXPECT_EQ(link_->Writes(), 1);
}

TEST_F(CallerStream, ALongScreenIsWrittenInFewCalls) {
    for (int i = 0; i < 2000; ++i) {
        DoorDisplay("0123456789");
    }
    // The poll sends what is still buffered, so all 2000 times 10 bytes have arrived when the size
    // is checked.
    DoorGetKey(false);
    EXPECT_LE(link_->Writes(), 2);
    EXPECT_EQ(link_->Output().size(), 20000u);
}

// The kit's own cursor moves and colours skip the parser: the caller must
// get the same bytes and the model the same state as when they are parsed.
struct Outputs {
    kit::CallerOutput parsed, direct;

    // Both objects get the same start, so any later difference comes from the route taken and not
    // from the state before it.
    Outputs(bool utf8, std::string_view before) {
        for (kit::CallerOutput* o : {&parsed, &direct}) {
            o->Reset(24);
            o->SetUtf8(utf8);
            o->Send(before);
        }
    }
    void ExpectSame(const std::string& what) {
        EXPECT_EQ(direct.Buffer(), parsed.Buffer()) << what;
        EXPECT_EQ(direct.Screen().Attribute(), parsed.Screen().Attribute()) << what;
        EXPECT_EQ(direct.Screen().CursorRow(), parsed.Screen().CursorRow()) << what;
        EXPECT_EQ(direct.Screen().CursorColumn(), parsed.Screen().CursorColumn()) << what;
        EXPECT_EQ(direct.Screen().dirty, parsed.Screen().dirty) << what;
    }
};

TEST(CallerOutputDirect, EveryColourChangeMatchesTheParsedSequence) {
    for (const bool utf8 : {false, true}) {
        for (int from = 0; from < 256; ++from) {
            for (int to = 0; to < 256; ++to) {
                // A fresh output stands at 0x07, so this sequence brings both objects to the from
                // colour first.
                Outputs o(utf8, kit::ShortestSgr(0x07, static_cast<uint8_t>(from)));
                o.parsed.Send(kit::ShortestSgr(static_cast<uint8_t>(from), static_cast<uint8_t>(to)));
                o.direct.SendAttribute(static_cast<uint8_t>(to));
                EXPECT_EQ(o.direct.Screen().Attribute(), to);
                // Stops the 131072 combinations soon after the first mismatch; one reported by
                // ExpectSame is noticed here on the next pass.
                if (::testing::Test::HasFailure()) return;
                o.ExpectSame("from " + std::to_string(from) + " to " + std::to_string(to));
            }
        }
    }
}

TEST(CallerOutputDirect, CursorMovesMatchTheParsedSequenceAtEveryEdge) {
    // Values on both sides of the 24 and 25 row and 80 column limits, with zero, a negative and
    // the step from four digits to five.
    const int values[] = {-1, 0, 1, 2, 24, 25, 26, 79, 80, 81, 9999, 10000};
    // A sequence the door left open goes on through the parser.
    for (const std::string_view before : {std::string_view(""), std::string_view("ab\x1b[1;4")}) {
        for (const bool utf8 : {false, true}) {
            for (const int row : values) {
                for (const int column : values) {
                    Outputs o(utf8, before);
                    o.parsed.Send(kit::CursorTo(row, column));
                    o.direct.SendCursorTo(row, column);
                    // The tail ends a sequence that is still open, or prints its m as text if none
                    // is, so a parser left in a different state shows up in the comparison.
                    o.parsed.Send("m\x1b[33mx");
                    o.direct.Send("m\x1b[33mx");
                    o.ExpectSame(std::to_string(row) + ";" + std::to_string(column) +
                                 (before.empty() ? "" : " in an open sequence"));
                }
            }
        }
    }
}

TEST(CursorTo, EveryNumberAsPrintfWritesIt) {
    // The lowest int is written as a subtraction because 2147483648 does not fit an int literal.
    // The others sit where the number of digits changes.
    const int values[] = {-2147483647 - 1, -1, 0, 1, 9, 10, 99, 100, 999, 1000, 9999, 10000, 2147483647};
    for (const int row : values) {
        for (const int column : values) {
            char expect[64];
            std::snprintf(expect, sizeof expect, "\x1b[%d;%dH", row, column);
            EXPECT_EQ(kit::CursorTo(row, column), expect);
        }
    }
}

TEST(CallerOutputDirect, AColourInsideAnOpenSequenceGoesThroughTheParser) {
    Outputs o(false, "\x1b[2");
    // The open sequence has not changed any colour yet, so the parsed side still starts from 0x07.
    o.parsed.Send(kit::ShortestSgr(0x07, 0x1E));
    o.direct.SendAttribute(0x1E);
    o.ExpectSame("open sequence");
}

// A UTF-8 caller's terminal that does not brighten bold shows every
// colour the door sets, from any colour before it: a bright foreground is
// spelled 90-97 too. A CP437 caller's bytes have none of those.
TEST(CallerOutputDirect, BrightForegroundsWithoutBoldBrightening) {
    harness::TerminalScreen terminal(harness::Decoding::utf8);
    for (const bool utf8 : {true, false}) {
        for (int from = 0; from < 128; ++from) {
            for (int to = 0; to < 128; ++to) {
                kit::CallerOutput out;
                out.Reset(25);
                out.SetUtf8(utf8);
                out.Send("\x1b[H\x1b[0;37;40m");
                out.SendAttribute(static_cast<uint8_t>(from));
                out.Send("a");
                out.SendAttribute(static_cast<uint8_t>(to));
                out.Send("b");
                const bool bright =
                    out.Buffer().find(";9") != std::string::npos || out.Buffer().find("[9") != std::string::npos;
                if (!utf8) {
                    EXPECT_FALSE(bright) << from << " to " << to;
                    continue;
                }
                terminal.Feed(out.Buffer());
                EXPECT_EQ(terminal.AttributeWithoutBoldBright(1, 1), from) << from;
                EXPECT_EQ(terminal.AttributeWithoutBoldBright(1, 2), to) << from << " to " << to;
                if (::testing::Test::HasFailure()) return;
            }
        }
    }
}

// The door's own colours in its text: the title box's frame (bold on light
// grey) and a colour while bold is on get their bright colour; a background
// change leaves the bright foreground as it is.
TEST(CallerOutputDirect, TitleFrameIsBrightWhiteOnUtf8) {
    kit::CallerOutput out;
    out.Reset(25);
    out.SetUtf8(true);
    out.Send("\x1b[0;1;47m\xDA\x1b[44m \x1b[33mK\x1b[37;47m\xB3");
    EXPECT_EQ(out.Buffer(), "\x1b[0;1;47;37;97m\u250C\x1b[44m \x1b[33;93mK\x1b[37;47;97m\u2502");
    // Split in two writes, the same.
    kit::CallerOutput split;
    split.Reset(25);
    split.SetUtf8(true);
    split.Send("\x1b[1;3");
    split.Send("6mx");
    EXPECT_EQ(split.Buffer(), "\x1b[1;36;96mx");
}

}   // namespace
