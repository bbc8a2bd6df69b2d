// A day's packet from the configured feeds: fetch, parse, write sections.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "kstpack/pack_config.h"
#include "kstpack/packet_zip.h"
#include "kstpack/section_writer.h"

namespace kstpack {

// What became of one feed.
struct FeedReport {
    int section = 0;
    std::string location;
    bool ok = false;
    int items = 0;       // stories taken from it
    std::string error;   // when !ok
};

struct SectionReport {
    bool written = false;   // the file is in the packet
    int itemsWritten = 0;
    int itemsLeftOut = 0;
};

struct PacketBuild {
    std::vector<PacketFile> files;
    std::array<SectionReport, kPackSections> sections{};
    std::vector<FeedReport> feeds;
    int newsItems = 0;   // stories in the five fixed sections
};

using FeedProgress = std::function<void(const FeedReport&)>;

// Fetches every feed (a failed one is reported and passed over) and writes
// the five fixed sections always, Movies and Boxoffice when they have a
// story. progress, when set, hears of each feed as soon as it is done.
PacketBuild BuildPacket(const PackConfig& config, const PacketDate& date, const FeedProgress& progress = {});

}   // namespace kstpack
