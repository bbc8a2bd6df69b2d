#include "door/kit/terminal_probe.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

#include "common/no_case.h"
#include "door/kit/caller_output.h"
#include "door/kit/door_kit.h"
#include "door/kit/kit_keys.h"
#include "door/kit/kit_output.h"
#include "door/kit/kit_session.h"

namespace kit {

namespace {

// A report this late would still be dropped; after that the caller's keys
// are theirs again.
constexpr int64_t kLateReportMs = 30'000;

bool SameWord(const char* value, std::string_view word) { return nocase::Equals(value, word); }

// Digits from pos; the value (held small), or -1 when there are none.
int ReadNumber(std::string_view text, std::size_t& pos) {
    const std::size_t start = pos;
    int value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        value = std::min(value * 10 + (text[pos] - '0'), 9999);
        ++pos;
    }
    return pos == start ? -1 : value;
}

// Takes what comes in one wait into input, which keeps no more than the
// kit holds of unread caller bytes: as in the key reader, the oldest go.
// Returns how many bytes went from the front.
std::size_t WaitForMore(ProbeLine& line, int64_t deadline, std::string& input) {
    line.Wait(deadline, input);
    if (input.size() <= kMaxUnreadKeys) {
        return 0;
    }
    const std::size_t dropped = input.size() - kMaxUnreadKeys;
    input.erase(0, dropped);
    return dropped;
}

}   // namespace

CharsetSetting ParseCharsetSetting(const char* value) {
    if (value == nullptr) {
        return CharsetSetting::automatic;
    }
    if (SameWord(value, "cp437")) {
        return CharsetSetting::cp437;
    }
    if (SameWord(value, "utf8") || SameWord(value, "utf-8")) {
        return CharsetSetting::utf8;
    }
    return CharsetSetting::automatic;
}

std::optional<ReportMatch> FindPositionReport(std::string_view input, std::size_t from) {
    for (std::size_t begin = input.find("\x1b[", from); begin != std::string_view::npos;
         begin = input.find("\x1b[", begin + 1)) {
        std::size_t pos = begin + 2;
        const int row = ReadNumber(input, pos);
        if (row < 0 || pos >= input.size() || input[pos] != ';') {
            continue;
        }
        ++pos;
        const int column = ReadNumber(input, pos);
        if (column < 0 || pos >= input.size() || input[pos] != 'R') {
            continue;
        }
        return ReportMatch{begin, pos + 1, PositionReport{row, column}};
    }
    return std::nullopt;
}

CallerCharset CharsetFromMove(PositionReport before, PositionReport after) {
    return after.row == before.row && after.column == before.column + 1 ? CallerCharset::utf8 : CallerCharset::cp437;
}

