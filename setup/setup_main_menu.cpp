// SETUP's frame: start-up, the screen header, the main menu, the save.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

#include <sys/stat.h>

#include "setup/import_script.h"
#include "setup/setup.h"
#include "setup/setup_input.h"

namespace {

constexpr std::string_view kProgramTitle = "Kestrel News Reader Setup v1.0";
constexpr std::string_view kCreditLine1 = "Copyright (c) 2026 Kestrel Software";
constexpr std::string_view kCreditLine2 = "Written for today's BBS hosts";

// What differs between the screens' headers; the title and credit texts are shared. lineBreaks is
// written from row 5 and so sets where the body starts: 3 breaks lead to row 8, column 1, and 2
// breaks to row 7.
struct HeaderLayout {
    std::string_view name;
    int nameColumn;
    int lineBreaks;
    int creditLine2Column;
};

// Looked up with the SetupScreen value as the index, so the order here has to follow that enum,
// and a new screen needs its entry in the matching place.
constexpr std::array<HeaderLayout, 4> kHeaders = {{
    {"Main Menu", 36, 3, 27},
    {"Toggles and Switches", 30, 3, 27},
    {"Directories", 35, 3, 26},
    {"Batch File Setup", 32, 2, 27},
}};

constexpr std::string_view kMainMenuText =
    "     #T - Toggles and Switches\r\n"
    "     #D - Directories\r\n"
    "     #B - Generate Batch Files\r\n"
    "     #Q - Quit Setup and Save Configuration";
constexpr std::string_view kSelection = "Selection ";
constexpr std::string_view kArrow = "==> ";
constexpr std::string_view kSaveFailed = "ERROR!  Couldn't save KSTREAD.CFG!\n";
constexpr std::string_view kNotSaved = "Configuration not saved.\n";

}   // namespace

// Leaves the cursor at column 1 of the body's first row, which is where the menu text is then
// drawn. The background is still blue on return, so whoever draws the body sets its own, as
// DrawMenuText does.
void DrawScreenHeader(Console& console, SetupScreen screen) {
    const HeaderLayout& layout = kHeaders[std::size_t(screen)];
    console.SetTextColour(pc::kWhite);
    console.SetBackground(pc::kBlack);
    console.ClearScreen();
    // Set only after the clear, so that the body stays black and just the five header rows turn
    // blue.
    console.SetBackground(pc::kBlue);
    const struct {
        std::string_view text;
        int column;
        uint8_t colour;
    } rows[5] = {
        {kProgramTitle, 24, pc::kWhite},
        {kCreditLine1, 25, pc::kWhite},
        {kCreditLine2, layout.creditLine2Column, pc::kWhite},
        {{}, 1, pc::kWhite},
        {layout.name, layout.nameColumn, pc::kYellow},
    };
    for (int row = 1; row <= 5; ++row) {
        const auto& line = rows[row - 1];
        console.SetCursor(row, 1);
        // The row is cleared from column 1 before its text goes in, so the blue runs across the
        // full width. Row 4 has no text and stays an empty band.
        console.ClearToEndOfRow();
        console.SetCursor(row, line.column);
        console.SetTextColour(line.colour);
        console.Write(line.text);
    }
    for (int i = 0; i < layout.lineBreaks; ++i) {
        console.Write("\r\n");
    }
}

// Has to run before the menu, the save or ShowConfig, since they use the path, the record and the
// load result set here. It does not set session.console, which MainMenu needs.
void StartSetup(SetupSession& session, const char* directoryArgument) {
    session.configDirectory.clear();
    // An empty argument would otherwise turn into the root directory.
    if (directoryArgument != nullptr && directoryArgument[0] != '\0') {
        session.configDirectory = directoryArgument;
        // back() is allowed here because the argument is known not to be empty. On Windows C:\DOOR
        // becomes C:\DOOR\, while a path that already ends in the separator is left alone.
        if (session.configDirectory.back() != kDirectorySeparator) {
            session.configDirectory.push_back(kDirectorySeparator);
        }
    }
    // With no directory given this is the bare file name, so the file is looked for in the current
    // directory.
    session.configPath = session.configDirectory + kConfigFileName;
    // The result is kept beside the record: LoadProblem reads it for the menu's warning, and
    // SaveSetupConfig hands it to the save.
    session.loaded = LoadReaderConfigForSetup(session.configPath.c_str(), session.config);
    session.importProgram = DefaultImportProgram();
}

