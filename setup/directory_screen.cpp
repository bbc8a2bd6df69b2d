// The directories screen: the kept packets' directories (made when they do
// not exist), the transfer program and the swap directory.
#include <cctype>
#include <cerrno>
#include <cstdio>

#include "setup/import_script.h"
#include "setup/setup.h"
#include "setup/setup_input.h"

namespace {

constexpr std::string_view kTodayPrompt = "FULL directory of \"today's\" Kestrel packet files\r\n";
constexpr const char* kOlderPrompt = "FULL directory of Kestrel packet files; %d days old\r\n";
constexpr std::string_view kMakeFailed = "\r\nError!  Unable to create directory.  Try again? (Y/N) ";
// A directory that cannot hold packets: the reason, then the same question.
constexpr std::string_view kClashStart = "\r\nError!  That directory cannot hold packets:\r\n";
constexpr std::string_view kClashQuestion = ".\r\nTry again? (Y/N) ";
constexpr std::string_view kTransferPrompt = "Enter FULL command path of your DSZ/GSZ file transfer utility\r\n";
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

// A relative slot is the door directory's (the door and the import both
// work from there), whatever setup's own working directory is.
MakeResult MakeDirectory(const std::string& doorDirectory, const std::string& path) {
    const std::string full = IsAbsolutePath(path) ? path : doorDirectory + path;
    // Other failures (above all: it exists already) accept the entry.
    return MakeDirectoryAt(full) ? MakeResult::made : MakeResult::pathNotFound;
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

// After a directory could not be made, or cannot hold packets: Y or N,
// nothing else, echoed. True for another try.
bool AskTryAgain(Console& console, std::string_view question) {
    console.Write(question);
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

// Why the entry for slot cannot hold packets (the root, the door directory
// or one above it, or a place shared with a slot settled before it), or
// empty when it can.
std::string Clash(const SetupSession& session, int slot, const std::string& text) {
    ReaderConfig trial = session.config;
    SetFieldText(trial.packetDirs[slot], WithSeparator(text));
    return SlotClash(trial, session.configDirectory, slot, slot);
}

// One kept packet's directory, made if need be and stored with one
// trailing separator. Asked again while it cannot be made or cannot hold
// packets and the sysop says so; a no leaves the stored one as it was.
// False when the entry was left empty: the screen ends there.
bool AskPacketDirectory(Console& console, SetupSession& session, int slot) {
    ReaderConfig& config = session.config;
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
        std::string question(kMakeFailed);
        if (MakeDirectory(session.configDirectory, text) != MakeResult::pathNotFound) {
            const std::string clash = Clash(session, slot, text);
            if (clash.empty()) {
                SetFieldText(config.packetDirs[slot], WithSeparator(text));
                return true;
            }
            question = std::string(kClashStart) + clash + std::string(kClashQuestion);
        }
        if (!AskTryAgain(console, question)) {
            return true;
        }
    }
}

// A prompt, its input bar and the edited text, trimmed.
std::string AskText(Console& console, std::string_view prompt, std::string text, std::size_t maxLength) {
    console.SetTextColour(pc::kLightCyan);
    console.SetBackground(pc::kBlack);
    console.Write(prompt);
    InputBar(console);
    EditPath(console, text, maxLength);
    TrimInput(text);
    return text;
}

}   // namespace

void DirectoryScreen(SetupSession& session) {
    Console& console = *session.console;
    ReaderConfig& config = session.config;
    DrawScreenHeader(console, SetupScreen::directories);
    console.SetBackground(pc::kBlack);
    for (int slot = 0; slot < KeptIssues(config); ++slot) {
        if (!AskPacketDirectory(console, session, slot)) {
            return;
        }
    }
    SetFieldText(config.transferCommand,
                 AskText(console, kTransferPrompt, FieldText(config.transferCommand), kCommandInputLength));
    SetFieldText(config.swapDirectory,
                 WithSeparator(AskText(console, kSwapPrompt, FieldText(config.swapDirectory), kDirectoryInputLength)));
}
