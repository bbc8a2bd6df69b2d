// Parsing the drop file the BBS hands over, from its text.
#include "door/kit/drop_file.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>

#include "common/no_case.h"

namespace kit {

namespace {

// The DOS end-of-file character. Lines drops it and whatever follows, so padding behind it never
// becomes extra lines.
constexpr char kCtrlZ = 0x1A;
// Ten times this plus 9 still fits an int64_t, so LeadingNumber can take another digit before it
// caps the result. It also lies far above INT_MAX and UINT32_MAX, so a saturated number still
// fails those range checks.
constexpr int64_t kSaturated = 1'000'000'000'000'000;   // "absurdly large"
// Minutes are capped to this before they are multiplied by 60, which keeps the product within
// kMaxSecondsLeft.
constexpr int32_t kMaxMinutesLeft = kMaxSecondsLeft / 60;
constexpr int32_t kUnderAMinute = 60;
constexpr int64_t kMaxComPort = 255;
constexpr int64_t kMaxNode = 65535;
constexpr int64_t kMaxUserRecord = INT32_MAX;

// The lines of a drop file, 1-based, without their line ends.
class Lines {
public:
    // The stored lines are views into text, not copies: the buffer behind it must outlive this
    // object.
    explicit Lines(std::string_view text) {
        text = text.substr(0, text.find(kCtrlZ));
        while (!text.empty()) {
            std::size_t end = text.find('\n');
            std::string_view line = text.substr(0, end);
            // Strips every trailing CR, so files with LF, CR LF or even CR CR LF line ends give
            // the same fields.
            while (!line.empty() && line.back() == '\r') {
                line.remove_suffix(1);
            }
            lines_.push_back(line);
            // The last line may lack its line end. A final line end adds no empty line: "a\nb\n"
            // gives two lines, while an empty line in the middle counts and keeps the numbering
            // right.
            if (end == std::string_view::npos) {
                break;
            }
            text.remove_prefix(end + 1);
        }
    }
    int Count() const { return static_cast<int>(lines_.size()); }
    bool Has(int number) const { return number >= 1 && number <= Count(); }
    // A missing line reads as empty, so optional fields treat missing and blank alike. Where the
    // difference matters, ask Has first.
    std::string_view operator[](int number) const { return Has(number) ? lines_[number - 1] : std::string_view{}; }

private:
    std::vector<std::string_view> lines_;
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && IsBlank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// Leading decimal number (optional sign) of s; digits beyond any sane value
// saturate instead of overflowing. Returns how many bytes it took, 0 when
// s does not start with a number.
std::size_t LeadingNumber(std::string_view s, int64_t& value) {
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
        negative = s[i] == '-';
        ++i;
    }
    std::size_t digitsStart = i;
    int64_t v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        // The cap is applied at each digit, not at the end, so a field of any length stays in
        // range.
        v = std::min(v * 10 + (s[i] - '0'), kSaturated);
        ++i;
    }
    // A lone sign or no digit at all: value is left untouched.
    if (i == digitsStart) {
        return 0;
    }
    value = negative ? -v : v;
    return i;
}

// The whole field as a number.
bool WholeNumber(std::string_view field, int64_t& value) {
    field = Trim(field);
    // The number must fill the trimmed field: "12x" fails because only 2 of its 3 bytes are taken.
    // value may already hold 12 by then, so use it only when the result is true.
    return !field.empty() && LeadingNumber(field, value) == field.size();
}

// A field as the sysop can read it on the console: printable ASCII only,
// and not too long.
// The user record number of a line, 0 when it holds none that fits.
int32_t UserRecordOf(std::string_view field) {
    int64_t value = 0;
    // An unusable record number does not reject the drop file; the session just runs with record
    // 0.
    if (!WholeNumber(field, value) || value < 0 || value > kMaxUserRecord) {
        return 0;
    }
    return static_cast<int32_t>(value);
}

// Quotes a field in an error message: bytes outside printable ASCII become '?', so control codes
// from the file cannot act on the console, and "..." marks a field cut at 24 bytes.
std::string Shown(std::string_view field) {
    constexpr std::size_t kMaxShown = 24;
    std::string out;
    for (std::size_t i = 0; i < field.size() && i < kMaxShown; ++i) {
        unsigned char c = static_cast<unsigned char>(field[i]);
        out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    }
    if (field.size() > kMaxShown) {
        out += "...";
    }
    return out;
}

// Builds the messages for one file.
class Complaint {
public:
    // Keeps a view of the name and a reference to the caller's string, so both must outlive this
    // object.
    Complaint(std::string_view name, std::string& error) : name_(name), error_(error) {}