// An empty string means there is nothing to report; only the unreadable state gives a text.
std::string LoadProblem(const SetupSession& session) {
    if (session.loaded.kind != ConfigFileState::unreadable) {
        return {};
    }
    return session.configPath + ": " + session.loaded.reason;
}

// Q only returns: nothing is saved in here, and the changes stay in session.config for
// SaveSetupConfig. The whole screen is drawn again on each pass because the other screens draw
// over it.
void MainMenu(SetupSession& session) {
    Console& console = *session.console;
    for (;;) {
        DrawScreenHeader(console, SetupScreen::mainMenu);
        DrawMenuText(console, kMainMenuText, pc::kLightCyan, pc::kWhite, pc::kBlack);
        console.SetCursor(14, 6);
        console.SetTextColour(pc::kLightBlue);
        console.Write(kSelection);
        console.SetTextColour(pc::kYellow);
        console.Write(kArrow);
        if (const std::string problem = LoadProblem(session); !problem.empty()) {
            // A record that could not be read is said, not passed over:
            // the new one shown instead is never saved over it.
            console.SetCursor(17, 1);
            console.SetTextColour(pc::kYellow);
            console.Write("     Could not read " + problem + "\r\n");
            console.Write("     These are a new record's settings; setup will not save them over that file.");
            // Back to the place right after the prompt: column 6, plus 10 for "Selection " and 4
            // for the arrow, gives 20.
            console.SetCursor(14, 20);
        }
        console.SetTextColour(pc::kWhite);
        int key;
        for (;;) {
            key = std::toupper(WaitKey(console));
            if (key == 'T') {
                ToggleScreen(session);
            } else if (key == 'D') {
                DirectoryScreen(session);
            } else if (key == 'B') {
                BatchFileScreen(session);
            } else if (key != 'Q') {
                // A key that is not on the menu waits for the next one in the inner loop, without
                // drawing the screen again.
                continue;
            }
            break;
        }
        console.Write(std::string(1, char(key)));
        if (key == 'Q') {
            return;
        }
    }
}

// Works on a copy, so the session keeps its values as they were. On failure everything the sysop
// needs goes to out, and the caller gets false.
bool SaveSetupConfig(const SetupSession& session, std::FILE* out) {
    // A damaged issuesKept never goes back to the file.
    ReaderConfig record = session.config;
    record.issuesKept = int16_t(KeptIssues(record));
    NormaliseSwitches(record);
    // Nor a text field without its terminator.
    for (auto* field : {&record.packetDirs[0], &record.packetDirs[1], &record.packetDirs[2], &record.packetDirs[3],
                        &record.packetDirs[4], &record.transferCommand, &record.swapDirectory}) {
        // strnlen gives the full size only when no terminator was found; the last byte is then
        // given up for one. The list compiles only while all seven fields are arrays of the same
        // type and size.
        if (strnlen(*field, sizeof *field) == sizeof *field) {
            (*field)[sizeof *field - 1] = '\0';
        }
    }
    std::string reason;
    if (SaveReaderConfig(session.configPath.c_str(), record, session.loaded, &reason)) {
        return true;
    }
    std::fwrite(kSaveFailed.data(), 1, kSaveFailed.size(), out);
    std::fwrite(kNotSaved.data(), 1, kNotSaved.size(), out);
    std::fprintf(out, "%s: %s\n", session.configPath.c_str(), reason.c_str());
    // What the sysop set, so that it can be set again.
    std::fputs("The settings that were not saved:\n", out);
    // Listed from the corrected copy, so the sysop sees the values the save would have written,
    // without notes about out-of-range ones.
    SetupSession shown = session;
    shown.config = record;
    ShowConfig(shown, out);
    std::fflush(out);
    return false;
}

