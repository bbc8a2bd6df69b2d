// The directories screen: the kept packets' directories (made when they do
// not exist), the transfer program and the swap directory.
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>

#include <sys/stat.h>

#include "setup/setup.h"
#include "setup/setup_input.h"

namespace {

constexpr std::string_view kTodayPrompt = "FULL directory of \"today's\" Kestrel packet files\r\n";
constexpr const char* kOlderPrompt = "FULL directory of Kestrel packet files; %d days old\r\n";
constexpr std::string_view kMakeFailed =
    "\r\nError!  Unable to create directory.  Try again? (Y/N) ";
constexpr std::string_view kTransferPrompt =
    "Enter FULL command path of your DSZ/GSZ file transfer utility\r\n";
constexpr std::string_view kSwapPrompt = "\r\n\r\nEnter directory to hold swap file\r\n";
constexpr std::size_t kDirectoryInputLength = 64;
constexpr std::size_t kCommandInputLength = 65;

void InputBar(Console& console) {
    console.SetTextColour(pc::kWhite);
    console.Write(": ");
    console.SetBackground(pc::kBlue);
    console.ClearToEndOfRow();
}

// Trailing separators off, but the root stays itself.
void StripSeparators(std::string& text) {
    while (text.size() > 1 && text.back() == kDirectorySeparator) {
        text.pop_back();
    }
}

// Exactly one trailing separator; the result still fits a 66-byte field.
std::string WithSeparator(std::string text) {
    if (!text.empty() && text.back() != kDirectorySeparator) {
        if (text.size() > kDirectoryInputLength) {
            text.resize(kDirectoryInputLength);
        }
        text.push_back(kDirectorySeparator);
    }
    return text;
}

enum class MakeResult { made, pathNotFound };

MakeResult MakeDirectory(const std::string& path) {
    // Other failures (above all: it exists already) accept the entry.
    if (::mkdir(path.c_str(), 0777) != 0 && errno == ENOENT) {
        return MakeResult::pathNotFound;
    }
    return MakeResult::made;
}

}  // namespace

void DirectoryScreen(SetupSession& session) {
    Console& console = *session.console;
    ReaderConfig& config = session.config;
    std::array<std::string, 5> working;
    for (std::size_t slot = 0; slot < working.size(); ++slot) {
        working[slot] = FieldText(config.packetDirs[slot]);
    }
    DrawScreenHeader(console, SetupScreen::directories);
    console.SetBackground(pc::kBlack);

    for (int slot = 0; slot < KeptIssues(config); ++slot) {
        std::string& text = working[std::size_t(slot)];
        for (bool settled = false; !settled;) {
            console.SetTextColour(pc::kLightCyan);
            if (slot == 0) {
                console.Write(kTodayPrompt);
            } else {
                char prompt[80];
                std::snprintf(prompt, sizeof prompt, kOlderPrompt, slot);
                console.Write(prompt);
            }
            InputBar(console);
            EditPath(console, text, kDirectoryInputLength);
            TrimInput(text);
            if (text.empty()) {
                return;
            }
            console.SetBackground(pc::kBlack);
            console.Write("\r\n\r\n");
            StripSeparators(text);
            if (MakeDirectory(text) == MakeResult::pathNotFound) {
                console.Write(kMakeFailed);
                int answer;
                do {
                    answer = std::toupper(WaitKey(console));
                } while (answer != 'Y' && answer != 'N');
                console.Write(std::string(1, char(answer)));
                console.Write("\r\n\r\n");
                if (answer == 'N') {
                    settled = true;
                } else {
                    console.Write("\r\n");
                }
                continue;
            }
            text = WithSeparator(text);
            SetFieldText(config.packetDirs[slot], text);
            settled = true;
        }
    }

    console.SetTextColour(pc::kLightCyan);
    console.SetBackground(pc::kBlack);
    console.Write(kTransferPrompt);
    InputBar(console);
    std::string command = FieldText(config.transferCommand);
    EditPath(console, command, kCommandInputLength);
    TrimInput(command);
    SetFieldText(config.transferCommand, command);

    console.SetTextColour(pc::kLightCyan);
    console.SetBackground(pc::kBlack);
    console.Write(kSwapPrompt);
    InputBar(console);
    std::string swap = FieldText(config.swapDirectory);
    EditPath(console, swap, kDirectoryInputLength);
    TrimInput(swap);
    SetFieldText(config.swapDirectory, WithSeparator(swap));
}
