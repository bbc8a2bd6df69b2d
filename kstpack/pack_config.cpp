/*
 * Reads the line-based config file into a PackConfig and checks each value on the way.
 * LoadPackConfig reads the whole file and passes it with its directory to ParsePackConfig, which
 * takes it line by line through ReadLine; a key line is looked up in kKeys and handed to that
 * key's setter. The steps share one ConfigReading, whose current section decides which keys are
 * allowed and where their values go. A step returns an empty string for success or the reason for
 * refusal, and the first reason ends the reading. FinishReading must run last, as it fills in the
 * item counts.
 */
#include "kstpack/pack_config.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>

#include "common/file_kind.h"
#include "common/no_case.h"
#include "common/unique_fd.h"

namespace kstpack {
namespace {

constexpr long kMaxTimeout = 600;
constexpr long kMaxFeedBytes = 64L * 1024 * 1024;
constexpr long kMaxItems = 500;
constexpr std::size_t kMaxConfigBytes = 1024 * 1024;

// Carriage returns count as space, so a file with Windows line ends reads the same.
std::string_view Trim(std::string_view s) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && space(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && space(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

bool SameWord(std::string_view a, std::string_view b) { return nocase::Equals(a, b); }

// Reads a whole number with an optional K or M, both bounds included; nothing may follow it. With
// bounds of 1024 and 64M, "4M" has scale 1048576 and passes as 4 <= 64, giving 4194304, while
// "65M" stops at the first check. A lone "K" leaves no digits and is refused.
std::optional<long> Number(std::string_view text, long low, long high) {
    long value = 0;
    long scale = 1;
    if (!text.empty() && (text.back() == 'K' || text.back() == 'k')) {
        scale = 1024, text.remove_suffix(1);
    } else if (!text.empty() && (text.back() == 'M' || text.back() == 'm')) {
        scale = 1024 * 1024, text.remove_suffix(1);
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Both bounds before the multiply: a huge negative count of K or M
    // would overflow and wrap to a size that looks fine.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value > high / scale ||
        value < low / scale) {
        return std::nullopt;
    }
    value *= scale;
    // The divided bounds are rounded, so the product needs its own check: with a low bound of
    // 1024, "0M" passes above because 1024 / 1048576 is 0, and is refused here.
    if (value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

// path must not be empty, as front() needs a character; ReadKeyLine refuses empty values before a
// setter runs. With an empty base a relative path stays relative to the working directory.
std::string Resolve(std::string_view path, const std::string& base) {
    if (path.front() == '/' || base.empty()) {
        return std::string(path);
    }
    std::string full = base;
    if (full.back() != '/') {
        full.push_back('/');
    }
    return full + std::string(path);
}

}   // namespace

bool IsWebAddress(std::string_view location) {
    const auto starts = [&](std::string_view prefix) {
        return location.size() > prefix.size() && SameWord(location.substr(0, prefix.size()), prefix);
    };
    return starts("http://") || starts("https://");
}

namespace {

// What the reader has gathered so far, line by line.
struct ConfigReading {
    // References to ParsePackConfig's own arguments, so this object must not outlive that call.
    PackConfig& config;
    const std::string& baseDirectory;
    int section = -1;                                // before any [section]: the global keys
    std::array<int, kPackSections> sectionItems{};   // 0: the default
};

// A key's setter takes its value or gives the reason it is refused.
using KeySetter = std::string (*)(ConfigReading&, std::string_view value);

// Before the first section this sets the default, inside one only that section's count; a repeated
// key replaces the earlier value. As Number allows nothing below 1, the 0 in sectionItems can only
// mean that none was given.
std::string SetItems(ConfigReading& reading, std::string_view value) {
    const auto n = Number(value, 1, kMaxItems);
    if (!n) {
        return "items takes a number from 1 to " + std::to_string(kMaxItems);
    }
    (reading.section < 0 ? reading.config.defaultItems
                         : reading.sectionItems[static_cast<std::size_t>(reading.section)]) = static_cast<int>(*n);
    return {};
}

std::string SetFeed(ConfigReading& reading, std::string_view value) {
    if (!IsWebAddress(value) && value.find("://") != std::string_view::npos) {
        return "a feed is an http:// or https:// address or a file path";
    }
    // Needs a current section, or the index would be -1 cast to a huge number; the rule for feed
    // in kKeys ensures one. The 0 is a placeholder until FinishReading.
    reading.config.sections[static_cast<std::size_t>(reading.section)].push_back(
        {IsWebAddress(value) ? std::string(value) : Resolve(value, reading.baseDirectory), 0});
    return {};
}

std::string SetIncoming(ConfigReading& reading, std::string_view value) {
    reading.config.incoming = Resolve(value, reading.baseDirectory);
    return {};
}

std::string SetTimeout(ConfigReading& reading, std::string_view value) {
    const auto n = Number(value, 1, kMaxTimeout);
    if (!n) {
        return "timeout takes seconds from 1 to " + std::to_string(kMaxTimeout);
    }
    reading.config.timeoutSeconds = *n;
    return {};
}

std::string SetMaxSize(ConfigReading& reading, std::string_view value) {
    const auto n = Number(value, 1024, kMaxFeedBytes);
    if (!n) {
        return "max_size takes bytes (or a number with K or M) from 1K to 64M";
    }
    reading.config.maxBytes = *n;
    return {};
}

// Where a key may stand: before the first [section], inside one, or both.
enum class KeyPlace { global, section, anywhere };

struct KeyRule {
    std::string_view name;
    KeyPlace place;
    KeySetter set;
};

// The place column is more than a nicety: SetFeed relies on it to be called only inside a section.
// A new key needs the array size raised with it.
constexpr std::array<KeyRule, 5> kKeys{{
    {"items", KeyPlace::anywhere, SetItems},
    {"feed", KeyPlace::section, SetFeed},
    {"incoming", KeyPlace::global, SetIncoming},
    {"timeout", KeyPlace::global, SetTimeout},
    {"max_size", KeyPlace::global, SetMaxSize},
}};

// The next line, trimmed; false when the text is used up.
bool NextLine(std::string_view text, std::size_t& start, std::string_view& line) {
    if (start >= text.size()) {
        return false;
    }
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
        end = text.size();
    }
    line = Trim(text.substr(start, end - start));
    start = end + 1;
    return true;
}

// "[Name]": the section the keys that follow belong to.
std::string ReadSectionName(ConfigReading& reading, std::string_view line) {
    if (line.back() != ']') {
        return "a section name is written [Name]";
    }
    // ReadLine has seen the '[' and the check above the ']', so the line has at least two
    // characters and size() - 2 cannot wrap. A lone "[" fails that check.
    const std::string_view name = Trim(line.substr(1, line.size() - 2));
    reading.section = -1;
    for (int i = 0; i < kPackSections; ++i) {
        if (SameWord(name, kSections[static_cast<std::size_t>(i)].name)) {
            // A section may be opened again later in the file; its feeds are added to those it
            // has.
            reading.section = i;
        }
    }
    if (reading.section < 0) {
        return "unknown section [" + std::string(name) +
               "] (NewsLine, MoneyLine, SportsLine, LifeLine, WeatherLine, Movies, Boxoffice)";
    }
    return {};
}

// "key = value", handed to the key's setter.
std::string ReadKeyLine(ConfigReading& reading, std::string_view line) {
    // Only the first '=' splits the line, so a feed address with "?id=7" in it stays whole.
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
        return "expected key = value";
    }
    const std::string_view key = Trim(line.substr(0, equals));
    const std::string_view value = Trim(line.substr(equals + 1));
    if (value.empty()) {
        return "no value for " + std::string(key);
    }
    const bool inSection = reading.section >= 0;
    for (const KeyRule& rule : kKeys) {
        // Outside a section a global key gives false == false and is allowed, a section key true
        // == false and is not. A known key in the wrong place is therefore reported as unknown
        // there.
        const bool placed = rule.place == KeyPlace::anywhere || (rule.place == KeyPlace::section) == inSection;
        if (placed && SameWord(key, rule.name)) {
            return rule.set(reading, value);
        }
    }
    return "unknown key " + std::string(key) + (inSection ? " in a section" : " before the first [section]");
}

// Blank lines and # or ; comments are skipped.
std::string ReadLine(ConfigReading& reading, std::string_view line) {
    // The line is already trimmed, so an indented comment is skipped too. A # after a value is not
    // a comment but part of the value.
    if (line.empty() || line.front() == '#' || line.front() == ';') {
        return {};
    }
    if (line.front() == '[') {
        return ReadSectionName(reading, line);
    }
    return ReadKeyLine(reading, line);
}

// Once every line is read: each feed gets its section's item count, and a
// config with nowhere to put the packet or nothing to fill it is refused.
std::string FinishReading(ConfigReading& reading) {
    PackConfig& config = reading.config;
    if (config.incoming.empty()) {
        return "no incoming = directory for KESTREL.ZIP";
    }
    bool anyFeed = false;
    for (std::size_t i = 0; i < config.sections.size(); ++i) {
        for (FeedSource& feed : config.sections[i]) {
            // Done at the end and not in SetFeed, so that an items line also counts for feeds
            // written above it.
            feed.items = reading.sectionItems[i] > 0 ? reading.sectionItems[i] : config.defaultItems;
            anyFeed = true;
        }
    }
    if (!anyFeed) {
        return "no feed = line in any section";
    }
    return {};
}

}   // namespace

bool ParsePackConfig(std::string_view text, const std::string& baseDirectory, PackConfig& config, std::string& error) {
    // Starts from the defaults, so nothing of an earlier config stays. After a failure config
    // holds what was read up to then.
    config = {};
    ConfigReading reading{config, baseDirectory};
    int lineNumber = 0;
    std::size_t start = 0;
    std::string_view line;
    while (NextLine(text, start, line)) {
        // Blank and comment lines are counted as well, so the number matches what an editor shows.
        ++lineNumber;
        if (const std::string reason = ReadLine(reading, line); !reason.empty()) {
            error = "line " + std::to_string(lineNumber) + ": " + reason;
            return false;
        }
    }
    if (const std::string reason = FinishReading(reading); !reason.empty()) {
        error = reason;
        return false;
    }
    return true;
}

bool LoadPackConfig(const std::string& path, PackConfig& config, std::string& error) {
    // Without blocking: a FIFO must not hold kstpack up for ever.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = path + ": " + NotRegularFile(st.st_mode);
        return false;
    }
    // Checked before the buffer of that size is allocated.
    if (static_cast<std::size_t>(st.st_size) > kMaxConfigBytes) {
        error = path + ": not a config file (larger than " + std::to_string(kMaxConfigBytes) + " bytes)";
        return false;
    }
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd.Get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // An early end counts as a failure here, unlike in ReadLocal: a config cut short could
        // lose feeds unnoticed.
        if (n <= 0) {
            error = path + ": read failed";
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    // The slash is kept: "conf/day.conf" gives "conf/" and "/day.conf" gives "/", while a bare
    // file name gives an empty base.
    const std::size_t slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    if (!ParsePackConfig(text, base, config, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

}   // namespace kstpack