namespace {

// Printable ASCII as it is, every other byte as \xNN, in double quotes.
std::string Readable(std::string_view text) {
    std::string shown = "\"";
    // The unsigned type matters: as a negative char, 0x82 would reach %02X as FFFFFF82 and be cut
    // off by the small buffer.
    for (unsigned char c : text) {
        // A backslash is doubled so that a real one can't be mistaken for the start of \xNN:
        // C:\KST is shown as "C:\\KST".
        if (c == '"' || c == '\\') {
            shown.push_back('\\');
            shown.push_back(char(c));
        } else if (c >= 32 && c < 127) {
            shown.push_back(char(c));
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            shown += escaped;
        }
    }
    return shown + "\"";
}

// A switch's line: the value, what the door does with it, and a note when
// the file holds something else than the save will write.
void ShowSwitch(std::FILE* out, const char* label, int16_t stored, int16_t used) {
    // Given 7 as stored and 0 as used, it prints "7 (out of range: used and saved as 0, No)" after
    // the label.
    if (stored == used) {
        std::fprintf(out, "%s%d (%s)\n", label, stored, used == 1 ? "Yes" : "No");
    } else {
        std::fprintf(out, "%s%d (out of range: used and saved as %d, %s)\n", label, stored, used,
                     used == 1 ? "Yes" : "No");
    }
}

}   // namespace

// Prints the record as it stands in the session, not as the file holds it now; only the size comes
// from the file. It changes nothing and needs no console.
void ShowConfig(const SetupSession& session, std::FILE* out) {
    const ReaderConfig& c = session.config;
    struct stat info {};
    if (::stat(session.configPath.c_str(), &info) == 0) {
        std::fprintf(out, "file             %s (%lld bytes)\n", session.configPath.c_str(),
                     static_cast<long long>(info.st_size));
    } else {
        std::fprintf(out, "file             %s (not found: the new record)\n", session.configPath.c_str());
    }
    // Only the copy is normalised, so that each stored value can still be compared with the one
    // that is used.
    ReaderConfig used = c;
    NormaliseSwitches(used);
    ShowSwitch(out, "downloadEnabled  ", c.downloadEnabled, used.downloadEnabled);
    ShowSwitch(out, "swapEnabled      ", c.swapEnabled, used.swapEnabled);
    ShowSwitch(out, "useXmsEms        ", c.useXmsEms, used.useXmsEms);
    if (c.issuesKept == KeptIssues(c)) {
        std::fprintf(out, "issuesKept       %d\n", c.issuesKept);
    } else {
        std::fprintf(out, "issuesKept       %d (out of range: used and saved as %d)\n", c.issuesKept, KeptIssues(c));
    }
    for (int slot = 0; slot < 5; ++slot) {
        // Slots count from 0, so with 3 issues kept, slots 3 and 4 are marked as not kept.
        std::fprintf(out, "packetDirs[%d]    %s%s\n", slot, Readable(FieldText(c.packetDirs[slot])).c_str(),
                     slot < KeptIssues(c) ? "" : " (not kept)");
    }
    std::fprintf(out, "transferCommand  %s\n", Readable(FieldText(c.transferCommand)).c_str());
    std::fprintf(out, "swapDirectory    %s\n", Readable(FieldText(c.swapDirectory)).c_str());
    // The read marks' switch lives in the reserved bytes: named here, and
    // still shown among them below.
    std::fprintf(out, "readMarks        %d (%s)\n", c.reserved[kReadMarksByte], ReadMarksEnabled(c) ? "Yes" : "No");
    // The bytes are written out only if one of them is set, two hex digits each with no gap: 01 00
    // 00 would read 010000.
    bool zero = std::all_of(std::begin(c.reserved), std::end(c.reserved), [](uint8_t b) { return b == 0; });
    std::fprintf(out, "reserved         %s", zero ? "all zero" : "");
    if (!zero) {
        for (uint8_t b : c.reserved) {
            std::fprintf(out, "%02X", b);
        }
    }
    std::fprintf(out, "\n");
}
