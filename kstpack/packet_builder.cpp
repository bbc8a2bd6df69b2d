/*
 * Turns the configured feeds into packet files held in memory. For each section, in index order,
 * it fetches and parses the feeds one after another, pools their stories in config order and hands
 * the pool to WriteSection, whose bytes and counts go into the result. A feed that fails costs
 * only its own stories: its error stays in its report and the loop goes on.
 */
#include "kstpack/packet_builder.h"

#include <algorithm>

#include "kstpack/feed_fetch.h"
#include "kstpack/feed_parser.h"

namespace kstpack {

PacketBuild BuildPacket(const PackConfig& config, const PacketDate& date, const FeedProgress& progress) {
    PacketBuild build;
    const FetchLimits limits{config.timeoutSeconds, config.maxBytes};
    for (int index = 0; index < kPackSections; ++index) {
        const auto& feeds = config.sections[static_cast<std::size_t>(index)];
        std::vector<FeedItem> items;
        for (const FeedSource& source : feeds) {
            FeedReport report;
            report.section = index;
            report.location = source.location;
            std::string document;
            ParsedFeed parsed;
            if (FetchFeed(source.location, limits, document, report.error) &&
                ParseFeed(document, parsed, report.error)) {
                report.ok = true;
                // The cap is per feed, not per section: with items = 10, a feed of 25 stories
                // gives its first 10 and a feed of 4 gives all 4.
                const std::size_t take = std::min(parsed.items.size(), static_cast<std::size_t>(source.items));
                report.items = static_cast<int>(take);
                std::move(parsed.items.begin(), parsed.items.begin() + static_cast<std::ptrdiff_t>(take),
                          std::back_inserter(items));
            }
            // Must come before the push_back below, which moves the report's strings away.
            if (progress) {
                progress(report);
            }
            build.feeds.push_back(std::move(report));
        }
        if (index >= kFixedPackSections && items.empty()) {
            continue;
        }
        SectionFile file = WriteSection(index, items, date);
        SectionReport& section = build.sections[static_cast<std::size_t>(index)];
        section.itemsWritten = file.itemsWritten;
        section.itemsLeftOut = file.itemsLeftOut;
        // Stories came in but none fitted the limits: the file is dropped, while the counts set
        // above still tell how many were left out.
        if (index >= kFixedPackSections && file.itemsWritten == 0) {
            continue;
        }
        section.written = true;
        if (index < kFixedPackSections) {
            build.newsItems += file.itemsWritten;
        }
        build.files.push_back(
            {std::string(kSections[static_cast<std::size_t>(index)].fileName), std::move(file.bytes)});
    }
    return build;
}

}   // namespace kstpack
