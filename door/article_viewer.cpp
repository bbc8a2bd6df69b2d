// The article viewer: one section a page at a time, with its neighbours a
// key away.
#include <algorithm>
#include <string>

#include "door/door_state.h"
#include "door/headline_rule.h"
#include "door/kit/door_kit.h"
#include "door/menu_frame.h"
#include "door/read_marks.h"
#include "door/reading.h"
#include "door/screens.h"

namespace {

constexpr uint8_t kHeadlineColour = 0x0E;
constexpr uint8_t kStoryColour = 0x0B;
constexpr uint8_t kClearedColour = 0x0F;
constexpr uint8_t kTitleBarColour = 0x11;
constexpr uint8_t kTitleNameColour = 0x1E;
constexpr uint8_t kTitleDateColour = 0x1F;

constexpr int16_t kRipPageSize = 32;
constexpr int16_t kHelpRow = 6;
constexpr int16_t kBarHelpColumn = 67;

constexpr int16_t kKeyCtrlD = 4;
constexpr int16_t kKeyCtrlU = 21;
constexpr int16_t kKeyCtrlP = 16;
constexpr int16_t kKeyCtrlN = 14;
constexpr int16_t kKeyCtrlZ = 26;

constexpr const char* kRipBold = "\x1b[1m";
constexpr const char* kRipClearWindow = "\x1b[2J";
constexpr const char* kHelpCursorBack = "\x1b[D";

constexpr const char* kRipArticleScene[] = {
    "\r\n",
    "!|*|1K|w0204250Z10|Y00000100|1B00000000LC0100000F080700000001000000\r\n",
    "!|1U0101HQ9O0000|1B00000201E2010E0F0B080300000E03000000\r\n",
    "!|1U0E8E3K902800<>Page Up<>^U|1U4U8E80901T00<>Page Down<>^D\r\n",
    "!|1UE68EHC902A00<>Prev. Article<>^P|1U9Q8ECW902600<>Next Article<>^N|Y00000200\r\n",
    "!|1B0000020268010E0F0F080700000E07000000|1U019B9L9O0000|W0|c00|Y00000100\r\n",
    "!|1B00000201DU010E0F0F080700000E07000000|1U9Q9BDN9O1X00<>Exit<>X\r\n",
    "!|1UDS9BHP9O1W00<>Redraw/CTRL-R<>^R|c0F|Y07000100\r\n",
};
constexpr const char* kRipArticleTitle = "!|@0F07";   // name - date
constexpr const char* kRipArticleVersionLine =
    "!|1B0000020268010E0F080F0700000E01000000|1UG10DH40R0000|c00|Y02000400\r\n";
constexpr const char* kRipArticleVersion = "!|@G60E";   // version
constexpr const char* kRipSceneEnd = "|#|#|#\r\n";

// Read marks: Tab jumps to the next headline new to this caller, also from
// a button in the title bar of the RIPscrip scene, between the section's
// name and the version box.
constexpr int16_t kKeyTab = 9;
constexpr const char* kRipNextNewButton = "!|1B00000201E2010E0F0B080300000E03000000|1U9Q0DFT0R0000<>Next New<>^I\r\n";
constexpr std::string_view kHelpNextNewLine =
    "\x1b[19C\xBA \x1b[36mTAB                \x1b[37m- \x1b[33mNext New Headline\x1b[34m\xBA\r\n";
constexpr std::string_view kHelpExitLine = "\x1b[19C\xBA \x1b[36mX ";
constexpr char kBell = 7;

int16_t ViewerRows() { return std::max<int16_t>(doorControl.screenLength, 3); }

const char* CurrentPacketDate() { return packets.packetDates[packets.currentPacket]; }

void DrawTitleBar(int16_t sectionIndex) {
    DoorSetAttribute(kTitleBarColour);
    DoorClearLine();
    DoorSetAttribute(kTitleNameColour);
    DoorPrintf(" %s", std::string(SectionName(sectionIndex, packets.sectionCount)).c_str());
    DoorSetAttribute(kTitleDateColour);
    DoorPrintf(" - %s", CurrentPacketDate());
}

int16_t LastLineOf(int16_t firstLine, int16_t pageSize, int16_t lineCount) {
    return static_cast<int16_t>(std::min<int>(firstLine + pageSize - 1, lineCount - 1));
}

// Pointers the redraw hooks read; put back when the viewer returns, so that
// no hook is left reading a finished call's state.
class SharedViewerState {
public:
    SharedViewerState(int16_t* section, int16_t* first, int16_t* last, int16_t* pageSize)
        : savedSelection_(session.menuSelection) {
        session.menuSelection = section;
        reading.viewerFirstLine = first;
        reading.viewerLastLine = last;
        reading.viewerPageSize = pageSize;
    }
    ~SharedViewerState() {
        session.menuSelection = savedSelection_;
        reading.viewerFirstLine = nullptr;
        reading.viewerLastLine = nullptr;
        reading.viewerPageSize = nullptr;
    }
    SharedViewerState(const SharedViewerState&) = delete;
    SharedViewerState& operator=(const SharedViewerState&) = delete;

private:
    int16_t* savedSelection_;
};

bool SharedStateSet() {
    return session.menuSelection && reading.viewerFirstLine && reading.viewerLastLine && reading.viewerPageSize;
}

void ShowSharedPage() {
    ShowArticlePage(*reading.viewerFirstLine, *reading.viewerLastLine, *reading.viewerPageSize, *session.menuSelection);
}

}   // namespace

