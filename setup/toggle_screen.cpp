// The toggles screen: the three switches and the number of issues kept.
#include <cctype>

#include "setup/setup.h"
#include "setup/setup_input.h"

namespace {

constexpr std::string_view kToggleMenuText =
    "     #S - Swap out to DISK/XMS/EMS memory     #-\r\n"
    "     #X - Use XMS/EMS when swapping out       #-\r\n"
    "     #D - Enable User Download of *.KST files #-\r\n"
    "     #N - Number of Issues to Keep On-line    #-\r\n"
    "     #Q - Quit Back to Main Menu";

constexpr int kValueColumn = 48;
constexpr int kSwapRow = 8, kXmsRow = 9, kDownloadRow = 10, kIssuesRow = 11;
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

}  // namespace

void ToggleScreen(SetupSession& session) {
    Console& console = *session.console;
    ReaderConfig& config = session.config;
    // A damaged switch shows, flips and is saved as what the door does
    // with it.
    NormaliseSwitches(config);
    DrawScreenHeader(console, SetupScreen::toggles);
    DrawMenuText(console, kToggleMenuText, pc::kLightCyan, pc::kWhite, pc::kBlack);
    console.SetCursor(kPromptRow, kPromptColumn);
    console.SetTextColour(pc::kLightBlue);
    console.Write("Selection ");
    console.SetTextColour(pc::kYellow);
    console.Write("==> ");
    console.SetTextColour(pc::kWhite);
    ShowSwitch(console, kSwapRow, config.swapEnabled, false);
    ShowSwitch(console, kXmsRow, config.useXmsEms, false);
    ShowSwitch(console, kDownloadRow, config.downloadEnabled, false);
    console.SetCursor(kIssuesRow, kValueColumn);
    console.Write(IssuesText(config.issuesKept));
    console.SetCursor(kPromptRow, kCursorColumn);

    for (;;) {
        int key = std::toupper(WaitKey(console));
        int16_t* value = nullptr;
        int row = 0;
        switch (key) {
        case 'S': value = &config.swapEnabled; row = kSwapRow; break;
        case 'X': value = &config.useXmsEms; row = kXmsRow; break;
        case 'D': value = &config.downloadEnabled; row = kDownloadRow; break;
        case 'N': {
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
            continue;
        }
        case 'Q':
            return;
        default:
            continue;
        }
        Toggle(*value);
        ShowSwitch(console, row, *value, true);
        console.SetCursor(kPromptRow, kCursorColumn);
    }
}
