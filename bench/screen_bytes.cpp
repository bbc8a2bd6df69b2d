// Bytes an ANSI caller is sent for each of the door's main screens, what
// they take on the line at 2400 and 14400 bps (10 bits a byte), and any
// colour sequence that changes nothing. Prints rows of the bench table.
//
//   bench_screens [--show] PACKETDIR...
//
// --show also prints each redundant sequence with the bytes around it.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tools/screenshot_capture.h"

int main(int argc, char** argv) {
    const bool show = argc > 1 && std::string_view(argv[1]) == "--show";
    if (argc < (show ? 3 : 2)) {
        std::fputs("usage: bench_screens [--show] PACKETDIR...\n", stderr);
        return 2;
    }
    const std::vector<std::string> dirs(argv + (show ? 2 : 1), argv + argc);
    struct Screen {
        const char* name;
        std::string_view keys;
    };
    constexpr Screen kScreens[] = {
        {"main menu", capture::kMainMenuKeys},
        {"section menu", capture::kSectionMenuKeys},
        {"article page (frame and first page)", capture::kArticleKeys},
    };
    int status = 0;
    for (const Screen& screen : kScreens) {
        const capture::ScreenCapture shot = capture::CaptureScreen(dirs, std::string(screen.keys));
        if (!shot.reached) {
            std::fprintf(stderr, "bench_screens: the door ended before the %s was drawn\n", screen.name);
            status = 1;
            continue;
        }
        const double bytes = static_cast<double>(shot.screenBytes.size());
        // The terminal's colours are followed from the first screen on.
        const std::size_t screenStart = shot.allBytes.size() - shot.screenBytes.size();
        std::printf(
            "| bytes to an ANSI caller: %s | %zu bytes; %.2f s at 2400 bps, %.2f s at 14400 bps; "
            "%d redundant colour sequences | none redundant |\n",
            screen.name, shot.screenBytes.size(), bytes * 10 / 2400, bytes * 10 / 14400,
            capture::RedundantColourSequences(shot.allBytes, screenStart));
        std::vector<std::size_t> where;
        capture::RedundantColourSequences(shot.allBytes, screenStart, &where);
        for (std::size_t at : where) {
            if (!show) break;
            const std::size_t from = at < 40 ? 0 : at - 40;
            std::string context;
            for (char c : shot.allBytes.substr(from, at + 20 - from)) {
                const auto byte = static_cast<unsigned char>(c);
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", byte);
                context += byte >= 0x20 && byte < 0x7F ? std::string(1, c) : std::string(hex);
            }
            std::printf("    %s: offset %zu: ...%s\n", screen.name, at - screenStart, context.c_str());
        }
    }
    return status;
}
