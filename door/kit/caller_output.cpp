#include "door/kit/caller_output.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "door/kit/caller_charset.h"

namespace kit {

namespace {
constexpr uint8_t kDefaultAttribute = 0x07;
constexpr uint8_t kBright = 0x08;
constexpr uint8_t kBlink = 0x80;
constexpr std::array<char, 8> kPcToAnsiDigit = {'0', '4', '2', '6', '1', '5', '3', '7'};

int Foreground(uint8_t a) { return a & 0x07; }
int Background(uint8_t a) { return (a >> 4) & 0x07; }

// An SGR's parameters, built in place: no allocation on a key's path.
struct SgrParts {
    char text[16];
    std::size_t size = 0;

    void Add(char a, char b = 0) {
        if (size > 0) text[size++] = ';';
        text[size++] = a;
        if (b != 0) text[size++] = b;
    }
    void AddColours(uint8_t from, uint8_t to) {
        if (Foreground(from) != Foreground(to)) Add('3', kPcToAnsiDigit[Foreground(to)]);
        if (Background(from) != Background(to)) Add('4', kPcToAnsiDigit[Background(to)]);
    }
};

}   // namespace

namespace {

// A number as decimal digits; the usual one to four of a screen position
// without to_chars.
std::size_t PutNumber(char* out, int value) {
    if (value < 0 || value > 9999) {
        return static_cast<std::size_t>(std::to_chars(out, out + 12, value).ptr - out);
    }
    std::size_t n = value >= 1000 ? 4 : value >= 100 ? 3 : value >= 10 ? 2 : 1;
    for (std::size_t k = n; k-- > 0; value /= 10) out[k] = static_cast<char>('0' + value % 10);
    return n;
}

}   // namespace

std::size_t FormatCursorTo(char (&text)[kCursorToSize], int row, int column) {
    // Each number takes at most 11 characters; the text holds both and
    // the four others.
    std::size_t n = 0;
    text[n++] = '\x1b';
    text[n++] = '[';
    n += PutNumber(text + n, row);
    text[n++] = ';';
    n += PutNumber(text + n, column);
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
std::size_t FormatShortestSgr(char (&text)[kSgrSize], uint8_t from, uint8_t to) {
    if (from == to) {
        return 0;
    }
    // A reset leaves the terminal's own default colours, which need not be
    // DOS's light grey on black: both colours are always spelled out.
    SgrParts reset;
    reset.Add('0');
    if (to & kBright) reset.Add('1');
    if (to & kBlink) reset.Add('5');
    reset.AddColours(static_cast<uint8_t>(~to), to);

    const SgrParts* parts = &reset;
    SgrParts straight;
    const bool canGoStraight = !((from & kBright) && !(to & kBright)) && !((from & kBlink) && !(to & kBlink));
    if (canGoStraight) {
        if ((to & kBright) && !(from & kBright)) straight.Add('1');
        if ((to & kBlink) && !(from & kBlink)) straight.Add('5');
        straight.AddColours(from, to);
        if (straight.size <= reset.size) parts = &straight;
    }
    std::size_t n = 0;
    text[n++] = '\x1b';
    text[n++] = '[';
    for (std::size_t k = 0; k < parts->size; ++k) text[n++] = parts->text[k];
    text[n++] = 'm';
    return n;
}

std::string ShortestSgr(uint8_t from, uint8_t to) {
    char text[kSgrSize];
    return std::string(text, FormatShortestSgr(text, from, to));
}

void CallerOutput::Reset(int callerRows) {
    screen_ = LocalScreen{};
    screen_.SetUsableRows(callerRows);
    buffer_.clear();
    utf8_ = false;
    wireAttribute_ = kDefaultAttribute;
    sgr_ = Sgr::none;
    sgrParameters_.clear();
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

// The SGR parameters of an ESC [ at `escape`, when a whole SGR starts
// there.
bool SgrAt(std::string_view bytes, std::size_t escape, std::size_t& end) {
    end = escape + 2;
    while (end < bytes.size() && ((bytes[end] >= '0' && bytes[end] <= '9') || bytes[end] == ';')) {
        ++end;
    }
    return end < bytes.size() && bytes[end] == 'm';
}

// A reset is an empty field or a 0: parameters with neither need no closer
// look.
bool MayReset(std::string_view parameters) {
    return parameters.empty() || parameters.front() == ';' || parameters.back() == ';' ||
           parameters.find('0') != std::string_view::npos || parameters.find(";;") != std::string_view::npos;
}

// Whether some SGR in the text resets and leaves a colour to the terminal:
// most of the door's text has none and goes out as it is.
bool HoldsBareReset(std::string_view bytes) {
    const char* const begin = bytes.data();
    const char* at = begin;
    std::size_t left = bytes.size();
    while (const void* found = std::memchr(at, '\x1b', left)) {
        const std::size_t escape = static_cast<std::size_t>(static_cast<const char*>(found) - begin);
        std::size_t end = 0;
        if (escape + 1 < bytes.size() && bytes[escape + 1] == '[' && SgrAt(bytes, escape, end)) {
            const std::string_view parameters = bytes.substr(escape + 2, end - escape - 2);
            if (MayReset(parameters)) {
                const SgrEffect effect = EffectOf(parameters);
                if (effect.resets && !(effect.foreground && effect.background)) return true;
            }
        }
        at = begin + escape + 1;
        left = bytes.size() - escape - 1;
    }
    return false;
}

// The text with its bare resets spelled out (HoldsBareReset has said there
// are some).
void AppendSpelledOut(std::string& out, std::string_view bytes) {
    std::size_t pos = 0;
    for (std::size_t escape; (escape = bytes.find("\x1b[", pos)) != std::string_view::npos;) {
        std::size_t end = 0;
        if (!SgrAt(bytes, escape, end)) {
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

}   // namespace

std::string SpellOutResets(std::string_view bytes) {
    if (!HoldsBareReset(bytes)) {
        return std::string(bytes);
    }
    std::string out;
    out.reserve(bytes.size() + 8);
    AppendSpelledOut(out, bytes);
    return out;
}

void CallerOutput::Send(std::string_view bytes) {
    // The door's own colour resets mean DOS's light grey on black.
    if (!HoldsBareReset(bytes)) {
        Append(bytes);
    } else if (!utf8_) {
        AppendSpelledOut(buffer_, bytes);   // straight into the buffer, no copy
    } else {
        Append(SpellOutResets(bytes));
    }
    screen_.WriteEmulated(bytes);
}

// The kit's own cursor moves and colours: their bytes need no spelling
// out and no translation, and their effect on the model is known, so they
// skip the parser (unless a sequence the door left open is still in it).
void CallerOutput::SendCursorTo(int row, int column) {
    char text[kCursorToSize];
    const std::string_view bytes(text, FormatCursorTo(text, row, column));
    if (row < 1 || row > kMaxParameter || column < 1 || column > kMaxParameter || screen_.InSequence()) {
        Send(bytes);
        return;
    }
    buffer_.append(bytes);
    screen_.SetCursor(row, column);
}

void CallerOutput::SendAttribute(uint8_t attribute) {
    char text[kSgrSize];
    const std::string_view bytes(text, FormatShortestSgr(text, screen_.Attribute(), attribute));
    if (bytes.empty()) {
        return;
    }
    if (screen_.InSequence()) {
        Send(bytes);
        return;
    }
    if (utf8_) {
        AppendUtf8(bytes);
    } else {
        buffer_.append(bytes);
    }
    screen_.SetAttribute(attribute);
    screen_.dirty = true;
}

// After the model and the colour logic, before the link's own layer.
void CallerOutput::Append(std::string_view bytes) {
    if (utf8_) {
        AppendUtf8(bytes);
    } else {
        buffer_.append(bytes);
    }
}

namespace {

// The attribute after an SGR's parameters, and whether they touched the
// foreground's brightness or colour (a reset, bold, a foreground colour).
uint8_t ApplySgr(std::string_view parameters, uint8_t attribute, bool& foregroundSet) {
    std::size_t pos = 0;
    for (;;) {
        const std::size_t end = std::min(parameters.find(';', pos), parameters.size());
        int value = 0;
        for (std::size_t k = pos; k < end; ++k) value = std::min(value * 10 + (parameters[k] - '0'), 999);
        static constexpr uint8_t kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
        if (value == 0) {
            attribute = kDefaultAttribute;
            foregroundSet = true;
        } else if (value == 1) {
            attribute |= kBright;
            foregroundSet = true;
        } else if (value == 5) {
            attribute |= kBlink;
        } else if (value == 22) {
            attribute &= static_cast<uint8_t>(~kBright);
            foregroundSet = true;
        } else if (value >= 30 && value <= 37) {
            attribute = static_cast<uint8_t>((attribute & ~0x07) | kAnsiToPc[value - 30]);
            foregroundSet = true;
        } else if (value == 39) {
            attribute = static_cast<uint8_t>((attribute & ~0x07) | 0x07);
            foregroundSet = true;
        } else if (value >= 40 && value <= 47) {
            attribute = static_cast<uint8_t>((attribute & ~0x70) | (kAnsiToPc[value - 40] << 4));
        } else if (value == 49) {
            attribute &= static_cast<uint8_t>(~0x70);
        }
        if (end >= parameters.size()) return attribute;
        pos = end + 1;
    }
}

}   // namespace

// CP437 as UTF-8, and every SGR that leaves a bright foreground it set
// (bold, a reset with bold, a colour while bold is on) given the bright
// colour too: ";9x" before its "m". Bold alone is grey on terminals that
// do not brighten it (alacritty, kitty); 90-97 are bright on all of them.
// An SGR split across two calls is followed through both.
void CallerOutput::AppendUtf8(std::string_view bytes) {
    std::size_t plain = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        switch (sgr_) {
            case Sgr::none:
                if (c == '\x1b') sgr_ = Sgr::escape;
                continue;
            case Sgr::escape:
                sgr_ = c == '[' ? Sgr::parameters : Sgr::none;
                sgrParameters_.clear();
                continue;
            case Sgr::parameters:
                if ((c >= '0' && c <= '9') || c == ';') {
                    if (sgrParameters_.size() < 64) sgrParameters_ += c;
                    continue;
                }
                if (c == 'm') {
                    bool foregroundSet = false;
                    wireAttribute_ = ApplySgr(sgrParameters_, wireAttribute_, foregroundSet);
                    if (foregroundSet && (wireAttribute_ & kBright)) {
                        AppendCp437AsUtf8(buffer_, bytes.substr(plain, i - plain));
                        buffer_ += ";9";
                        buffer_ += kPcToAnsiDigit[Foreground(wireAttribute_)];
                        plain = i;
                    }
                    sgr_ = Sgr::none;
                } else {
                    sgr_ = (c >= 0x40 && c <= 0x7E) ? Sgr::none : Sgr::other;
                }
                continue;
            case Sgr::other:
                if (c >= 0x40 && c <= 0x7E) sgr_ = Sgr::none;
                continue;
        }
    }
    AppendCp437AsUtf8(buffer_, bytes.substr(plain));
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

}   // namespace kit
