// The directories screen: the kept packets' directories (made when they do
// not exist), the transfer program and the swap directory.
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

// The prompt above a kept packet's input bar: today's, or n days old.
void PacketDirectoryPrompt(Console& console, int slot) {
    console.SetTextColour(pc::kLightCyan);
    if (slot == 0) {
        console.Write(kTodayPrompt);
    } else {
        char prompt[80];
        std::snprintf(prompt, sizeof prompt, kOlderPrompt, slot);
        console.Write(prompt);
    }
}

// After a directory could not be made: Y or N, nothing else, echoed.
// True for another try.
bool AskTryAgain(Console& console) {
    console.Write(kMakeFailed);
    int answer;
    do {
        answer = std::toupper(WaitKey(console));
    } while (answer != 'Y' && answer != 'N');
    console.Write(std::string(1, char(answer)));
    console.Write("\r\n\r\n");
    if (answer == 'N') {
        return false;
    }
    console.Write("\r\n");
    return true;
}

// One kept packet's directory, made if need be and stored with one
// trailing separator. Asked again while it cannot be made and the sysop
// says so; a no leaves the stored one as it was. False when the entry was
// left empty: the screen ends there.
bool AskPacketDirectory(Console& console, ReaderConfig& config, int slot) {
    std::string text = FieldText(config.packetDirs[slot]);
    for (;;) {
        PacketDirectoryPrompt(console, slot);
        InputBar(console);
        EditPath(console, text, kDirectoryInputLength);
        TrimInput(text);
        if (text.empty()) {
            return false;
        }
        console.SetBackground(pc::kBlack);
        console.Write("\r\n\r\n");
        StripSeparators(text);
        if (MakeDirectory(text) != MakeResult::pathNotFound) {
            SetFieldText(config.packetDirs[slot], WithSeparator(text));
            return true;
        }
        if (!AskTryAgain(console)) {
            return true;
        }
    }
}

// A prompt, its input bar and the edited text, trimmed.
std::string AskText(Console& console, std::string_view prompt, std::string text,
                    std::size_t maxLength) {
    console.SetTextColour(pc::kLightCyan);
    console.SetBackground(pc::kBlack);
    console.Write(prompt);
    InputBar(console);
    EditPath(console, text, maxLength);
    TrimInput(text);
    return text;
}

}  // namespace

void DirectoryScreen(SetupSession& session) {
    Console& console = *session.console;
    ReaderConfig& config = session.config;
    DrawScreenHeader(console, SetupScreen::directories);
    console.SetBackground(pc::kBlack);
    for (int slot = 0; slot < KeptIssues(config); ++slot) {
        if (!AskPacketDirectory(console, config, slot)) {
            return;
        }
    }
    SetFieldText(config.transferCommand,
                 AskText(console, kTransferPrompt, FieldText(config.transferCommand), kCommandInputLength));
    SetFieldText(config.swapDirectory,
                 WithSeparator(AskText(console, kSwapPrompt, FieldText(config.swapDirectory),
                                       kDirectoryInputLength)));
}
