#include "door/kit/caller_output.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "door/kit/caller_charset.h"

namespace kit {

namespace {
constexpr uint8_t kDefaultAttribute = 0x07;
constexpr uint8_t kBright = 0x08;
constexpr uint8_t kBlink = 0x80;
constexpr std::array<char, 8> kPcToAnsiDigit = {'0', '4', '2', '6', '1', '5', '3', '7'};

int Foreground(uint8_t a) { return a & 0x07; }
int Background(uint8_t a) { return (a >> 4) & 0x07; }

void AddPart(std::string& parts, std::string_view part) {
    if (!parts.empty()) {
        parts.push_back(';');
    }
    parts.append(part);
}

void AddColours(std::string& parts, uint8_t from, uint8_t to) {
    if (Foreground(from) != Foreground(to)) {
        AddPart(parts, std::string{'3', kPcToAnsiDigit[Foreground(to)]});
    }
    if (Background(from) != Background(to)) {
        AddPart(parts, std::string{'4', kPcToAnsiDigit[Background(to)]});
    }
}

}  // namespace

std::size_t FormatCursorTo(char (&text)[kCursorToSize], int row, int column) {
    // Each number takes at most 11 characters; the text holds both and
    // the four others.
    char number[2][12];
    const char* rowEnd = std::to_chars(number[0], number[0] + 12, row).ptr;
    const char* columnEnd = std::to_chars(number[1], number[1] + 12, column).ptr;
    std::size_t n = 0;
    text[n++] = '\x1b';
    text[n++] = '[';
    for (const char* c = number[0]; c != rowEnd; ++c) text[n++] = *c;
    text[n++] = ';';
    for (const char* c = number[1]; c != columnEnd; ++c) text[n++] = *c;
    text[n++] = 'H';
    return n;
}

std::string CursorTo(int row, int column) {
    char text[kCursorToSize];
    return std::string(text, FormatCursorTo(text, row, column));
}

// Bright and blink can only be switched off by a reset, so there are two
// ways to get anywhere: straight (when nothing has to go off) or through
// "0"; the shorter wins, the straight one on a tie.
std::string ShortestSgr(uint8_t from, uint8_t to) {
    if (from == to) {
        return {};
    }
    // A reset leaves the terminal's own default colours, which need not be
    // DOS's light grey on black: both colours are always spelled out.
    std::string reset = "0";
    if (to & kBright) {
        AddPart(reset, "1");
    }
    if (to & kBlink) {
        AddPart(reset, "5");
    }
    AddColours(reset, static_cast<uint8_t>(~to), to);

    std::string parts = reset;
    const bool canGoStraight = !((from & kBright) && !(to & kBright)) && !((from & kBlink) && !(to & kBlink));
    if (canGoStraight) {
        std::string straight;
        if ((to & kBright) && !(from & kBright)) {
            AddPart(straight, "1");
        }
        if ((to & kBlink) && !(from & kBlink)) {
            AddPart(straight, "5");
        }
        AddColours(straight, from, to);
        if (straight.size() <= reset.size()) {
            parts = straight;
        }
    }
    return "\x1b[" + parts + "m";
}

void CallerOutput::Reset(int callerRows) {
    screen_ = LocalScreen{};
    screen_.SetUsableRows(callerRows);
    buffer_.clear();
    utf8_ = false;
}

namespace {

// ESC [ ... m: whether it resets, and which colours it sets after its last
// reset.
struct SgrEffect {
    bool resets = false;
    bool foreground = false;
    bool background = false;
};

SgrEffect EffectOf(std::string_view parameters) {
    SgrEffect effect;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t end = std::min(parameters.find(';', pos), parameters.size());
        const std::string_view number = parameters.substr(pos, end - pos);
        if (number.empty() || number == "0" || number == "00") {
            effect = SgrEffect{true, false, false};
        } else if (number.size() == 2 && number[0] == '3' && number[1] <= '7') {
            effect.foreground = true;
        } else if (number.size() == 2 && number[0] == '4' && number[1] <= '7') {
            effect.background = true;
        }
        if (end >= parameters.size()) return effect;
        pos = end + 1;
    }
}

void AppendSpelledOut(std::string& out, std::string_view bytes) {
    std::size_t pos = 0;
    for (std::size_t escape; (escape = bytes.find("\x1b[", pos)) != std::string_view::npos;) {
        std::size_t end = escape + 2;
        while (end < bytes.size() && ((bytes[end] >= '0' && bytes[end] <= '9') || bytes[end] == ';')) {
            ++end;
        }
        if (end >= bytes.size() || bytes[end] != 'm') {
            out.append(bytes.substr(pos, end - pos));
            pos = end;
            continue;
        }
        const std::string_view parameters = bytes.substr(escape + 2, end - escape - 2);
        const SgrEffect effect = EffectOf(parameters);
        out.append(bytes.substr(pos, end - pos));
        if (effect.resets) {
            if (parameters.empty()) out += '0';
            if (!effect.foreground) out += ";37";
            if (!effect.background) out += ";40";
        }
        pos = end;
    }
    out.append(bytes.substr(pos));
}

}  // namespace

std::string SpellOutResets(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + 8);
    AppendSpelledOut(out, bytes);
    return out;
}

void CallerOutput::Send(std::string_view bytes) {
    // The door's own colour resets mean DOS's light grey on black.
    if (bytes.find("\x1b[") == std::string_view::npos) {
        Append(bytes);
    } else if (!utf8_) {
        AppendSpelledOut(buffer_, bytes);   // straight into the buffer, no copy
    } else {
        Append(SpellOutResets(bytes));
    }
    screen_.WriteEmulated(bytes);
}

// After the model and the colour logic, before the link's own layer.
void CallerOutput::Append(std::string_view bytes) {
    if (utf8_) {
        AppendCp437AsUtf8(buffer_, bytes);
    } else {
        buffer_.append(bytes);
    }
}

std::string CallerOutput::RedrawRow(int row, uint8_t from) const {
    std::string out = CursorTo(row, 1);
    uint8_t attribute = from;
    for (int c = 1; c < LocalScreen::kColumns; ++c) {
        const Cell cell = screen_.At(row, c);
        out += ShortestSgr(attribute, cell.attribute);
        attribute = cell.attribute;
        out.push_back(static_cast<char>(cell.character));
    }
    out += ShortestSgr(attribute, screen_.Attribute());
    out += CursorTo(screen_.CursorRow(), screen_.CursorColumn());
    return out;
}

std::string CallerOutput::RedrawAll(uint8_t from) const {
    std::string out = ShortestSgr(from, kDefaultAttribute);
    out += "\x1b[2J";
    uint8_t attribute = kDefaultAttribute;
    for (int r = 1; r <= screen_.UsableRows(); ++r) {
        const std::string row = RedrawRow(r, attribute);
        // RedrawRow ends on the model's attribute; chain from there.
        out += row;
        attribute = screen_.Attribute();
    }
    return out;
}

}  // namespace kit
