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
    bool reported = false;     // the position report came within the wait
    PositionReport position;
    std::string answer;        // what came before the report; all of it without one
    std::string after;         // what came after the report: the caller's keys
};

// Sends query, then (when requestPosition) the position request, and waits
// up to waitMs: until the report when one was asked for, the whole time
// otherwise.
TerminalReply AskTerminal(ProbeLine& line, std::string_view query, int32_t waitMs, bool requestPosition);

struct CharsetMeasure {
    CallerCharset charset = CallerCharset::cp437;
    bool reported = false;
    std::string keys;          // anything else the caller sent meanwhile
};

// One column: UTF-8; two (or anything else): an 8-bit terminal.
CallerCharset CharsetFromMove(PositionReport before, PositionReport after);

// Writes the test character where the terminal said its cursor is (start),
// asks for the position again and waits up to waitMs for the report; then
// puts the cursor back at start and erases what the character left.
CharsetMeasure MeasureCharset(ProbeLine& line, PositionReport start, int32_t waitMs);

// ---------------------------------------------------------------------------
// The same on the kit's line, for the start-up.

// The query goes to the caller and the local screen as DoorDisplay sends
// it; the position request to the caller alone. With a report, the answer
// is taken out of the keys and returned, the report is dropped and what
// came after it stays as keys. Without one, everything that came stays as
// keys for DoorGetKey, and a report still on its way is dropped when it
// comes.
TerminalReply DoorAskTerminal(std::string_view query, int32_t waitMs, bool requestPosition);
// Drops the next key when it is this one (and nothing when no key waits).
bool DoorDropKeyIf(uint8_t key);
// Settles the caller's character set after the RIP probe: KSTREAD_CHARSET,
// then (auto) the measure, for a terminal that reported its position and is
// not RIP. A UTF-8 caller gets the door's CP437 text as UTF-8 from here on,
// and its typed characters back in CP437.
CallerCharset DoorSettleCharset(const TerminalReply& first, bool rip);

}  // namespace kit