    // Returns false, as Missing does, so that a parser can report and fail in one return
    // statement.
    bool NotA(int line, std::string_view field, std::string_view what) {
        error_ = std::string(name_) + " line " + std::to_string(line) + ": \"" + Shown(field) + "\" is not " +
                 std::string(what);
        return false;
    }
    bool Missing(int line, std::string_view what, int lineCount) {
        error_ = std::string(name_) + " line " + std::to_string(line) + " (" + std::string(what) +
                 ") is missing: the file has " + std::to_string(lineCount) + (lineCount == 1 ? " line" : " lines");
        return false;
    }

private:
    std::string_view name_;
    std::string& error_;
};

// A required number in [low, high].
bool NumberField(const Lines& lines, int line, std::string_view what, std::string_view noun, int64_t low, int64_t high,
                 Complaint& complain, int64_t& value) {
    // Missing and malformed lines get different messages. A line that is there but blank counts as
    // malformed, since it holds no number.
    if (!lines.Has(line)) {
        return complain.Missing(line, what, lines.Count());
    }
    if (!WholeNumber(lines[line], value) || value < low || value > high) {
        return complain.NotA(line, lines[line], noun);
    }
    return true;
}

// An optional number: a blank or missing line leaves value alone.
bool OptionalNumberField(const Lines& lines, int line, std::string_view noun, int64_t low, int64_t high,
                         Complaint& complain, int64_t& value) {
    // The caller sets value to its default beforehand. Only blank or missing lines keep it; a line
    // with bad content still fails the whole file.
    if (Trim(lines[line]).empty()) {
        return true;
    }
    if (!WholeNumber(lines[line], value) || value < low || value > high) {
        return complain.NotA(line, lines[line], noun);
    }
    return true;
}

// Only a missing line fails. A blank one gives an empty value, and the parsers then fall back on
// another name where the format has one.
bool TextField(const Lines& lines, int line, std::string_view what, Complaint& complain, std::string& value) {
    if (!lines.Has(line)) {
        return complain.Missing(line, what, lines.Count());
    }
    value = std::string(Trim(lines[line]));
    return true;
}

// Hosts round down: 0 left is less than a minute, never "no limit".
int32_t CappedSecondsFromMinutes(int64_t minutes) {
    // 5 minutes give 300 seconds, and 0 gives 60. The minimum is taken before the multiplication
    // and the cast, so even a saturated count cannot overflow.
    return minutes <= 0 ? kUnderAMinute : static_cast<int32_t>(std::min<int64_t>(minutes, kMaxMinutesLeft) * 60);
}

// The same rule for a field already in seconds: 0 or less becomes 60, 30 stays 30, and huge values
// stop at kMaxSecondsLeft.
int32_t CappedSeconds(int64_t seconds) {
    return seconds <= 0 ? kUnderAMinute : static_cast<int32_t>(std::min<int64_t>(seconds, kMaxSecondsLeft));
}

int SaneScreenLength(int64_t rows) {
    // 0 is also what a blank or missing page length leaves behind, so it means the default and is
    // not clamped up to the minimum.
    if (rows == 0) {
        return kDefaultScreenLength;
    }
    return static_cast<int>(std::clamp<int64_t>(rows, kMinScreenLength, kMaxScreenLength));
}

// "COM2:", "COM2", "com2" or a bare "2": the 1-based port number.
bool ComPortField(std::string_view field, int64_t& number) {
    field = Trim(field);
    // "COM2:" loses the prefix, then the colon, and "2" is read as 2. A bare "COM" leaves nothing
    // and fails. Port 0 is accepted here, and SetLine turns it into a local session.
    if (nocase::StartsWith(field, "COM")) {
        field.remove_prefix(3);
    }
    if (!field.empty() && field.back() == ':') {
        field.remove_suffix(1);
    }
    return WholeNumber(field, number) && number >= 0 && number <= kMaxComPort;
}

void SetLine(DropFileInfo& info, uint32_t bps, int64_t comNumber) {
    // Either a zero rate or port 0 means no caller on a line. All three fields are then reset
    // together, so they cannot contradict each other.
    if (bps == 0 || comNumber == 0) {
        info.bps = 0;
        info.comPort = -1;
        info.commType = 0;
    } else {
        info.bps = bps;
        // The files count ports from 1, comPort from 0: COM2 is stored as 1.
        info.comPort = static_cast<int>(comNumber - 1);
        info.commType = 1;
    }
}

struct NameEntry {
    std::string_view name;
    DropFileFormat format;
};
constexpr std::array kFixedNames{
    NameEntry{"DOOR32.SYS", DropFileFormat::door32},
    NameEntry{"DOOR.SYS", DropFileFormat::doorSys},
};

}   // namespace

