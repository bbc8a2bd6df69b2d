// kstpack.conf: which feeds fill which section, and where the packet goes.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "kstpack/section_writer.h"

namespace kstpack {

inline constexpr std::string_view kDefaultConfigName = "kstpack.conf";

struct FeedSource {
    std::string location;   // http(s) URL or a file path (made absolute)
    int items = 0;          // at most this many stories from the feed
};

struct PackConfig {
    std::string incoming;               // where KESTREL.ZIP is put
    long timeoutSeconds = 30;           // per feed, the whole transfer
    long maxBytes = 4L * 1024 * 1024;   // per feed
    int defaultItems = 10;
    std::array<std::vector<FeedSource>, kPackSections> sections;
};

// Reads the text of a config file; relative paths are taken from
// baseDirectory (the config file's own). False with "line N: reason".
bool ParsePackConfig(std::string_view text, const std::string& baseDirectory, PackConfig& config, std::string& error);
bool LoadPackConfig(const std::string& path, PackConfig& config, std::string& error);

// http:// or https:// (any case).
bool IsWebAddress(std::string_view location);

}   // namespace kstpack