namespace {

// Secondary device attributes: ESC [ > 83 ; version ; 0 c is GNU screen,
// which (without its defbce setting) leaves erased cells in the default
// colours.
constexpr std::string_view kIdentityRequest = "\x1b[>c";
constexpr int kGnuScreenIdentity = 83;
// Pushed to the right margin, the cursor's column is the width.
constexpr std::string_view kToRightEdge = "\x1b[999C";
// A final byte for "ESC [ !" to an ECMA-48 parser: "CSI ! m" means nothing
// there (and read without its "!", a colour reset, harmless before the
// first screen). A terminal that took the query whole prints it, and the
// erase behind it takes it away.
constexpr std::string_view kQueryEnd = "m";
constexpr std::string_view kEraseRow = "\r\x1b[K";

// What the terminal said of itself in input, and the rest in order.
struct TerminalWords {
    std::vector<PositionReport> reports;
    int identity = -1;   // the first number of a secondary DA answer
    std::string rest;
};

// ESC [ then private marker, digits and semicolons, then c: a device
// attributes answer; its length from begin, or 0.
std::size_t AttributesAnswerLength(std::string_view input, std::size_t begin, int& first) {
    std::size_t pos = begin + 2;
    if (pos >= input.size() || (input[pos] != '>' && input[pos] != '?' && input[pos] != '=')) {
        return 0;
    }
    const bool secondary = input[pos] == '>';
    ++pos;
    const std::size_t numbers = pos;
    while (pos < input.size() && ((input[pos] >= '0' && input[pos] <= '9') || input[pos] == ';')) {
        ++pos;
    }
    if (pos >= input.size() || input[pos] != 'c') {
        return 0;
    }
    if (secondary) {
        std::size_t at = numbers;
        first = ReadNumber(input, at);
    }
    return pos + 1 - begin;
}

TerminalWords SortOut(std::string_view input) {
    TerminalWords words;
    std::size_t pos = 0;
    while (pos < input.size()) {
        const std::size_t escape = input.find("\x1b[", pos);
        if (escape == std::string_view::npos) {
            words.rest.append(input.substr(pos));
            break;
        }
        words.rest.append(input.substr(pos, escape - pos));
        if (const auto match = FindPositionReport(input.substr(0, input.size()), escape);
            match && match->begin == escape) {
            words.reports.push_back(match->position);
            pos = match->end;
            continue;
        }
        int identity = -1;
        if (const std::size_t length = AttributesAnswerLength(input, escape, identity); length != 0) {
            if (identity >= 0 && words.identity < 0) {
                words.identity = identity;
            }
            pos = escape + length;
            continue;
        }
        words.rest.append(input.substr(escape, 2));
        pos = escape + 2;
    }
    return words;
}

// The probe's one wait: what the terminal said of itself, sorted out again
// after every read, until done holds for it or the clock reaches deadline.
// done is handed the deadline and may bring it closer.
template <typename Done>
TerminalWords WaitForWords(ProbeLine& line, int64_t deadline, Done&& done) {
    std::string input;
    for (;;) {
        TerminalWords words = SortOut(input);
        if (done(words, deadline) || line.Now() >= deadline) {
            return words;
        }
        WaitForMore(line, deadline, input);
    }
}

}   // namespace

TerminalFacts ProbeTerminal(ProbeLine& line, std::string_view query, int32_t waitMs, bool measureCharset) {
    std::string out(kPositionRequest);
    if (measureCharset) {
        out += kCharsetTestCharacter;
        out += kPositionRequest;
    }
    out += kToRightEdge;
    out += kPositionRequest;
    out += "\r";
    out += kIdentityRequest;
    out += query;
    out += kQueryEnd;
    out += kEraseRow;
    out += kPositionRequest;
    const std::size_t expected = measureCharset ? 4 : 3;
    line.Send(out);

    const int64_t deadline = line.Now() + std::max<int32_t>(waitMs, 0);
    TerminalWords words = WaitForWords(line, deadline, [expected](const TerminalWords& sorted, int64_t&) {
        return sorted.reports.size() >= expected;
    });
    TerminalFacts facts;
    facts.answer = std::move(words.rest);
    facts.paintsErasedCells = words.identity != kGnuScreenIdentity;
    if (words.reports.empty()) {
        return facts;
    }
    facts.reported = true;
    facts.position = words.reports.front();
    if (words.reports.size() < expected) {
        return facts;   // which one is missing is not known: nothing measured
    }
    std::size_t next = 1;
    if (measureCharset) {
        facts.measured = true;
        facts.charset = CharsetFromMove(facts.position, words.reports[next++]);
    }
    facts.columns = words.reports[next].column;
    return facts;
}

TerminalReply AskTerminalUntil(ProbeLine& line, std::string_view query, int32_t waitMs, bool requestPosition,
                               bool (*answered)(std::string_view), int32_t afterReportMs) {
    TerminalReply reply;
    std::string out(query);
    if (requestPosition) {
        out += kPositionRequest;
    }
    line.Send(out);
    const int64_t start = line.Now();
    bool reportSeen = false;
    const auto done = [&](const TerminalWords& sorted, int64_t& deadline) {
        const bool reported = !sorted.reports.empty();
        if ((reported || !requestPosition) && answered(sorted.rest)) {
            return true;
        }
        if (reported && !reportSeen && afterReportMs >= 0) {
            // An answer sent with the report comes with it, or one round
            // trip later at worst.
            reportSeen = true;
            const int64_t now = line.Now();
            deadline = std::min(deadline, now + std::max<int64_t>(afterReportMs, now - start));
        }
        return false;
    };
    TerminalWords words = WaitForWords(line, start + std::max<int32_t>(waitMs, 0), done);
    reply.reported = !words.reports.empty();
    if (reply.reported) {
        reply.position = words.reports.front();
    }
    reply.answer = std::move(words.rest);
    return reply;
}

