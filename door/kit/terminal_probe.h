// The caller's terminal, measured at start-up: a query sent together with a
// cursor position request (terminals answer in order, so the position
// report closes whatever answer the query had), and the character set the
// terminal decodes, read from how far a two-byte UTF-8 character moves the
// cursor. The logic runs against a ProbeLine, so a scripted terminal can
// stand in for the caller; the kit's own line is behind the Door... calls
// at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kit {

inline constexpr std::string_view kPositionRequest = "\x1b[6n";
// U+00E9 in UTF-8. Both bytes are printable in CP437 and in Latin-1 (no C1
// control an 8-bit terminal could act on), so an 8-bit terminal shows two
// glyphs and a UTF-8 one shows one.
inline constexpr std::string_view kCharsetTestCharacter = "\xC3\xA9";

enum class CallerCharset { cp437, utf8 };
enum class CharsetSetting { automatic, cp437, utf8 };

// KSTREAD_CHARSET: "cp437", "utf8" (or "utf-8"), "auto", in any case;
// anything else, and nothing, is auto.
CharsetSetting ParseCharsetSetting(const char* value);

struct PositionReport {
    int row = 0;
    int column = 0;
};

// Where the first whole report (ESC [ row ; column R) stands in input.
struct ReportMatch {
    std::size_t begin = 0;
    std::size_t end = 0;   // one past the R
    PositionReport position;
};
// The first whole report beginning at or after from.
std::optional<ReportMatch> FindPositionReport(std::string_view input, std::size_t from = 0);

// What the probe needs of the caller's line.
class ProbeLine {
public:
    virtual ~ProbeLine() = default;
    // To the caller at once.
    virtual void Send(std::string_view bytes) = 0;
    // Waits until the caller sends something or the clock reaches
    // deadlineMs, and appends what came (maybe nothing) to input.
    virtual void Wait(int64_t deadlineMs, std::string& input) = 0;
    virtual int64_t Now() = 0;
};

struct TerminalReply {
    bool reported = false;   // the position report came within the wait
    PositionReport position;
    std::string answer;   // everything but the report
};

// One column: UTF-8; two (or anything else): an 8-bit terminal.
CallerCharset CharsetFromMove(PositionReport before, PositionReport after);

// What the start-up learns of the caller's terminal in one wait.
struct TerminalFacts {
    bool reported = false;     // the terminal reports its cursor position
    PositionReport position;   // where the cursor stood before the probe
    bool measured = false;     // the test character's move came back
    CallerCharset charset = CallerCharset::cp437;
    int columns = 0;                 // the measured width; 0 when not known
    bool paintsErasedCells = true;   // false for GNU screen (no erase in colour)
    // Everything else that came within the wait, in order, reports and the
    // device attributes taken out: the query's answer among typed keys.
    std::string answer;
};

// The start-up's probe, in one write, so that each answer closes the one
// before it: where the cursor is, the test character and where it went
// (when measureCharset), the width (the cursor pushed to the right edge),
// the terminal's identity (secondary device attributes), then the query
// with a byte that ends it for ECMA-48 parsers (to which "ESC [ !" is an
// unfinished sequence that would eat the next one), the row erased, and a
// last position request: a terminal that answers those answers the query
// before it. Waits up to waitMs, ending early once every report is in; a
// terminal that answers nothing costs the whole wait and no more.
TerminalFacts ProbeTerminal(ProbeLine& line, std::string_view query, int32_t waitMs, bool measureCharset);

// Sends query (and, when requestPosition, a position request) and waits up
// to waitMs until the report (when asked for) has come and answered() holds
// for what came besides it, on either side of it. answer holds all of that.
// Once the report is in, the answer is waited for afterReportMs more, or as
// long as the report took if that is longer (a terminal that answers sends
// it with the report); afterReportMs < 0 waits the whole waitMs.
TerminalReply AskTerminalUntil(ProbeLine& line, std::string_view query, int32_t waitMs, bool requestPosition,
                               bool (*answered)(std::string_view), int32_t afterReportMs = -1);

// ---------------------------------------------------------------------------
// The same on the kit's line, for the start-up.

// ProbeTerminal on the caller's line; the query shows on the local screen as
// DoorDisplay would show it. The facts are kept for the kit (the width, the
// erase in colour); nothing goes back to the keys (see DoorPutBackKeys).
// KSTREAD_CHARSET other than auto leaves the test character out.
TerminalFacts DoorProbeTerminal(std::string_view query, int32_t waitMs);
// AskTerminalUntil on the caller's line; nothing goes back to the keys.
TerminalReply DoorAskTerminalUntil(std::string_view query, int32_t waitMs, bool requestPosition,
                                   bool (*answered)(std::string_view), int32_t afterReportMs = -1);
// DoorMeasureCallerWidth (door_kit.h).
void MeasureCallerWidth();
// Puts bytes back in front of the caller's keys (what an answer held besides
// the terminal's own words).
void DoorPutBackKeys(std::string_view bytes);

// What the RIP probe learnt of the caller's terminal.
struct RipFacts {
    // The start-up's probe, which asked the RIP query (the cursor's place
    // when the terminal reported one, the charset's measure).
    TerminalFacts terminal;
    bool rip = false;         // it answered RIPSCRIP
    bool statusBar = false;   // ...and showed a status bar, now turned off
};

// The start-up's probe with the RIP query, after a line that says so; for a
// RIP terminal, its cursor turned off and whether it shows a status bar
// (turned off when it does). Keys typed meanwhile stay the caller's.
RipFacts RipProbe();

// Settles the caller's character set after the RIP probe: KSTREAD_CHARSET,
// then (auto) the probe's measure, for a terminal that is not RIP. A UTF-8
// caller gets the door's CP437 text as UTF-8 from here on, and its typed
// characters back in CP437.
CallerCharset DoorSettleCharset(const TerminalFacts& facts, bool rip);

}   // namespace kit