// Fills a local record and moves it to info only after the last check, as the other two parsers
// do: on failure info is unchanged and error holds the message.
bool ParseDoor32(std::string_view text, DropFileInfo& info, std::string& error, std::string_view name) {
    const Lines lines(text);
    Complaint complain(name, error);
    DropFileInfo out;
    out.format = DropFileFormat::door32;

    int64_t type = 0;
    // Types beyond 2 are no hint we know: the link is chosen as for none.
    if (!NumberField(lines, 1, "comm type", "a comm type", 0, 255, complain, type)) {
        return false;
    }
    int64_t handle = -1;
    // The handle line must exist although it may be blank; OptionalNumberField alone would let a
    // missing one pass.
    if (!lines.Has(2)) {
        return complain.Missing(2, "comm handle", lines.Count());
    }
    // Any negative number is accepted as "no handle" and becomes -1 below. The upper bound keeps
    // the later cast to long exact even where long has 32 bits.
    if (!OptionalNumberField(lines, 2, "a comm handle", -kSaturated, INT_MAX, complain, handle)) {
        return false;
    }
    int64_t baud = 0;
    if (!NumberField(lines, 3, "baud rate", "a baud rate", 0, UINT32_MAX, complain, baud)) {
        return false;
    }
    std::string realName;
    std::string alias;
    if (!TextField(lines, 6, "real name", complain, realName)) {
        return false;
    }
    // Optional, and used only when the real name is blank.
    alias = std::string(Trim(lines[7]));
    int64_t minutes = 0;
    if (!NumberField(lines, 9, "minutes left", "a number of minutes", 0, kSaturated, complain, minutes)) {
        return false;
    }
    // A blank or missing line counts as ANSI. 0 turns ANSI off, 3 also turns on RIP, and other
    // values are plain ANSI.
    int64_t emulation = 1;
    if (!OptionalNumberField(lines, 10, "an emulation", 0, 255, complain, emulation)) {
        return false;
    }
    int64_t node = 1;
    if (!OptionalNumberField(lines, 11, "a node number", 0, kMaxNode, complain, node)) {
        return false;
    }

    // The type is kept as written: a socket door may well say baud 0.
    out.commType = static_cast<int>(type);
    out.handle = handle < 0 ? -1 : static_cast<long>(handle);
    out.bps = type == 0 ? 0 : static_cast<uint32_t>(baud);
    out.comPort = -1;   // a Windows COM handle names no port number here
    out.callerName = realName.empty() ? alias : realName;
    out.secondsLeft = CappedSecondsFromMinutes(minutes);
    // The number as written, neither capped nor converted, which TakeWwivSeconds needs for its
    // comparison.
    out.timeLine = minutes;
    out.ansi = emulation != 0;
    out.rip = emulation == 3;
    out.screenLength = kDefaultScreenLength;
    out.node = static_cast<int>(node);
    out.bbsName = std::string(Trim(lines[4]));
    out.userRecord = UserRecordOf(lines[5]);
    info = std::move(out);
    return true;
}