// ---------------------------------------------------------------------------

namespace {

// The kit's caller link as the probe sees it: bytes go straight out (the
// caller's model follows them), and what the caller sends is taken from
// the key queue as the kit's reader fills it.
class KitProbeLine : public ProbeLine {
public:
    void Send(std::string_view bytes) override {
        SendToCaller(bytes);
        FlushCallerOutput();
    }
    void Wait(int64_t deadlineMs, std::string& input) override {
        Session& s = TheSession();
        // The probe's waits are not the door's: the watchdogs' warnings
        // still wait for the first screen.
        for (;;) {
            const int64_t left = deadlineMs - NowMs();
            WaitForCaller(static_cast<int32_t>(std::clamp<int64_t>(left, 0, 60'000)));
            if (!s.keys.empty() || NowMs() >= deadlineMs) {
                break;
            }
        }
        input.append(s.keys.begin(), s.keys.end());
        s.keys.clear();
    }
    int64_t Now() override { return NowMs(); }
};

void PutBackKeys(std::string_view bytes) {
    std::deque<uint8_t>& keys = TheSession().keys;
    keys.insert(keys.begin(), bytes.begin(), bytes.end());
}

}   // namespace

void DoorPutBackKeys(std::string_view bytes) { PutBackKeys(bytes); }

TerminalFacts DoorProbeTerminal(std::string_view query, int32_t waitMs) {
    Session& s = TheSession();
    if (LocalScreen* local = s.KeptScreen()) local->WriteLiteral(query);
    const bool measure = ParseCharsetSetting(std::getenv("KSTREAD_CHARSET")) == CharsetSetting::automatic;
    KitProbeLine line;
    TerminalFacts facts = ProbeTerminal(line, query, waitMs, measure);
    if (!facts.reported) {
        // Reports on their way are dropped when they come.
        s.input.ExpectLateReport(NowMs() + kLateReportMs, measure ? 4 : 3);
    }
    s.callerColumns = facts.columns;
    s.measuresWidth = facts.columns > 0;
    s.paintsErasedCells = facts.paintsErasedCells;
    return facts;
}

TerminalReply DoorAskTerminalUntil(std::string_view query, int32_t waitMs, bool requestPosition,
                                   bool (*answered)(std::string_view), int32_t afterReportMs) {
    Session& s = TheSession();
    if (LocalScreen* local = s.KeptScreen()) local->WriteLiteral(query);
    KitProbeLine line;
    TerminalReply reply = AskTerminalUntil(line, query, waitMs, requestPosition, answered, afterReportMs);
    if (requestPosition && !reply.reported) {
        s.input.ExpectLateReport(NowMs() + kLateReportMs);
    }
    return reply;
}

namespace {

constexpr std::string_view kRipDelay = "RIP detection and setup delay...\r\n";
constexpr std::string_view kRipQuery = "\x1b[!";
constexpr std::string_view kRipAnswer = "RIPSCRIP";
constexpr std::size_t kRipVersionDigits = 6;
// The probe's queries each start a line of their own.
constexpr std::string_view kRipLineCursorOff =
    "\r\n!|1\x1b"
    "0000$COFF$\r\n";
constexpr std::string_view kRipStatusBarQuery =
    "\r\n!|1\x1b"
    "0000$STATBAR$\r\n";
constexpr std::string_view kRipStatusBarOff =
    "\r\n!|1\x1b"
    "0000$SBAROFF$\r\n";
// The status bar's answers; a yes cut after two letters still counts.
constexpr std::string_view kStatusBarYes = "YES";
constexpr std::string_view kStatusBarYesCut = "YE";
constexpr std::string_view kStatusBarNo = "NO";
// The probe's wait for the RIP answer, and the status bar's.
constexpr int32_t kRipAnswerWaitMs = 1000;
// SyncTERM sends its status bar answer in the same write as the position
// report that follows the query: once the report is in, a terminal that
// has not answered is given this long (or the report's own round trip, if
// longer) and is then taken as one without a status bar. Without it a RIP
// terminal that reports its cursor but ignores the query (fTelnet's RIP
// build) waited the whole second.
constexpr int32_t kStatusBarAfterReportMs = 100;

// Takes the terminal's word out of what came (the word, and up to count
// digits after it); false when it is not there. What stays is the caller's.
bool TakeWord(std::string& answer, std::string_view word, std::size_t digits) {
    const std::size_t at = answer.find(word);
    if (at == std::string::npos) return false;
    std::size_t end = at + word.size();
    while (end < answer.size() && end - at - word.size() < digits && answer[end] >= '0' && answer[end] <= '9') {
        ++end;
    }
    answer.erase(at, end - at);
    return true;
}

// A status bar answer is whole once it says yes or no.
bool StatusBarAnswered(std::string_view answer) {
    return answer.find(kStatusBarYes) != std::string_view::npos || answer.find(kStatusBarNo) != std::string_view::npos;
}

}   // namespace

RipFacts RipProbe() {
    DoorDisplay(kRipDelay);
    RipFacts rip;
    // The query goes last of the probe's questions, each answer closing the
    // one before it, so typed keys and the answer are told apart.
    rip.terminal = DoorProbeTerminal(kRipQuery, kRipAnswerWaitMs);
    std::string keys = rip.terminal.answer;
    if (!TakeWord(keys, kRipAnswer, kRipVersionDigits)) {
        PutBackKeys(keys);
        return rip;
    }

    rip.rip = true;
    PutBackKeys(keys);
    DoorDisplay(kRipLineCursorOff);
    // The answer may come on either side of the position report (SyncTERM
    // sends it after); within the wait either counts, and it leaves no key.
    const TerminalReply bar = DoorAskTerminalUntil(kRipStatusBarQuery, kRipAnswerWaitMs, rip.terminal.reported,
                                                   StatusBarAnswered, kStatusBarAfterReportMs);
    std::string barKeys = bar.answer;
    if (TakeWord(barKeys, kStatusBarYes, 0) || TakeWord(barKeys, kStatusBarYesCut, 0)) {
        rip.statusBar = true;
        PutBackKeys(barKeys);
        DoorDisplay(kRipStatusBarOff);
    } else {
        TakeWord(barKeys, kStatusBarNo, 0);
        PutBackKeys(barKeys);
    }
    return rip;
}

namespace {

// A terminal that answered the start-up's measure answers in one round trip;
// this only bounds the wait for one that stopped.
constexpr int32_t kWidthMeasureWaitMs = 500;

bool NothingMore(std::string_view) { return true; }

}   // namespace

void MeasureCallerWidth() {
    Session& s = TheSession();
    if (!s.measuresWidth || !s.link || s.carrierLost || s.exiting || doorControl.callerHasRip ||
        s.link->ReportedColumns() > 0) {
        return;
    }
    // To the right margin, where the report tells the width, then back.
    const LocalScreen& model = s.caller.Screen();
    const int row = model.CursorRow();
    const int column = model.CursorColumn();
    KitProbeLine line;
    const TerminalReply reply = AskTerminalUntil(line, kToRightEdge, kWidthMeasureWaitMs, true, NothingMore);
    SendToCaller(CursorTo(row, column));
    PutBackKeys(reply.answer);
    if (reply.reported) {
        s.callerColumns = reply.position.column;
    } else {
        s.input.ExpectLateReport(NowMs() + kLateReportMs);
    }
}

CallerCharset DoorSettleCharset(const TerminalFacts& facts, bool rip) {
    Session& s = TheSession();
    CallerCharset charset = CallerCharset::cp437;
    if (!rip && s.link) {
        switch (ParseCharsetSetting(std::getenv("KSTREAD_CHARSET"))) {
            case CharsetSetting::cp437:
                break;
            case CharsetSetting::utf8:
                charset = CallerCharset::utf8;
                break;
            case CharsetSetting::automatic:
                charset = facts.charset;
                break;
        }
    }
    const bool utf8 = charset == CallerCharset::utf8;
    s.caller.SetUtf8(utf8);
    s.input.SetUtf8(utf8);
    return charset;
}

}   // namespace kit

void DoorMeasureCallerWidth() { kit::MeasureCallerWidth(); }
