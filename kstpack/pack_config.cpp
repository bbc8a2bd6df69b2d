#include "kstpack/pack_config.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>

#include "common/no_case.h"
#include "common/unique_fd.h"

namespace kstpack {
namespace {

constexpr long kMaxTimeout = 600;
constexpr long kMaxFeedBytes = 64L * 1024 * 1024;
constexpr long kMaxItems = 500;
constexpr std::size_t kMaxConfigBytes = 1024 * 1024;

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

bool SameWord(std::string_view a, std::string_view b) {
    return nocase::Equals(a, b);
}

std::optional<long> Number(std::string_view text, long low, long high) {
    long value = 0;
    long scale = 1;
    if (!text.empty() && (text.back() == 'K' || text.back() == 'k')) {
        scale = 1024, text.remove_suffix(1);
    } else if (!text.empty() && (text.back() == 'M' || text.back() == 'm')) {
        scale = 1024 * 1024, text.remove_suffix(1);
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value > high / scale) {
        return std::nullopt;
    }
    value *= scale;
    if (value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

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

}  // namespace

bool IsWebAddress(std::string_view location) {
    const auto starts = [&](std::string_view prefix) {
        return location.size() > prefix.size() && SameWord(location.substr(0, prefix.size()), prefix);
    };
    return starts("http://") || starts("https://");
}

bool ParsePackConfig(std::string_view text, const std::string& baseDirectory, PackConfig& config,
                     std::string& error) {
    config = {};
    int section = -1;                                   // before any [section]: the global keys
    std::array<int, kPackSections> sectionItems{};      // 0: the default
    int lineNumber = 0;
    const auto fail = [&](const std::string& reason) {
        error = "line " + std::to_string(lineNumber) + ": " + reason;
        return false;
    };
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view line = Trim(text.substr(start, end - start));
        start = end + 1;
        ++lineNumber;
        if (line.empty() || line.front() == '#' || line.front() == ';') {
            continue;
        }
        if (line.front() == '[') {
            if (line.back() != ']') {
                return fail("a section name is written [Name]");
            }
            const std::string_view name = Trim(line.substr(1, line.size() - 2));
            section = -1;
            for (int i = 0; i < kPackSections; ++i) {
                if (SameWord(name, kSections[static_cast<std::size_t>(i)].name)) {
                    section = i;
                }
            }
            if (section < 0) {
                return fail("unknown section [" + std::string(name) +
                            "] (NewsLine, MoneyLine, SportsLine, LifeLine, WeatherLine, Movies, Boxoffice)");
            }
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            return fail("expected key = value");
        }
        const std::string_view key = Trim(line.substr(0, equals));
        const std::string_view value = Trim(line.substr(equals + 1));
        if (value.empty()) {
            return fail("no value for " + std::string(key));
        }
        if (SameWord(key, "items")) {
            const auto n = Number(value, 1, kMaxItems);
            if (!n) {
                return fail("items takes a number from 1 to " + std::to_string(kMaxItems));
            }
            (section < 0 ? config.defaultItems : sectionItems[static_cast<std::size_t>(section)]) =
                static_cast<int>(*n);
        } else if (section >= 0 && SameWord(key, "feed")) {
            if (!IsWebAddress(value) && value.find("://") != std::string_view::npos) {
                return fail("a feed is an http:// or https:// address or a file path");
            }
            config.sections[static_cast<std::size_t>(section)].push_back(
                {IsWebAddress(value) ? std::string(value) : Resolve(value, baseDirectory), 0});
        } else if (section < 0 && SameWord(key, "incoming")) {
            config.incoming = Resolve(value, baseDirectory);
        } else if (section < 0 && SameWord(key, "timeout")) {
            const auto n = Number(value, 1, kMaxTimeout);
            if (!n) {
                return fail("timeout takes seconds from 1 to " + std::to_string(kMaxTimeout));
            }
            config.timeoutSeconds = *n;
        } else if (section < 0 && SameWord(key, "max_size")) {
            const auto n = Number(value, 1024, kMaxFeedBytes);
            if (!n) {
                return fail("max_size takes bytes (or a number with K or M) from 1K to 64M");
            }
            config.maxBytes = *n;
        } else {
            return fail("unknown key " + std::string(key) + (section < 0 ? " before the first [section]" : " in a section"));
        }
    }
    lineNumber = 0;
    if (config.incoming.empty()) {
        error = "no incoming = directory for KESTREL.ZIP";
        return false;
    }
    bool anyFeed = false;
    for (std::size_t i = 0; i < config.sections.size(); ++i) {
        for (FeedSource& feed : config.sections[i]) {
            feed.items = sectionItems[i] > 0 ? sectionItems[i] : config.defaultItems;
            anyFeed = true;
        }
    }
    if (!anyFeed) {
        error = "no feed = line in any section";
        return false;
    }
    return true;
}

bool LoadPackConfig(const std::string& path, PackConfig& config, std::string& error) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > kMaxConfigBytes) {
        error = path + ": not a config file";
        return false;
    }
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd.Get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error = path + ": read failed";
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    const std::size_t slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    if (!ParsePackConfig(text, base, config, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

}  // namespace kstpack
