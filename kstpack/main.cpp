// kstpack: the day's Kestrel news packet from RSS and Atom feeds.
#include <cstdio>
#include <string>
#include <string_view>

#include "kstpack/pack_config.h"
#include "kstpack/packet_builder.h"
#include "kstpack/packet_zip.h"

#ifndef KESTREL_VERSION
// Has to be a string literal, since the --version text is joined with it at compile time.
#define KESTREL_VERSION "unknown"
#endif

namespace {

// For the calling script: 0 also covers --help and --version, 1 means no story or an archive that
// could not be written, and 2 a bad command line or config.
constexpr int kExitPacketMade = 0;
constexpr int kExitNoPacket = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "usage: kstpack [--quiet] [CONFIG]\n"
    "Builds today's KESTREL.ZIP from the feeds that CONFIG (default kstpack.conf)\n"
    "names and puts it into the incoming directory for the import script.\n"
    "  -q, --quiet  no progress lines (failures are still reported)\n"
    "  -h, --help   this text\n"
    "  --version    the version\n";

std::string Stories(int n) { return std::to_string(n) + (n == 1 ? " story" : " stories"); }

}   // namespace

int main(int argc, char** argv) {
    bool quiet = false;
    std::string configPath(kstpack::kDefaultConfigName);
    bool pathGiven = false;
    // Arguments act in order: --help before an unknown option still prints the help and exits with
    // 0, after it the usage error comes first. An empty argument, a lone dash or a second path is
    // a usage error.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--quiet" || arg == "-q") {
            quiet = true;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return kExitPacketMade;
        } else if (arg == "--version") {
            std::puts("kstpack (Kestrel News Reader) " KESTREL_VERSION);
            return kExitPacketMade;
        } else if (!arg.empty() && arg.front() != '-' && !pathGiven) {
            configPath = arg;
            pathGiven = true;
        } else {
            std::fputs(kUsage, stderr);
            return kExitUsage;
        }
    }

    kstpack::PackConfig config;
    std::string error;
    if (!kstpack::LoadPackConfig(configPath, config, error)) {
        std::fprintf(stderr, "kstpack: %s\n", error.c_str());
        return kExitUsage;
    }

    // Handed to BuildPacket to report on single feeds. Failures go to stderr even with --quiet.
    // Names are printed with a length because a string_view need not end in a null byte.
    const auto progress = [&](const kstpack::FeedReport& feed) {
        const std::string_view section = kstpack::kSections[static_cast<std::size_t>(feed.section)].name;
        if (!feed.ok) {
            std::fprintf(stderr, "kstpack: %.*s: %s: %s\n", static_cast<int>(section.size()), section.data(),
                         feed.location.c_str(), feed.error.c_str());
        } else if (!quiet) {
            std::printf("%.*s: %s: %s\n", static_cast<int>(section.size()), section.data(), feed.location.c_str(),
                        Stories(feed.items).c_str());
            // stdout is usually buffered in full when it goes to a pipe or file; without the
            // flush, lines would show up late and out of step with stderr.
            std::fflush(stdout);
        }
    };
    const kstpack::PacketBuild build = kstpack::BuildPacket(config, kstpack::TodayPacketDate(), progress);

    // Runs after the build, so these lines follow the feed reports.
    for (int i = 0; i < kstpack::kPackSections; ++i) {
        const kstpack::SectionReport& section = build.sections[static_cast<std::size_t>(i)];
        if (section.itemsLeftOut > 0 && !quiet) {
            const std::string_view name = kstpack::kSections[static_cast<std::size_t>(i)].name;
            std::printf("%.*s: %s left out, the section is full\n", static_cast<int>(name.size()), name.data(),
                        Stories(section.itemsLeftOut).c_str());
        }
    }
    // A failed feed does not by itself end the run; what counts is whether any news story came in.
    // Without one, WritePacketZip is not called.
    if (build.newsItems == 0) {
        std::fputs("kstpack: no packet made: no story in any of the five news sections\n", stderr);
        return kExitNoPacket;
    }
    if (!kstpack::WritePacketZip(config.incoming, build.files, error)) {
        std::fprintf(stderr, "kstpack: no packet made: %s\n", error.c_str());
        return kExitNoPacket;
    }
    if (!quiet) {
        std::printf("%s written to %s: %s\n", std::string(kstpack::kArchiveName).c_str(), config.incoming.c_str(),
                    Stories(build.newsItems).c_str());
    }
    return kExitPacketMade;
}
