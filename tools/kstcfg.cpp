// kstcfg: writes a KSTREAD.CFG without the full-screen SETUP, for scripted
// installs, the demo and the tests. It starts from the same new record SETUP
// starts from and saves it through the same code.
//
//   kstcfg [-o FILE] [--transfer CMD] [--swapdir DIR] [--download 0|1]
//          [--swap 0|1] [--xms 0|1] DIR...
//
// Each DIR is one packet slot, today's first; issuesKept is their number.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/reader_config.h"

namespace {

constexpr const char* kUsage =
    "usage: kstcfg [-o FILE] [--transfer CMD] [--swapdir DIR] [--download 0|1]\n"
    "              [--swap 0|1] [--xms 0|1] [--marks 0|1] DIR...   (1 to 5 packet directories)\n";

// Directory values end in the separator; the door appends names directly.
// A value that ends in a backslash is a Windows door's (the Windows zip's
// sample record is written here) and has its separator already.
std::string WithSeparator(std::string dir) {
    if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') {
        dir += '/';
    }
    return dir;
}

bool CopyField(char* field, const std::string& value, const char* what) {
    if (value.size() > 65) {
        std::fprintf(stderr, "kstcfg: %s is longer than 65 characters: %s\n", what, value.c_str());
        return false;
    }
    std::memset(field, 0, 66);
    std::memcpy(field, value.data(), value.size());
    return true;
}

bool ParseSwitch(const char* text, int16_t& out) {
    if (std::strcmp(text, "0") == 0 || std::strcmp(text, "1") == 0) {
        out = static_cast<int16_t>(text[0] - '0');
        return true;
    }
    std::fprintf(stderr, "kstcfg: a switch takes 0 or 1, not \"%s\"\n", text);
    return false;
}

}   // namespace

int main(int argc, char** argv) {
    ReaderConfig config;
    NewReaderConfig(config);
    std::string output = kConfigFileName;
    std::vector<std::string> dirs;

    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        bool takesValue = arg == "-o" || arg == "--transfer" || arg == "--swapdir" || arg == "--download" ||
                          arg == "--swap" || arg == "--xms" || arg == "--marks";
        if (takesValue && i + 1 >= argc) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        bool ok = true;
        if (arg == "-o") {
            output = argv[++i];
        } else if (arg == "--transfer") {
            ok = CopyField(config.transferCommand, argv[++i], "the transfer command");
        } else if (arg == "--swapdir") {
            ok = CopyField(config.swapDirectory, WithSeparator(argv[++i]), "the swap directory");
        } else if (arg == "--download") {
            ok = ParseSwitch(argv[++i], config.downloadEnabled);
        } else if (arg == "--swap") {
            ok = ParseSwitch(argv[++i], config.swapEnabled);
        } else if (arg == "--xms") {
            ok = ParseSwitch(argv[++i], config.useXmsEms);
        } else if (arg == "--marks") {
            // Read marks: on in a new record, as SETUP makes it.
            int16_t marks = 1;
            ok = ParseSwitch(argv[++i], marks);
            SetReadMarksEnabled(config, marks == 1);
        } else if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "kstcfg: unknown option %s\n", argv[i]);
            std::fputs(kUsage, stderr);
            return 2;
        } else {
            dirs.emplace_back(arg);
        }
        if (!ok) {
            return 2;
        }
    }
    if (dirs.empty() || dirs.size() > 5) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    for (std::size_t slot = 0; slot < dirs.size(); ++slot) {
        if (!CopyField(config.packetDirs[slot], WithSeparator(dirs[slot]), "a packet directory")) {
            return 2;
        }
    }
    config.issuesKept = static_cast<int16_t>(dirs.size());

    if (!SaveReaderConfig(output.c_str(), config)) {
        std::fprintf(stderr, "kstcfg: could not write %s: %s\n", output.c_str(), std::strerror(errno));
        return 1;
    }
    return 0;
}
