#include "door/kit/terminal_probe.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "common/no_case.h"
#include "door/kit/caller_output.h"
#include "door/kit/door_kit.h"
#include "door/kit/kit_keys.h"
#include "door/kit/kit_output.h"
#include "door/kit/kit_session.h"

namespace kit {

namespace {

constexpr std::string_view kEraseToEnd = "\x1b[K";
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

// Waits up to the deadline for a report in what comes; input keeps the
// newest bytes. Each pass looks only where a report can newly be whole:
// from the last escape before the new bytes (a report cut by the wait
// holds no other escape), else from the new bytes.
std::optional<ReportMatch> AwaitReport(ProbeLine& line, int64_t deadline, std::string& input) {
    std::size_t from = 0;
    for (;;) {
        if (auto match = FindPositionReport(input, from)) {
            return match;
        }
        if (line.Now() >= deadline) {
            return std::nullopt;
        }
        const std::size_t lastEscape = input.rfind('\x1b');
        from = lastEscape == std::string::npos ? input.size() : lastEscape;
        const std::size_t dropped = WaitForMore(line, deadline, input);
        from = from > dropped ? from - dropped : 0;
    }
}

}  // namespace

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

TerminalReply AskTerminal(ProbeLine& line, std::string_view query, int32_t waitMs, bool requestPosition) {
    TerminalReply reply;
    std::string out(query);
    if (requestPosition) {
        out += kPositionRequest;
    }
    line.Send(out);
    const int64_t deadline = line.Now() + std::max<int32_t>(waitMs, 0);
    std::string input;
    if (!requestPosition) {
        while (line.Now() < deadline) {
            WaitForMore(line, deadline, input);
        }
        reply.answer = std::move(input);
        return reply;
    }
    if (const auto match = AwaitReport(line, deadline, input)) {
        reply.reported = true;
        reply.position = match->position;
        reply.answer = input.substr(0, match->begin);
        reply.after = input.substr(match->end);
    } else {
        reply.answer = std::move(input);
    }
    return reply;
}

CallerCharset CharsetFromMove(PositionReport before, PositionReport after) {
    return after.row == before.row && after.column == before.column + 1 ? CallerCharset::utf8
                                                                          : CallerCharset::cp437;
}

CharsetMeasure MeasureCharset(ProbeLine& line, PositionReport start, int32_t waitMs) {
    CharsetMeasure measure;
    line.Send(std::string(kCharsetTestCharacter) + std::string(kPositionRequest));
    const int64_t deadline = line.Now() + std::max<int32_t>(waitMs, 0);
    std::string input;
    if (const auto match = AwaitReport(line, deadline, input)) {
        measure.reported = true;
        measure.charset = CharsetFromMove(start, match->position);
        measure.keys = input.substr(0, match->begin) + input.substr(match->end);
    } else {
        measure.keys = std::move(input);
    }
    line.Send(CursorTo(start.row, start.column) + std::string(kEraseToEnd));
    return measure;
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

}  // namespace

TerminalReply DoorAskTerminal(std::string_view query, int32_t waitMs, bool requestPosition) {
    Session& s = TheSession();
    // The local screen shows the query as DoorDisplay would; the position
    // request is between the kit and the caller's terminal.
    s.screen.WriteLiteral(query);
    KitProbeLine line;
    TerminalReply reply = AskTerminal(line, query, waitMs, requestPosition);
    if (reply.reported) {
        PutBackKeys(reply.after);
    } else {
        PutBackKeys(reply.answer);
        if (requestPosition) {
            s.input.ExpectLateReport(NowMs() + kLateReportMs);
        }
    }
    return reply;
}

bool DoorDropKeyIf(uint8_t key) {
    std::deque<uint8_t>& keys = TheSession().keys;
    DoorWaitForKey(0);
    if (!keys.empty() && keys.front() == key) {
        keys.pop_front();
        return true;
    }
    return false;
}

CallerCharset DoorSettleCharset(const TerminalReply& first, bool rip) {
    Session& s = TheSession();
    CallerCharset charset = CallerCharset::cp437;
    if (!rip && s.link) {
        switch (ParseCharsetSetting(std::getenv("KSTREAD_CHARSET"))) {
        case CharsetSetting::cp437: break;
        case CharsetSetting::utf8: charset = CallerCharset::utf8; break;
        case CharsetSetting::automatic:
            if (first.reported) {
                KitProbeLine line;
                const CharsetMeasure measure = MeasureCharset(line, first.position, 1000);
                PutBackKeys(measure.keys);
                if (!measure.reported) {
                    s.input.ExpectLateReport(NowMs() + kLateReportMs);
                }
                charset = measure.charset;
            }
            break;
        }
    }
    const bool utf8 = charset == CallerCharset::utf8;
    s.caller.SetUtf8(utf8);
    s.input.SetUtf8(utf8);
    return charset;
}

}  // namespace kit