const std::string_view kArticleHelpBox =
    "\x1b[19C\x1b[34m\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xB5 \x1b[37mHelp "
    "\x1b[34m\xC6\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB\r\n"
    "\x1b[19C\xBA                                       \xBA\r\n"
    "\x1b[19C\xBA \x1b[36mCTRL-U/UP ARROW    \x1b[37m- \x1b[33mPage Up          \x1b[34m\xBA\r\n"
    "\x1b[19C\xBA \x1b[36mCTRL-D/DOWN ARROW  \x1b[37m- \x1b[33mPage Down        \x1b[34m\xBA\r\n"
    "\x1b[19C\xBA \x1b[36mCTRL-P/LEFT ARROW  \x1b[37m- \x1b[33mPrevious Article \x1b[34m\xBA\r\n"
    "\x1b[19C\xBA \x1b[36mCTRL-N/RIGHT ARROW \x1b[37m- \x1b[33mNext Article     \x1b[34m\xBA\r\n"
    "\x1b[19C\xBA \x1b[36mCTRL-R             \x1b[37m- \x1b[33mRedraw Screen    \x1b[34m\xBA\r\n"
    "\x1b[19C\xBA \x1b[36mX                  \x1b[37m- \x1b[33mExit             \x1b[34m\xBA\r\n"
    "\x1b[19C\xBA                                       \xBA\r\n"
    "\x1b[19C\xC8\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xB5 \x1b[37mAny key to exit "
    "\x1b[34m\xC6\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBC";

int16_t AnsiPageSize() { return static_cast<int16_t>(ViewerRows() - 2); }

