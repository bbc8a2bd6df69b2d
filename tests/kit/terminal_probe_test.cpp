// The terminal probe against scripted terminals on a clock of their own,
// and the caller's character set in both directions.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "door/kit/caller_charset.h"
#include "door/kit/terminal_probe.h"
#include "tests/support/harness.h"

namespace {

// Checks how the kit questions a caller's terminal and how it then translates what is written and
// typed. ScriptedTerminal stands in for the line: AskTerminalUntil and ProbeTerminal send to it
// and wait on it, while its simulated clock jumps from one arrival to the next, so timeouts are
// tested exactly and without delay. Position reports are taken out of the input, and what remains,
// answers and keys alike, comes back in order. Further tests cover the report finder and the
// character set code, then feed the query to several terminal emulators to show what it does to
// the text behind it.
constexpr std::string_view kRipQuery = "\x1b[!";

// A terminal that answers after what it is sent, at set times: each step is
// "when the door has sent this much, these bytes arrive so many ms later".
struct Arrival {
    // Counted from zero on the terminal's own clock; what the door sends does not shift it. A list
    // must be in time order, as Wait looks only at the first entry.
    int64_t atMs;
    std::string bytes;
};

class ScriptedTerminal : public kit::ProbeLine {
public:
    explicit ScriptedTerminal(std::vector<Arrival> arrivals) : pending_(arrivals.begin(), arrivals.end()) {}

    void Send(std::string_view bytes) override { sent += bytes; }
    // Hands over at most one arrival a call and appends it to the input. With arrivals at 10 and
    // 300 and a deadline of 1000, three calls end at 10, 300 and 1000, the last with nothing new.
    // An arrival exactly at the deadline still counts.
    void Wait(int64_t deadlineMs, std::string& input) override {
        ++waits;
        if (!pending_.empty() && pending_.front().atMs <= deadlineMs) {
            // The maximum keeps the clock from running backwards when an arrival was due before
            // the present time.
            now_ = std::max(now_, pending_.front().atMs);
            input += pending_.front().bytes;
            pending_.pop_front();
        } else {
            // Nothing is due in time, so the whole wait passes at once; a later arrival stays
            // queued.
            now_ = std::max(now_, deadlineMs);
        }
    }
    int64_t Now() override { return now_; }