bool ParseDoorSys(std::string_view text, DropFileInfo& info, std::string& error, std::string_view name) {
    const Lines lines(text);
    Complaint complain(name, error);
    DropFileInfo out;
    out.format = DropFileFormat::doorSys;

    if (!lines.Has(1)) {
        return complain.Missing(1, "COM port", lines.Count());
    }
    int64_t com = 0;
    if (!ComPortField(lines[1], com)) {
        return complain.NotA(1, lines[1], "a COM port");
    }
    int64_t baud = 0;
    if (!NumberField(lines, 2, "baud rate", "a baud rate", 0, UINT32_MAX, complain, baud)) {
        return false;
    }
    int64_t node = 1;
    if (!OptionalNumberField(lines, 4, "a node number", 0, kMaxNode, complain, node)) {
        return false;
    }
    std::string fullName;
    if (!TextField(lines, 10, "caller's name", complain, fullName)) {
        return false;
    }
    if (!Trim(lines[18]).empty()) {
        int64_t seconds = 0;
        if (!NumberField(lines, 18, "seconds left", "a number of seconds", 0, kSaturated, complain, seconds)) {
            return false;
        }
        out.secondsLeft = CappedSeconds(seconds);
        out.timeLine = seconds;
        // Tells TakeWwivSeconds that timeLine is in seconds; the minutes branch below sets neither
        // field.
        out.secondsGiven = true;
    } else {
        int64_t minutes = 0;
        if (!NumberField(lines, 19, "minutes left", "a number of minutes", 0, kSaturated, complain, minutes)) {
            return false;
        }
        out.secondsLeft = CappedSecondsFromMinutes(minutes);
    }
    std::string_view graphics = Trim(lines[20]);
    // ANSI is assumed unless the field says otherwise, so a blank or missing line leaves it on.
    out.ansi = !(nocase::Equals(graphics, "NG") || nocase::Equals(graphics, "7E"));
    out.rip = nocase::Equals(graphics, "RIP");
    int64_t rows = 0;
    if (!OptionalNumberField(lines, 21, "a page length", 0, kSaturated, complain, rows)) {
        return false;
    }
    out.screenLength = SaneScreenLength(rows);

    SetLine(out, static_cast<uint32_t>(baud), com);
    out.callerName = fullName.empty() ? std::string(Trim(lines[36])) : fullName;
    out.node = static_cast<int>(node);
    out.userRecord = UserRecordOf(lines[26]);
    info = std::move(out);
    return true;
}

bool ParseDorinfo(std::string_view text, int node, DropFileInfo& info, std::string& error, std::string_view name) {
    const Lines lines(text);
    Complaint complain(name, error);
    DropFileInfo out;
    out.format = DropFileFormat::dorinfo;

    if (!lines.Has(4)) {
        return complain.Missing(4, "COM port", lines.Count());
    }
    int64_t com = 0;
    if (!ComPortField(lines[4], com)) {
        return complain.NotA(4, lines[4], "a COM port");
    }
    if (!lines.Has(5)) {
        return complain.Missing(5, "baud rate", lines.Count());
    }
    // "2400 BAUD,N,8,1": only the leading number counts.
    int64_t baud = 0;
    // Trimmed first because LeadingNumber does not skip blanks. The text after the number is
    // ignored, so WholeNumber would be too strict here.
    if (LeadingNumber(Trim(lines[5]), baud) == 0 || baud < 0 || baud > UINT32_MAX) {
        return complain.NotA(5, lines[5], "a baud rate");
    }
    std::string first;
    if (!TextField(lines, 7, "caller's first name", complain, first)) {
        return false;
    }
    std::string last(Trim(lines[8]));
    int64_t graphics = 1;
    // The range is wide, negatives included, because only zero or not zero counts: -1 means ANSI
    // just as 1 does.
    if (!OptionalNumberField(lines, 10, "a graphics flag", -kSaturated, kSaturated, complain, graphics)) {
        return false;
    }
    int64_t minutes = 0;
    if (!NumberField(lines, 12, "minutes left", "a number of minutes", 0, kSaturated, complain, minutes)) {
        return false;
    }

    SetLine(out, static_cast<uint32_t>(baud), com);
    out.callerName = last.empty() ? first : first + " " + last;
    out.secondsLeft = CappedSecondsFromMinutes(minutes);
    out.ansi = graphics != 0;
    out.rip = false;
    out.screenLength = kDefaultScreenLength;
    // The node comes from the file name, not from a line of the file.
    out.node = node;
    info = std::move(out);
    return true;
}

bool DropFileFormatOf(std::string_view fileName, DropFileFormat& format, int& node) {
    for (const NameEntry& entry : kFixedNames) {
        if (nocase::Equals(fileName, entry.name)) {
            format = entry.format;
            node = 1;
            return true;
        }
    }
    // DORINFOn.DEF, n one or more digits, or one letter for nodes 10 and
    // up (A or a is node 10, as hosts name them).
    constexpr std::string_view kStem = "DORINFO";
    constexpr std::string_view kExtension = ".DEF";
    // The size test comes first and demands at least one character between stem and extension. The
    // subtractions below then cannot wrap, and digits.front() has a character to read.
    if (fileName.size() <= kStem.size() + kExtension.size() || !nocase::StartsWith(fileName, kStem) ||
        !nocase::Equals(fileName.substr(fileName.size() - kExtension.size()), kExtension)) {
        return false;
    }
    std::string_view digits = fileName.substr(kStem.size(), fileName.size() - kStem.size() - kExtension.size());
    int64_t n = 0;
    if (digits.size() == 1 && nocase::UpperAscii(digits[0]) >= 'A' && nocase::UpperAscii(digits[0]) <= 'Z') {
        format = DropFileFormat::dorinfo;
        // "B" gives 11 and "Z" gives 35.
        node = nocase::UpperAscii(digits[0]) - 'A' + 10;
        return true;
    }
    // Signs are refused here because LeadingNumber would accept them. Five digits can still exceed
    // kMaxNode, so "70000" is turned down by the last test.
    if (digits.size() > 5 || digits.front() == '+' || digits.front() == '-' ||
        LeadingNumber(digits, n) != digits.size() || n > kMaxNode) {
        return false;
    }
    format = DropFileFormat::dorinfo;
    node = static_cast<int>(n);
    return true;
}

