// The toggles screen: the three switches, the number of issues kept, and
// the read marks' switch (kept in the record's first reserved byte).
#include <array>
#include <cctype>

#include "setup/setup.h"
#include "setup/setup_input.h"

namespace {

constexpr std::string_view kToggleMenuText =
    "     #S - Swap out to DISK/XMS/EMS memory     #-\r\n"
    "     #X - Use XMS/EMS when swapping out       #-\r\n"
    "     #D - Enable User Download of *.KST files #-\r\n"
    "     #N - Number of Issues to Keep On-line    #-\r\n"
    "     #M - Mark what is new to each caller     #-\r\n"
    "     #Q - Quit Back to Main Menu";

constexpr int kValueColumn = 48;
constexpr int kSwapRow = 8, kXmsRow = 9, kDownloadRow = 10, kIssuesRow = 11, kMarksRow = 12;
// Quit moves down to row 13, right above the prompt, which stays.
constexpr int kPromptRow = 14, kPromptColumn = 6, kCursorColumn = 20;

// The field is one digit wide: a damaged count that does not fit shows as
// "?" until the sysop types a new one.
std::string IssuesText(int16_t issuesKept) {
    if (issuesKept >= 0 && issuesKept <= 9) {
        return std::string(1, char('0' + issuesKept));
    }
    return "?";
}

void ShowSwitch(Console& console, int row, int16_t value, bool padded) {
    console.SetCursor(row, kValueColumn);
    console.Write(value == 1 ? "Yes" : padded ? "No " : "No");
}

void Toggle(int16_t& value) { value = value == 1 ? 0 : 1; }

// The three switches: the key that flips each, and its row.
struct SwitchRow {
    int key;
    int16_t ReaderConfig::*value;
    int row;
};

constexpr std::array<SwitchRow, 3> kSwitches{{
    {'S', &ReaderConfig::swapEnabled, kSwapRow},
    {'X', &ReaderConfig::useXmsEms, kXmsRow},
    {'D', &ReaderConfig::downloadEnabled, kDownloadRow},
}};

void DrawToggleScreen(Console& console, const ReaderConfig& config) {
    DrawScreenHeader(console, SetupScreen::toggles);
    DrawMenuText(console, kToggleMenuText, pc::kLightCyan, pc::kWhite, pc::kBlack);
    console.SetCursor(kPromptRow, kPromptColumn);
    console.SetTextColour(pc::kLightBlue);
    console.Write("Selection ");
    console.SetTextColour(pc::kYellow);
    console.Write("==> ");
    console.SetTextColour(pc::kWhite);
    for (const SwitchRow& line : kSwitches) {
        ShowSwitch(console, line.row, config.*line.value, false);
    }
    console.SetCursor(kIssuesRow, kValueColumn);
    console.Write(IssuesText(config.issuesKept));
    ShowSwitch(console, kMarksRow, ReadMarksEnabled(config) ? 1 : 0, false);
    console.SetCursor(kPromptRow, kCursorColumn);
}

// N: one digit typed in place; anything but 1 to 5 rings the bell and
// keeps the count as it was.
void EditIssuesKept(Console& console, ReaderConfig& config) {
    console.SetTextColour(pc::kYellow);
    console.SetCursor(kIssuesRow, kValueColumn);
    std::string text = IssuesText(config.issuesKept);
    int number = EditNumber(console, text, 1);
    if (number >= 1 && number <= 5) {
        config.issuesKept = int16_t(number);
    } else {
        console.Write("\a");
    }
    console.SetTextColour(pc::kWhite);
    console.SetCursor(kIssuesRow, kValueColumn);
    console.Write(IssuesText(config.issuesKept));
    console.SetCursor(kPromptRow, kCursorColumn);
}

// S, X or D: the switch flips and shows its new value; other keys do nothing.
void FlipSwitch(Console& console, ReaderConfig& config, int key) {
    for (const SwitchRow& line : kSwitches) {
        if (key == line.key) {
            int16_t& value = config.*line.value;
            Toggle(value);
            ShowSwitch(console, line.row, value, true);
            console.SetCursor(kPromptRow, kCursorColumn);
        }
    }
}

// M: the read marks on or off; a stray byte in its place reads as off, so
// it turns on.
void FlipReadMarks(Console& console, ReaderConfig& config) {
    SetReadMarksEnabled(config, !ReadMarksEnabled(config));
    ShowSwitch(console, kMarksRow, ReadMarksEnabled(config) ? 1 : 0, true);
    console.SetCursor(kPromptRow, kCursorColumn);
}

}   // namespace

void ToggleScreen(SetupSession& session) {
    Console& console = *session.console;
    ReaderConfig& config = session.config;
    // A damaged switch shows, flips and is saved as what the door does
    // with it.
    NormaliseSwitches(config);
    DrawToggleScreen(console, config);
    for (;;) {
        const int key = std::toupper(WaitKey(console));
        if (key == 'Q') {
            return;
        }
        if (key == 'N') {
            EditIssuesKept(console, config);
        } else if (key == 'M') {
            FlipReadMarks(console, config);
        } else {
            FlipSwitch(console, config, key);
        }
    }
}