namespace {

// The section's first line opens in the headline colour; at the top of a
// later page only the line above is looked at, so a headline carried over
// from the page before shows in the story colour.
bool PageStartsInHeadline(int16_t firstLine, bool newsStyle) {
    if (!newsStyle) {
        return false;
    }
    return firstLine == 0 || HeadlineLineAfter(false, DisplayLine(firstLine - 1), DisplayLine(firstLine));
}

// The colour for the line after line k, set when it changes.
bool FollowHeadline(int k, bool headline) {
    const bool next = HeadlineLineAfter(headline, DisplayLine(k), DisplayLine(k + 1));
    if (next != headline) {
        DoorSetAttribute(next ? kHeadlineColour : kStoryColour);
    }
    return next;
}

// A headline new to the caller shows the mark in its indent, then goes on
// in the colour it had. False (nothing sent) for any other line.
bool ShowNewMark(int k, bool newsStyle, bool headline) {
    if (!newsStyle || !ShowsAsNew(k)) {
        return false;
    }
    DoorSetAttribute(kNewMarkColour);
    DoorDisplay(kNewHeadlineMark);
    DoorSetAttribute(headline ? kHeadlineColour : kStoryColour);
    return true;
}

// No line end after the last line, so that a full page never scrolls.
void ShowLastLine(int16_t lastLine, bool newsStyle, bool headline) {
    DoorClearLine();
    if (ShowNewMark(lastLine, newsStyle, headline)) {
        DoorPrintf("%s", DisplayLine(lastLine));
    } else if (newsStyle) {
        DoorPrintf("    %s", DisplayLine(lastLine));
    } else {
        DoorDisplay(DisplayLine(lastLine));
    }
}

// A short page leaves the rows below it cleared.
void ClearBelowPage(int16_t firstLine, int16_t lastLine, int16_t pageSize) {
    if (lastLine - firstLine < pageSize - 1) {
        DoorSetAttribute(kClearedColour);
        for (int rows = (pageSize - 1) - (lastLine - firstLine); rows > 0; --rows) {
            DoorDisplay("\r\n");
            DoorClearLine();
        }
    }
}

}   // namespace

void ShowArticlePage(int16_t firstLine, int16_t lastLine, int16_t pageSize, int16_t sectionIndex) {
    const bool newsStyle = sectionIndex < kFixedSections;
    const char* indentFormat = newsStyle ? "    %s\r\n" : "%s\r\n";

    if (session.ripMode) {
        DoorSetCursor(1, 1);
        DoorDisplay(kRipBold);
    } else {
        DoorSetCursor(2, 1);
    }

    bool headline = PageStartsInHeadline(firstLine, newsStyle);
    DoorSetAttribute(headline ? kHeadlineColour : kStoryColour);
    for (int k = firstLine; k < lastLine; ++k) {
        DoorClearLine();
        if (ShowNewMark(k, newsStyle, headline)) {
            DoorPrintf("%s\r\n", DisplayLine(k));
        } else {
            DoorPrintf(indentFormat, DisplayLine(k));
        }
        if (newsStyle) {
            headline = FollowHeadline(k, headline);
        }
    }
    ShowLastLine(lastLine, newsStyle, headline);
    ClearBelowPage(firstLine, lastLine, pageSize);
    NotePageShown(firstLine, lastLine);
}

void DrawArticleFrame(int16_t sectionIndex) {
    DoorSetAttribute(kClearedColour);
    DoorClearScreen();
    DrawTitleBar(sectionIndex);

    const int16_t bottom = ViewerRows();
    DoorSetCursor(bottom, 1);
    DoorSetAttribute(0x1F);
    DoorClearLine();
    DoorSetCursor(bottom, kBarHelpColumn);
    DoorSetAttribute(0x1E);
    DoorDisplay("CTRL-Z ");
    DoorSetAttribute(0x1F);
    DoorDisplay("- Help");
}

void SendRipArticleScreen(int16_t sectionIndex) {
    std::string scene;
    for (const char* line : kRipArticleScene) {
        scene += line;
    }
    scene += kRipArticleTitle;
    scene += SectionName(sectionIndex, packets.sectionCount);
    scene += " - ";
    scene += CurrentPacketDate();
    scene += "\r\n";
    if (ReadMarksOn()) {
        scene += kRipNextNewButton;
    }
    scene += kRipArticleVersionLine;
    scene += kRipArticleVersion;
    scene += kVersionText;
    scene += kRipSceneEnd;
    DoorDisplay(scene);

    DoorSetAttribute(kClearedColour);
    DoorDisplay(kRipClearWindow);
    DoorDisplay(kRipCursorOff);
}