// Without times every file counts as equally old, so the rank of its name alone decides.
int PickDropFile(const std::vector<std::string>& names) { return PickDropFile(names, {}); }

// Returns an index into names, or -1 when none is a drop file name. modified runs parallel to
// names and may be shorter.
int PickDropFile(const std::vector<std::string>& names, const std::vector<int64_t>& modified) {
    int best = -1;
    int bestRank = INT_MAX;
    int64_t bestTime = INT64_MIN;
    for (std::size_t i = 0; i < names.size(); ++i) {
        DropFileFormat format;
        int node = 0;
        if (!DropFileFormatOf(names[i], format, node)) {
            continue;
        }
        // A file without a time counts as 0 and so loses to any with a positive time.
        const int64_t time = i < modified.size() ? modified[i] : 0;
        // DOOR32.SYS 0, DOOR.SYS 1, DORINFO1.DEF 2, other DORINFOn.DEF by n.
        int rank = format == DropFileFormat::door32    ? 0
                   : format == DropFileFormat::doorSys ? 1
                   : node == 1                         ? 2
                                                       : 3 + node;
        // The newest file wins: another door's stale file must not.
        if (time > bestTime || (time == bestTime && rank < bestRank)) {
            bestTime = time;
            bestRank = rank;
            best = static_cast<int>(i);
        }
    }
    return best;
}

bool NamesWwiv(const DropFileInfo& info) {
    constexpr std::string_view kWwiv = "WWIV";
    const std::string_view bbs(info.bbsName);
    // Compares only the start of the name, ignoring case, so text after it, such as a version,
    // does not matter.
    return info.format == DropFileFormat::door32 && bbs.size() >= kWwiv.size() &&
           nocase::Equals(bbs.substr(0, kWwiv.size()), kWwiv);
}

bool TakeWwivSeconds(DropFileInfo& door32, const DropFileInfo& doorSys) {
    if (!NamesWwiv(door32) || doorSys.format != DropFileFormat::doorSys || !doorSys.secondsGiven ||
        door32.timeLine < 0 || doorSys.timeLine < 0) {
        return false;
    }
    constexpr int64_t kMinute = 60;
    const int64_t written = door32.timeLine;
    const int64_t seconds = doorSys.timeLine;
    // The two may differ by up to 60, both ways. 60 against 3600 is too far apart, so the 60 stays
    // a count of minutes.
    if (written > seconds + kMinute || seconds > written + kMinute) {
        return false;
    }
    // Takes the larger of the two, then applies the usual limits: two zeros still give 60 seconds.
    door32.secondsLeft = CappedSeconds(std::max(written, seconds));
    return true;
}

bool ParseDropFile(std::string_view fileName, std::string_view text, DropFileInfo& info, std::string& error,
                   std::string_view shownName) {
    DropFileFormat format;
    int node = 1;
    // fileName alone selects the parser; shownName serves only the messages. format has no value
    // until this call succeeds.
    if (!DropFileFormatOf(fileName, format, node)) {
        error = std::string(shownName) + " is not a drop file this door reads (DOOR32.SYS, DOOR.SYS or DORINFOn.DEF)";
        return false;
    }
    switch (format) {
        case DropFileFormat::door32:
            return ParseDoor32(text, info, error, shownName);
        case DropFileFormat::doorSys:
            return ParseDoorSys(text, info, error, shownName);
        case DropFileFormat::dorinfo:
            // Only this format needs the node from the name; the other two read it from their own
            // lines.
            return ParseDorinfo(text, node, info, error, shownName);
    }
    return false;
}
}   // namespace kit
