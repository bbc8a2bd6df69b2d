// The batch file screen: writes the import script beside KSTREAD.CFG and
// shows it as it is written.
#include <cstdio>

#include "common/full_io.h"
#include "common/share_open.h"
#include "common/temp_files.h"
#include "common/unique_fd.h"
#include "setup/import_script.h"
#include "setup/setup.h"
#include "setup/setup_input.h"

namespace {

constexpr std::string_view kOnlyOnePacket = "You don't need to use this function, press any key.";
constexpr std::string_view kIncomingPrompt = "What directory will contain the new KESTREL.ZIP?\r\n";
constexpr std::string_view kOpenFailed = "Unable to open batch file, press any key.";
constexpr std::string_view kWriteFailed = "Unable to write batch file, press any key.";
constexpr const char* kTodayUnset = "The directory of today's packets is not set";
constexpr const char* kOlderUnset = "The directory of packets %d days old is not set";
constexpr std::string_view kUnsetAdvice =
    ", so the batch file\r\nwould work on the wrong directory.  Set it on the Directories screen "
    "first,\r\npress any key.";
constexpr std::string_view kClashAdvice =
    ",\r\nso the batch file would lose packets.  Set the directories apart on the\r\n"
    "Directories screen first, press any key.";
constexpr std::string_view kIncomingAdvice =
    ",\r\nso the batch file would lose packets.  Give a directory of its own, press any key.";
constexpr std::string_view kUnquotable =
    "A directory's name cannot hold a double quote or a control character,\r\npress any key.";
constexpr const char* kTempTag = "new";
constexpr const char* kCreated = "\r\n\r\n%s created, press any key.";
constexpr std::size_t kIncomingLength = 65;

// On the screen every line ends in CR LF, whatever the file uses.
void ShowPart(Console& console, std::string_view part) {
    std::string shown;
    for (std::size_t i = 0; i < part.size(); ++i) {
        if (part[i] == '\n' && (i == 0 || part[i - 1] != '\r')) {
            shown.push_back('\r');
        }
        shown.push_back(part[i]);
    }
    console.Write(shown);
}

void Finish(Console& console, std::string_view message) {
    console.Write(message);
    WaitKey(console);
}

// Why an unset slot stops the script: today's directory, or n days old.
std::string UnsetReason(int slot) {
    char reason[96];
    if (slot == 0) {
        std::snprintf(reason, sizeof reason, "%s", kTodayUnset);
    } else {
        std::snprintf(reason, sizeof reason, kOlderUnset, slot);
    }
    return reason;
}

// What stops the script before the incoming directory is asked: one kept
// packet needs no script; an unset slot would act on the current directory
// of whoever runs it; directories that share a place would lose packets.
// True when one was shown.
bool RefusedForTheDirectories(Console& console, const SetupSession& session) {
    const ReaderConfig& config = session.config;
    if (KeptIssues(config) == 1) {
        Finish(console, kOnlyOnePacket);
        return true;
    }
    if (int slot = FirstUnsetSlot(config); slot >= 0) {
        console.Write(UnsetReason(slot));
        Finish(console, kUnsetAdvice);
        return true;
    }
    if (const std::string clash = DirectoryClash(config, session.configDirectory); !clash.empty()) {
        console.Write(clash);
        Finish(console, kClashAdvice);
        return true;
    }
    return false;
}

// The directory the new KESTREL.ZIP arrives in, typed on the blue bar;
// empty when none was given.
std::string AskIncoming(Console& console) {
    console.Write(kIncomingPrompt);
    console.SetTextColour(pc::kWhite);
    console.Write(" : ");
    console.SetBackground(pc::kBlue);
    console.ClearToEndOfRow();
    std::string incoming;
    EditPath(console, incoming, kIncomingLength);
    TrimInput(incoming);
    console.SetTextColour(pc::kWhite);
    console.SetBackground(pc::kBlack);
    console.Write("\r\n\r\n\r\n");
    return incoming;
}

// An incoming directory that is one of the packets' own would lose them.
// True when that was shown.
bool RefusedForTheIncoming(Console& console, const SetupSession& session, const std::string& incoming) {
    if (kPlatformImportScript == ImportScriptKind::windowsCmd && !CmdQuotable(incoming)) {
        // No Windows name holds one, and cmd.exe could not be handed it.
        console.SetTextColour(pc::kLightCyan);
        Finish(console, kUnquotable);
        return true;
    }
    const std::string clash = IncomingClash(session.config, session.configDirectory, incoming);
    if (clash.empty()) {
        return false;
    }
    console.SetTextColour(pc::kLightCyan);
    console.Write(clash);
    Finish(console, kIncomingAdvice);
    return true;
}

// Every part to the file and to the screen; false when a write failed.
bool WriteAndShow(Console& console, int fd, ImportScriptKind kind, const SetupSession& session,
                  const std::string& incoming) {
    bool written = true;
    for (const std::string& part : MakeImportScript(kind, session.config, incoming, session.importProgram)) {
        written = written && WriteFully(fd, part);
        ShowPart(console, part);
    }
    return written;
}

// Written beside the old script and renamed over it, run bit set first: a
// run from cron that is under way reads the old script to its end, and the
// next one reads the new one whole.
void WriteScript(Console& console, const SetupSession& session, const std::string& incoming) {
    constexpr ImportScriptKind kind = kPlatformImportScript;
    const std::string path = session.configDirectory + std::string(ImportScriptName(kind));
    RemoveStaleTemporaries(path, kTempTag);
    std::string temporary;
    UniqueFd file(CreateTemporary(path, kTempTag, 0666, temporary));
    if (!file.Valid()) {
        Finish(console, kOpenFailed);
        return;
    }
    const bool written = WriteAndShow(console, file.Get(), kind, session, incoming);
    if (!PutScriptInPlace(file.Release(), written, temporary, path, kind == ImportScriptKind::posixShell)) {
        // The old script, if any, stays as it was.
        console.SetTextColour(pc::kWhite);
        Finish(console, std::string("\r\n\r\n") + std::string(kWriteFailed));
        return;
    }
    console.SetTextColour(pc::kLightCyan);
    char created[4200];
    std::snprintf(created, sizeof created, kCreated, path.c_str());
    Finish(console, created);
}

}   // namespace

void BatchFileScreen(SetupSession& session) {
    Console& console = *session.console;
    DrawScreenHeader(console, SetupScreen::batchFile);
    console.SetTextColour(pc::kLightCyan);
    console.SetBackground(pc::kBlack);
    if (RefusedForTheDirectories(console, session)) {
        return;
    }
    const std::string incoming = AskIncoming(console);
    if (incoming.empty() || RefusedForTheIncoming(console, session, incoming)) {
        return;
    }
    WriteScript(console, session, incoming);
}