void RedrawArticleAnsi() {
    if (!SharedStateSet()) {
        return;
    }
    DrawArticleFrame(*session.menuSelection);
    ShowSharedPage();
    ParkCursor();
}

void RedrawArticleRip() {
    if (!SharedStateSet()) {
        return;
    }
    SendRipArticleScreen(*session.menuSelection);
    ShowSharedPage();
}

namespace {

// A section for the viewer; the read marks note it opened.
int16_t LoadViewerSection(int16_t section) {
    const int16_t lineCount = LoadSection(section);
    if (lineCount != 0) {
        NoteSectionLoaded(section);
    }
    return lineCount;
}

// The viewer's place: the section shown, its lines and the page on screen.
struct Viewer {
    int16_t section = 0;
    int16_t shownSections = 0;
    int16_t lineCount = 0;
    int16_t firstLine = 0;
    int16_t lastLine = 0;
    int16_t pageSize = 0;
    bool rip = false;
};

void ShowPage(Viewer& viewer) {
    viewer.lastLine = LastLineOf(viewer.firstLine, viewer.pageSize, viewer.lineCount);
    ShowArticlePage(viewer.firstLine, viewer.lastLine, viewer.pageSize, viewer.section);
    if (!viewer.rip) {
        ParkCursor();
    }
}

void DrawViewerScreen(const Viewer& viewer) {
    if (viewer.rip) {
        SendRipArticleScreen(viewer.section);
    } else {
        DrawArticleFrame(viewer.section);
    }
}

// The first screen: the frame for the caller's face, then the first page.
void OpenViewer(Viewer& viewer) {
    viewer.rip = session.ripMode != 0;
    InstallRedrawHooks(viewer.rip ? RedrawArticleRip : RedrawArticleAnsi);
    DrawViewerScreen(viewer);
    viewer.pageSize = viewer.rip ? kRipPageSize : AnsiPageSize();
    viewer.firstLine = 0;
    ShowPage(viewer);
}

void PageDown(Viewer& viewer) {
    if (viewer.lastLine != viewer.lineCount - 1) {
        viewer.firstLine = static_cast<int16_t>(viewer.firstLine + viewer.pageSize);
        ShowPage(viewer);
    }
}

void PageUp(Viewer& viewer) {
    if (viewer.firstLine != 0) {
        viewer.firstLine = static_cast<int16_t>(viewer.firstLine - viewer.pageSize);
        ShowPage(viewer);
    }
}

// The neighbours wrap round the sections shown.
int16_t PreviousSection(const Viewer& viewer) {
    return viewer.section == 0 ? static_cast<int16_t>(viewer.shownSections - 1)
                               : static_cast<int16_t>(viewer.section - 1);
}

int16_t NextSection(const Viewer& viewer) {
    return viewer.section == viewer.shownSections - 1 ? static_cast<int16_t>(0)
                                                      : static_cast<int16_t>(viewer.section + 1);
}

// False when the new section yields no line: back to the section menu.
// atFirstNew: open it on the page of its first headline new to the caller.
bool ChangeSection(Viewer& viewer, int16_t newSection, bool atFirstNew = false) {
    viewer.section = newSection;
    viewer.lineCount = LoadViewerSection(viewer.section);
    if (viewer.lineCount == 0) {
        return false;
    }
    if (viewer.rip) {
        SendRipArticleScreen(viewer.section);
    } else {
        DoorSetCursor(1, 1);
        DrawTitleBar(viewer.section);
    }
    viewer.firstLine = 0;
    if (atFirstNew) {
        const int k = NextUnseenHeadline(0);
        if (k > 0) {
            viewer.firstLine = static_cast<int16_t>(k - k % viewer.pageSize);
        }
    }
    ShowPage(viewer);
    return true;
}

void RedrawViewer(Viewer& viewer) {
    DrawViewerScreen(viewer);
    ShowPage(viewer);
}

// The page that holds line k.
void ShowPageOf(Viewer& viewer, int k) {
    viewer.firstLine = static_cast<int16_t>(k - k % viewer.pageSize);
    ShowPage(viewer);
}

// Tab: the next headline this caller has not seen, after this page, then
// in the sections after this one (round to the first), then above this
// page. A bell when none is left. False when a section to move to yields
// no line: back to the section menu.
bool JumpToNextNew(Viewer& viewer) {
    int k = NextUnseenHeadline(viewer.lastLine + 1);
    if (k >= 0) {
        ShowPageOf(viewer, k);
        return true;
    }
    for (int16_t step = 1; step < viewer.shownSections; ++step) {
        const auto section = static_cast<int16_t>((viewer.section + step) % viewer.shownSections);
        if (section >= kFixedSections || NewInSection(section) == 0) {
            continue;
        }
        return ChangeSection(viewer, section, true);
    }
    k = NextUnseenHeadline(0);
    if (k >= 0) {
        ShowPageOf(viewer, k);
        return true;
    }
    DoorPutChar(kBell);
    return true;
}

// The help box with the read marks' key, before the Exit line.
std::string HelpBoxWithNextNew() {
    std::string box(kArticleHelpBox);
    const std::size_t at = box.find(kHelpExitLine);
    if (at != std::string::npos) {
        box.insert(at, kHelpNextNewLine);
    }
    return box;
}

// The help box over the page until a key, on the ANSI face only.
void ShowViewerHelp(Viewer& viewer) {
    if (viewer.rip) {
        return;
    }
    DoorSetCursor(kHelpRow, 1);
    if (ReadMarksOn()) {
        DoorDisplayEmulated(HelpBoxWithNextNew());
    } else {
        DoorDisplayEmulated(kArticleHelpBox);
    }
    DoorDisplayEmulated(kHelpCursorBack);
    ReadCallerKey();
    ShowPage(viewer);
}

// False when the key leaves the viewer.
bool HandleViewerKey(Viewer& viewer, int16_t key) {
    switch (key) {
        case kKeyEnter:
        case kKeyCtrlD:
        case kKeyDown:
        case kKeyPageDown:
            PageDown(viewer);
            return true;
        case kKeyCtrlU:
        case kKeyUp:
        case kKeyPageUp:
            PageUp(viewer);
            return true;
        case kKeyCtrlP:
        case kKeyLeft:
            return ChangeSection(viewer, PreviousSection(viewer));
        case kKeyCtrlN:
        case kKeyRight:
            return ChangeSection(viewer, NextSection(viewer));
        case kKeyCtrlR:
            DoorMeasureCallerWidth();
            RedrawViewer(viewer);
            return true;
        case kKeyCtrlZ:
            ShowViewerHelp(viewer);
            return true;
        case kKeyTab:
            return !ReadMarksOn() || JumpToNextNew(viewer);
        case 'X':
            return false;
        default:
            return true;
    }
}

// The next key, once the page drawn has gone out and the record a
// section's opening changed is written.
int16_t ViewerKey() {
    SaveReadMarksAfterPage();
    return ReadCallerKey();
}

}   // namespace

void ArticleViewer(int16_t sectionIndex) {
    Viewer viewer;
    viewer.shownSections = ShownSections(packets.sectionCount);
    viewer.section = sectionIndex;
    viewer.lineCount = LoadViewerSection(viewer.section);
    if (viewer.lineCount == 0) {
        return;
    }
    SharedViewerState shared(&viewer.section, &viewer.firstLine, &viewer.lastLine, &viewer.pageSize);
    OpenViewer(viewer);
    while (HandleViewerKey(viewer, UpperCaseKey(ViewerKey()))) {
    }
    SaveReadMarks();
}