    std::string sent;
    int waits = 0;

private:
    std::deque<Arrival> pending_;
    int64_t now_ = 0;
};

struct ProbeCase {
    const char* name;
    std::vector<Arrival> arrivals;
    bool reported;
    // The arrival time of the piece that completes the report, or the full 1000 ms when no whole
    // report comes in time.
    int64_t endsAtMs;   // when the wait was over
    std::string answer;
    // Keys typed behind the report. The test joins them to the answer, because the reply holds
    // both in one string with only the report cut out.
    std::string after;
    kit::PositionReport position;
};

class ProbeTable : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(ProbeTable, ReportEndsTheWaitAndTheAnswer) {
    const ProbeCase& c = GetParam();
    ScriptedTerminal terminal(c.arrivals);
    // The condition accepts whatever has come, even nothing, so the report alone decides when the
    // wait ends.
    const kit::TerminalReply reply =
        kit::AskTerminalUntil(terminal, kRipQuery, 1000, true, [](std::string_view) { return true; });
    EXPECT_EQ(terminal.sent, "\x1b[!\x1b[6n");
    EXPECT_EQ(reply.reported, c.reported);
    EXPECT_EQ(terminal.Now(), c.endsAtMs);
    // The answer and the keys after the report, in order.
    EXPECT_EQ(reply.answer, c.answer + c.after);
    // Without a report the position has no expected value, so it is left unchecked.
    if (c.reported) {
        EXPECT_EQ(reply.position.row, c.position.row);
        EXPECT_EQ(reply.position.column, c.position.column);
    }
}

// The flood cases fix the hold at 4096 bytes: 1096 + 3000 without a report; with one, 1086 + 3 +
// 3001 and the 6 bytes of the report itself, which is then cut out. Half a report, as in
// garbage_first, is ordinary input and stays in the answer.
INSTANTIATE_TEST_SUITE_P(
    Table, ProbeTable,
    ::testing::Values(
        ProbeCase{"report_only", {{20, "\x1b[2;1R"}}, true, 20, "", "", {2, 1}},
        ProbeCase{"rip_then_report", {{30, "RIPSCRIP015400\x1b[2;1R"}}, true, 30, "RIPSCRIP015400", "", {2, 1}},
        ProbeCase{"split_across_reads",
                  {{10, "RIPSC"}, {12, "RIP015400\x1b"}, {15, "[2"}, {16, ";1"}, {40, "R"}},
                  true,
                  40,
                  "RIPSCRIP015400",
                  "",
                  {2, 1}},
        ProbeCase{"keys_after_report", {{10, "\x1b[24;80Rx\r"}}, true, 10, "", "x\r", {24, 80}},
        ProbeCase{"garbage_first", {{5, "\x1b[Aq\x1b[9;\x1b[12;3R"}}, true, 5, "\x1b[Aq\x1b[9;", "", {12, 3}},
        ProbeCase{"nothing", {}, false, 1000, "", "", {}},
        ProbeCase{"rip_without_report", {{30, "RIPSCRIP015400"}}, false, 1000, "RIPSCRIP015400", "", {}},
        ProbeCase{"late", {{1500, "\x1b[2;1R"}}, false, 1000, "", "", {}},
        ProbeCase{"half_a_report_in_time", {{900, "\x1b[2;"}, {1100, "1R"}}, false, 1000, "\x1b[2;", "", {}},
        // A flood before the report: no more than the kit's hold is kept, the
        // oldest bytes go, and a report cut across the waits is still found.
        ProbeCase{
            "flood_then_cut_report",
            {{10, std::string(5000, 'q') + "\x1b[2"}, {20, std::string(3000, 'w') + "x"}, {30, "\x1b[7"}, {40, ";1R"}},
            true,
            40,
            std::string(1086, 'q') + "\x1b[2" + std::string(3000, 'w') + "x",
            "",
            {7, 1}},
        ProbeCase{"flood_without_report",
                  {{10, std::string(3000, 'q')}, {20, std::string(3000, 'w')}},
                  false,
                  1000,
                  std::string(1096, 'q') + std::string(3000, 'w'),
                  "",
                  {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The start-up's probe: one write, each answer closing the one before it.
constexpr std::string_view kProbeSent = "\x1b[6n\xC3\xA9\x1b[6n\x1b[999C\x1b[6n\r\x1b[>c\x1b[!m\r\x1b[K\x1b[6n";

// One scripted terminal and what the probe must conclude from it. A silent terminal shows the
// defaults: cp437, nothing measured, 0 columns for an unknown width, and erased cells taken as
// painted.
struct FactsCase {
    const char* name;
    std::vector<Arrival> arrivals;
    bool reported;
    // The probe waits for its last report, not its first: one_report_short has two of the four at
    // 20 ms and still lasts until 1000.
    int64_t endsAtMs;
    kit::CallerCharset charset;
    // True only where the reports around the test character could be compared; otherwise cp437 is
    // a fallback and not a finding.
    bool measured;
    int columns;
    bool paints;
    // What is left once the reports and the terminal's identification are cut out. In
    // answers_split_and_keys_typed the keys d, x and y stay around the RIP answer in the order
    // they came.
    std::string answer;
};

class FactsTable : public ::testing::TestWithParam<FactsCase> {};

// The first two reports stand on either side of a two-byte character: from column 1 to 2 means it
// was read as one UTF-8 character, from 1 to 3 as two 8-bit ones. The third is taken after a move
// of 999 columns, which stops at the right edge and so gives the width. The fourth closes the
// probe.
TEST_P(FactsTable, EveryAnswerInItsPlace) {
    const FactsCase& c = GetParam();
    ScriptedTerminal terminal(c.arrivals);
    const kit::TerminalFacts facts = kit::ProbeTerminal(terminal, kRipQuery, 1000, true);
    // The bytes are the same whatever the terminal answers, since everything goes out before the
    // first reply is read.
    EXPECT_EQ(terminal.sent, kProbeSent);
    EXPECT_EQ(facts.reported, c.reported);
    EXPECT_EQ(terminal.Now(), c.endsAtMs);
    EXPECT_EQ(facts.charset, c.charset);
    EXPECT_EQ(facts.measured, c.measured);
    EXPECT_EQ(facts.columns, c.columns);
    EXPECT_EQ(facts.paintsErasedCells, c.paints);
    EXPECT_EQ(facts.answer, c.answer);
}

// The answers as the terminals sent them under Xvfb (mlterm, kitty and
// rxvt-unicode among them, measured right once the query comes last).
INSTANTIATE_TEST_SUITE_P(
    Table, FactsTable,
    ::testing::Values(FactsCase{"xterm",
                                {{20, "\x1b[2;1R\x1b[2;2R\x1b[2;80R\x1b[>41;379;0c\x1b[2;1R"}},
                                true,
                                20,
                                kit::CallerCharset::utf8,
                                true,
                                80,
                                true,
                                ""},
                      FactsCase{"kitty_wide",
                                {{20, "\x1b[2;1R\x1b[2;2R\x1b[2;132R\x1b[>1;4000;26c\x1b[2;1R"}},
                                true,
                                20,
                                kit::CallerCharset::utf8,
                                true,
                                132,
                                true,
                                ""},
                      FactsCase{"gnu_screen",
                                {{20, "\x1b[2;1R\x1b[2;2R\x1b[2;80R\x1b[>83;40900;0c\x1b[2;1R"}},
                                true,
                                20,
                                kit::CallerCharset::utf8,
                                true,
                                80,
                                false,
                                ""},
                      FactsCase{"eight_bit_bbs_terminal",
                                {{20, "\x1b[2;1R\x1b[2;3R\x1b[2;80R\x1b[2;1R"}},
                                true,
                                20,
                                kit::CallerCharset::cp437,
                                true,
                                80,
                                true,
                                ""},
                      FactsCase{"rip_terminal",
                                {{20, "\x1b[2;1R\x1b[2;3R\x1b[2;80RRIPSCRIP015400\x1b[2;1R"}},
                                true,
                                20,
                                kit::CallerCharset::cp437,
                                true,
                                80,
                                true,
                                "RIPSCRIP015400"},
                      FactsCase{
                          "answers_split_and_keys_typed",
                          {{5, "d\x1b[2;1R\x1b[2"}, {9, ";2R\x1b[2;80R"}, {12, "RIPSCRIP01"}, {30, "5400x\x1b[2;1Ry"}},
                          true,
                          30,
                          kit::CallerCharset::utf8,
                          true,
                          80,
                          true,
                          "dRIPSCRIP015400xy"},
                      FactsCase{"silent", {}, false, 1000, kit::CallerCharset::cp437, false, 0, true, ""},
                      FactsCase{"rip_without_reports",
                                {{30, "RIPSCRIP015400"}},
                                false,
                                1000,
                                kit::CallerCharset::cp437,
                                false,
                                0,
                                true,
                                "RIPSCRIP015400"},
                      // A report short: which is missing is not known, nothing is measured.
                      FactsCase{"one_report_short",
                                {{20, "\x1b[2;1R\x1b[2;4R"}},
                                true,
                                1000,
                                kit::CallerCharset::cp437,
                                false,
                                0,
                                true,
                                ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Without the test character there is one request fewer, so the width comes from the second
// report, 100, and the third ends the wait. The character set stays unmeasured.
TEST(ProbeTerminal, WithoutTheMeasureThreeReports) {
    ScriptedTerminal terminal({{20, "\x1b[5;1R\x1b[5;100R\x1b[5;1R"}});
    const kit::TerminalFacts facts = kit::ProbeTerminal(terminal, kRipQuery, 1000, false);
    EXPECT_EQ(terminal.sent, "\x1b[6n\x1b[999C\x1b[6n\r\x1b[>c\x1b[!m\r\x1b[K\x1b[6n");
    EXPECT_EQ(terminal.Now(), 20);
    EXPECT_FALSE(facts.measured);
    EXPECT_EQ(facts.columns, 100);
}

// Searches the whole answer, so a key typed ahead of it, as in "xNO", does not hide it, while a
// lone N keeps the wait going until the O arrives.
bool SaysYesOrNo(std::string_view answer) {
    return answer.find("YES") != std::string_view::npos || answer.find("NO") != std::string_view::npos;
}

// The status bar's answer on either side of the report (SyncTERM sends it
// after), or with no report at all; the wait ends once both are in.
TEST(AskTerminalUntil, AnswerOnEitherSideOfTheReport) {
    struct Case {
        std::vector<Arrival> arrivals;
        // Also the expected value of reported, since the cases that ask for a position are the
        // ones that receive a report.
        bool requestPosition;
        int64_t endsAtMs;
        std::string answer;
    };
    // The fourth case has its report at 10 ms but waits the full 1000, because the condition on
    // the answer is never met. The fifth asks for no position and is done as soon as YES arrives.
    const Case cases[] = {
        {{{10, "YES\x1b[4;1R"}}, true, 10, "YES"},
        {{{10, "\x1b[4;1RYES"}}, true, 10, "YES"},
        {{{10, "\x1b[4;1R"}, {300, "YES"}}, true, 300, "YES"},
        {{{10, "\x1b[4;1R"}}, true, 1000, ""},
        {{{10, "YES"}}, false, 10, "YES"},
        {{{10, "x\x1b[4;1RN"}, {20, "O"}}, true, 20, "xNO"},
    };
    for (const Case& c : cases) {
        ScriptedTerminal terminal(c.arrivals);
        const kit::TerminalReply reply =
            kit::AskTerminalUntil(terminal, "$STATBAR$", 1000, c.requestPosition, SaysYesOrNo);
        EXPECT_EQ(terminal.Now(), c.endsAtMs) << c.answer;
        EXPECT_EQ(reply.answer, c.answer);
        EXPECT_EQ(reply.reported, c.requestPosition);
    }
}

// With a limit after the report, a terminal that reports its cursor but
// does not answer the query (fTelnet's RIP build) is done with 100 ms after
// its report, or the report's own round trip where that is longer; an
// answer with the report (SyncTERM) or soon after it still counts.
TEST(AskTerminalUntil, AfterTheReportOnlyARoundTripMore) {
    struct Case {
        std::vector<Arrival> arrivals;
        int64_t endsAtMs;
        std::string answer;
    };
    // A report at 10 ms allows 100 more, so the wait ends at 110; one at 300 allows another 300,
    // so 600. A report at 900 would allow until 1800, but the overall limit of 1000 still holds.
    const Case cases[] = {
        {{{10, "\x1b[4;1RYES"}}, 10, "YES"},
        {{{10, "\x1b[4;1R"}}, 110, ""},
        {{{10, "\x1b[4;1R"}, {80, "NO"}}, 80, "NO"},
        {{{300, "\x1b[4;1R"}}, 600, ""},
        {{{300, "\x1b[4;1R"}, {500, "YES"}}, 500, "YES"},
        {{{900, "\x1b[4;1R"}}, 1000, ""},
    };
    for (const Case& c : cases) {
        ScriptedTerminal terminal(c.arrivals);
        const kit::TerminalReply reply = kit::AskTerminalUntil(terminal, "$STATBAR$", 1000, true, SaysYesOrNo, 100);
        EXPECT_EQ(terminal.Now(), c.endsAtMs) << c.arrivals.front().atMs;
        EXPECT_EQ(reply.answer, c.answer);
        EXPECT_TRUE(reply.reported);
    }
}

// With no report asked for and a condition that is never true, only the time limit can end the
// wait; the answer that came at 30 ms is returned all the same.
TEST(AskTerminalUntil, WithoutPositionRequestOrAnswerWaitsTheWholeTime) {
    ScriptedTerminal terminal({{30, "RIPSCRIP015400"}});
    const kit::TerminalReply reply =
        kit::AskTerminalUntil(terminal, kRipQuery, 1000, false, [](std::string_view) { return false; });
    EXPECT_EQ(terminal.sent, "\x1b[!");
    EXPECT_FALSE(reply.reported);
    EXPECT_EQ(terminal.Now(), 1000);
    EXPECT_EQ(reply.answer, "RIPSCRIP015400");
}

// A report needs exactly two numbers: one missing, or a third one, makes it some other sequence,
// and the search goes on behind it.
TEST(FindPositionReport, WholeReportsOnly) {
    struct Case {
        std::string_view input;
        bool found;
        // Byte offsets, with end one past the R: "ab" puts begin at 2, and the eight bytes of the
        // report put end at 10.
        std::size_t begin, end;
        int row, column;
    };
    const Case cases[] = {
        {"\x1b[1;1R", true, 0, 6, 1, 1},
        {"ab\x1b[10;80Rcd", true, 2, 10, 10, 80},
        {"\x1b[1;1", false, 0, 0, 0, 0},
        {"\x1b[;1R", false, 0, 0, 0, 0},
        {"\x1b[1R", false, 0, 0, 0, 0},
        {"\x1b[A\x1b[5;7R", true, 3, 9, 5, 7},
        {"\x1b[1;2;3R\x1b[4;5R", true, 8, 14, 4, 5},
        {"", false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const auto match = kit::FindPositionReport(c.input);
        // Fatal on a mismatch, because the checks below look inside the match.
        ASSERT_EQ(match.has_value(), c.found) << c.input.substr(1);
        if (c.found) {
            EXPECT_EQ(match->begin, c.begin);
            EXPECT_EQ(match->end, c.end);
            EXPECT_EQ(match->position.row, c.row);
            EXPECT_EQ(match->position.column, c.column);
        }
    }
}

// The whole word has to match: case does not matter and UTF-8 may have its hyphen, but "utf" and
// "utf88" fall back to automatic, as an unset or empty value does.
TEST(ParseCharsetSetting, WordsInAnyCaseElseAuto) {
    const std::pair<const char*, kit::CharsetSetting> cases[] = {
        {nullptr, kit::CharsetSetting::automatic}, {"", kit::CharsetSetting::automatic},
        {"auto", kit::CharsetSetting::automatic},  {"cp437", kit::CharsetSetting::cp437},
        {"CP437", kit::CharsetSetting::cp437},     {"utf8", kit::CharsetSetting::utf8},
        {"UTF-8", kit::CharsetSetting::utf8},      {"utf", kit::CharsetSetting::automatic},
        {"utf88", kit::CharsetSetting::automatic}, {"latin1", kit::CharsetSetting::automatic},
    };
    for (const auto& [value, setting] : cases) {
        EXPECT_EQ(kit::ParseCharsetSetting(value), setting) << (value ? value : "(unset)");
    }
}

// Bytes from 0x80 up become their Unicode characters, so 0xDA turns into U+250C and 0xFF into a
// no-break space. Control bytes and 0x7F have glyphs in CP437 too, but must pass unchanged or line
// ends and colour sequences would stop working.
TEST(AppendCp437AsUtf8, GlyphsTranslatedControlsAndEscapesNot) {
    std::string out;
    kit::AppendCp437AsUtf8(out, "\x1b[0;1;47m\xDA\xC4\xBF\r\n\a\x07\x1b[33mA\xFB\xFF\x7F");
    EXPECT_EQ(out, "\x1b[0;1;47m\u250C\u2500\u2510\r\n\a\a\x1b[33mA\u221A\u00A0\x7F");
}

// Each string is handed over in a Take of its own on the same CallerInput, so a character or
// report cut between two reads depends on what the object remembers. The reads share one time.
std::string Keys(kit::CallerInput& input, std::vector<std::string> reads, int64_t nowMs = 0) {
    std::deque<uint8_t> keys;
    for (const std::string& read : reads) {
        input.Take(reinterpret_cast<const uint8_t*>(read.data()), read.size(), nowMs, keys);
    }
    return std::string(keys.begin(), keys.end());
}

TEST(CallerInput, Utf8CharactersBecomeCp437KeysAndNothingElseGetsThrough) {
    struct Case {
        const char* name;
        std::vector<std::string> reads;
        std::string keys;
    };
    // C3 A9 is U+00E9, which CP437 has at 0x82, and E2 94 80 is the line character at 0xC4. The
    // overlong forms C1 81 and E0 81 81 would both decode to the letter A and must not produce
    // that key. When a character is broken off, its bytes are dropped but the plain letter that
    // cut it short is kept.
    const Case cases[] = {
        {"ascii", {"x\r\x1b[A"}, "x\r\x1b[A"},
        {"two_bytes", {"\xC3\xA9"}, "\x82"},
        {"split",
         {"a\xC3",
          "\xA9"
          "b"},
         "a\x82"
         "b"},
        {"three_bytes_split", {"\xE2", "\x94", "\x80"}, "\xC4"},
        {"not_in_cp437",
         {"\xE2\x82\xAC"
          "z"},
         "z"},   // the euro sign
        {"four_bytes",
         {"\xF0\x9F\x98\x80"
          "z"},
         "z"},   // an emoji
        {"stray_continuation", {"\xA9z"}, "z"},
        {"cut_by_ascii",
         {"\xC3"
          "q"},
         "q"},
        {"overlong",
         {"\xC1\x81\xE0\x81\x81"
          "k"},
         "k"},
        {"latin1_byte",
         {"\xE9"
          "k"},
         "k"},
    };
    for (const Case& c : cases) {
        // A fresh object for each case, so half a character left by one can't change the next.
        kit::CallerInput input;
        input.SetUtf8(true);
        EXPECT_EQ(Keys(input, c.reads), c.keys) << c.name;
    }
}

// Without SetUtf8 the bytes pass as they are. The position report passes as well, because no late
// one is expected.
TEST(CallerInput, EightBitCallersKeepEveryByte) {
    kit::CallerInput input;
    EXPECT_EQ(Keys(input, {"\xC3\xA9\x82\x1b[2;1R"}), "\xC3\xA9\x82\x1b[2;1R");
}

TEST(CallerInput, ALateReportIsDroppedOnceAndOnlyInTime) {
    kit::CallerInput input;
    // A point on the same clock as the times given to Take, not a duration: a report at 1200 is in
    // time, one at 6000 is not.
    input.ExpectLateReport(5000);
    EXPECT_EQ(Keys(input, {"RIP\x1b[2;1Rx"}, 1200), "RIPx");
    EXPECT_EQ(Keys(input, {"\x1b[2;1R"}, 1300), "\x1b[2;1R");   // only the one asked for

    // A second object, because the first has used up the one report it was to drop.
    kit::CallerInput late;
    late.ExpectLateReport(5000);
    EXPECT_EQ(Keys(late, {"\x1b[2;1R"}, 6000), "\x1b[2;1R");
}

}   // namespace

// ---------------------------------------------------------------------------
// What follows the RIP query on terminals that do not speak RIP. "ESC [ !"
// is a CSI with an intermediate byte and no final one yet: a terminal of
// the DEC parser's school (xterm, libvterm) takes the next byte in 0x40-0x7E
// as its final, so "ESC [ ! p" is a soft reset (DECSTR) and "ESC [ ! N"
// eats the N. An ESC cancels a sequence in progress, so the position
// request sent right behind the query ends it safely.

namespace xtermlike {

// The DEC ANSI parser's states as far as CSI goes, as xterm follows them.
struct Parser {
    // State and collected bytes last between calls to Feed, so a sequence may be split over
    // several. csiIgnore holds a malformed sequence until its final byte.
    enum class State { ground, escape, csiEntry, csiParam, csiIntermediate, csiIgnore } state = State::ground;
    // Printable ASCII that reached the screen, with a line feed shown as a bar.
    std::string printed;
    std::vector<std::string> dispatched;   // intermediates and parameters + final
    std::string collected;

    void Feed(std::string_view bytes) {
        for (char ch : bytes) {
            const auto c = static_cast<unsigned char>(ch);
            // Handled before the state is looked at: the unfinished sequence is forgotten without
            // being dispatched. The position request behind the query relies on this.
            if (c == 0x1B) {   // from any state
                state = State::escape;
                collected.clear();
                continue;
            }
            // CAN and SUB abandon a sequence without starting a new one.
            if (c == 0x18 || c == 0x1A) {
                state = State::ground;
                continue;
            }
            const bool collecting =
                state == State::csiEntry || state == State::csiParam || state == State::csiIntermediate;
            // Tested ahead of the switch for the three collecting states together. For "ESC [ 6 n"
            // the 6 has been collected, so "6n" is recorded. A sequence in csiIgnore does not come
            // through here and leaves no record.
            if (collecting && c >= 0x40 && c <= 0x7E) {   // the final byte
                dispatched.push_back(collected + ch);
                state = State::ground;
                continue;
            }
            const bool parameter = c >= 0x30 && c <= 0x3F, intermediate = c >= 0x20 && c <= 0x2F;
            switch (state) {
                case State::ground:
                    if (c >= 0x20 && c < 0x7F) printed.push_back(ch);
                    if (c == '\n') printed.push_back('|');
                    break;
                case State::escape:
                    // A byte other than [ is taken as the end of a short escape sequence and
                    // swallowed.
                    state = c == '[' ? State::csiEntry : State::ground;
                    break;
                case State::csiEntry:
                case State::csiParam:
                    if (parameter || intermediate) {
                        collected.push_back(ch);
                        // The ! of the query is an intermediate byte, so from here the parser
                        // waits for a final one, and the next letter of the text would serve.
                        state = parameter ? State::csiParam : State::csiIntermediate;
                    }
                    break;
                case State::csiIntermediate:
                    if (intermediate) {
                        collected.push_back(ch);
                    } else if (parameter) {
                        // A parameter may not follow an intermediate byte, so the sequence is
                        // malformed and has no effect.
                        state = State::csiIgnore;
                    }
                    break;
                case State::csiIgnore:
                    if (c >= 0x40 && c <= 0x7E) state = State::ground;
                    break;
            }
        }
    }
};

}   // namespace xtermlike

TEST(RipQueryOnAnsiTerminals, XtermLikeParserEndsTheQueryAtTheNextEscape) {
    struct Case {
        std::string bytes;
        std::string printed;
        std::vector<std::string> dispatched;
    };
    // In the second case N is a valid final byte, so "!N" is dispatched and the text loses its
    // first letter. In the third the ESC of the request discards the !, only "6n" is dispatched
    // and the N is printed.
    const Case cases[] = {
        {"\x1b[!p", "", {"!p"}},                     // the hazard: a soft reset
        {"\x1b[!No packets", "o packets", {"!N"}},   // the hazard: a lost letter
        {"\x1b[!\x1b[6nNo packets", "No packets", {"6n"}},
        {"\x1b[!\x1b[6np", "p", {"6n"}},
    };
    for (const Case& c : cases) {
        xtermlike::Parser parser;
        parser.Feed(c.bytes);
        EXPECT_EQ(parser.printed, c.printed) << c.bytes.substr(1);
        EXPECT_EQ(parser.dispatched, c.dispatched) << c.bytes.substr(1);
    }
}

// Runs the same text with and without the position request. The line end ahead of the query puts
// the text on row 2, and the reply of column 1 shows that the query itself printed nothing.
TEST(RipQueryOnAnsiTerminals, LibvtermKeepsTheNextLetterAndReportsInOrder) {
    for (bool withRequest : {false, true}) {
        harness::TerminalScreen screen(harness::Decoding::utf8);
        screen.Feed("RIP detection and setup delay...\r\n\x1b[!");
        if (withRequest) screen.Feed("\x1b[6n");
        screen.Feed("No packets");
        if (withRequest) {
            EXPECT_EQ(screen.Text(2), "No packets");
            EXPECT_EQ(screen.TakeReplies(), "\x1b[2;1R");
        } else {
            EXPECT_EQ(screen.Text(2), "o packets");   // what callers saw before
        }
    }
}

// Checks on an emulator what ProbeTerminal's choice of character set rests on: the test character
// moves the cursor from column 1 to 2 when decoded as UTF-8, and to 3 when its two bytes count as
// two characters.
TEST(RipQueryOnAnsiTerminals, LibvtermMovesOneColumnForTheTestCharacterInUtf8) {
    harness::TerminalScreen screen(harness::Decoding::utf8);
    screen.Feed("\x1b[2;1H\x1b[6n");
    screen.Feed(kit::kCharsetTestCharacter);
    screen.Feed("\x1b[6n");
    EXPECT_EQ(screen.TakeReplies(), "\x1b[2;1R\x1b[2;2R");
    harness::TerminalScreen eightBit(harness::Decoding::cp437);
    eightBit.Feed("\x1b[2;1H\x1b[6n");
    eightBit.Feed(kit::kCharsetTestCharacter);
    eightBit.Feed("\x1b[6n");
    EXPECT_EQ(eightBit.TakeReplies(), "\x1b[2;1R\x1b[2;3R");
}

// pyte (python3-pyte), a terminal of the other school: it takes "!" as the
// final byte at once. The same bytes must read right there too.
TEST(RipQueryOnAnsiTerminals, PyteKeepsTheNextLetterAndMeasuresUtf8) {
    // The system's interpreter comes first because a distribution package installs its module
    // there; another python3 on the path might not find it.
    const char* python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    const std::string check = std::string(python) + " -c 'import pyte' 2>/dev/null";
    // A missing module skips the test, so machines without pyte can still pass the suite.
    if (std::system(check.c_str()) != 0) {
        GTEST_SKIP() << "python3-pyte is not installed (tools/install-deps.sh installs it)";
    }
    harness::TempDir dir;
    const std::string script = dir.File("pyte_screen.py");
    // The script prints row 2, which pyte counts as 1, and then the terminal's replies, with the
    // escape byte spelled as ESC so that it can be compared as plain text.
    ASSERT_TRUE(harness::WriteFile(script,
                                   "import sys, pyte\n"
                                   "screen = pyte.Screen(80, 25)\n"
                                   "replies = []\n"
                                   "screen.write_process_input = replies.append\n"
                                   "pyte.ByteStream(screen).feed(open(sys.argv[1], 'rb').read())\n"
                                   "print(screen.display[1].rstrip())\n"
                                   "print(''.join(replies).replace('\\x1b', 'ESC'))\n"));
    const std::string input = dir.File("bytes");
    // Built as the door sends it: the query, a request on either side of the test character, then
    // a return to the start of the row and an erase, so that the character is gone before the text
    // is written.
    ASSERT_TRUE(harness::WriteFile(input, std::string("RIP detection and setup delay...\r\n\x1b[!\x1b[6n") +
                                              std::string(kit::kCharsetTestCharacter) +
                                              "\x1b[6n\x1b[2;1H\x1b[KNo packets"));
    const std::string command = std::string(python) + " " + script + " " + input;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[256];
    // Reads until the script closes its output. The buffer has no terminating zero, so the count
    // from fread sets how much is appended.
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    // Called after all output is read, so the script can't be stopped by a closed pipe; a Python
    // error shows up as a nonzero status.
    EXPECT_EQ(pclose(pipe), 0);
    // The two replies, columns 1 and 2, show that pyte took the test character as one UTF-8
    // character, and the text kept its N.
    EXPECT_EQ(out, "No packets\nESC[2;1RESC[2;2R\n");
}
