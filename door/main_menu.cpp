// The door's home screen: four items under the title box, a lightbar in
// ANSI, one scene of mouse buttons in RIPscrip.
#include "door/main_menu.h"

#include <array>
#include <string_view>

#include "door/door_state.h"
#include "door/kit/door_kit.h"
#include "door/lightbar.h"
#include "door/menu_frame.h"
#include "door/read_marks.h"
#include "door/screens.h"

namespace {

// A value here is at once the index into kItems, the place of its key in .letters and the case in
// Choose, so the three must be changed together: key S is letter 1, text 1 and selectPacket.
enum MenuIndex : int16_t { readArticles = 0, selectPacket = 1, downloadPacket = 2, exitToBbs = 3 };

// Each text is 29 cells wide once the colour escapes are taken out, the same as the box's heading,
// blank and bottom. A shorter text would leave a gap in the box and in the bar; Exit to BBS has 9
// blanks after it where Download Packet has 5.
constexpr std::array<std::string_view, 4> kItems = {
    "     \x1b[33mR \x1b[37m- Read Articles       ",
    "     \x1b[33mS \x1b[37m- Select Packet       ",
    "     \x1b[33mD \x1b[37m- Download Packet     ",
    "     \x1b[33mX \x1b[37m- Exit to BBS         ",
};

constexpr std::string_view kRipHead =
    "\r\n"
    "!|*|1K|Y00000100|";
constexpr std::string_view kRipBeforeName = "W0|c0F\r\n!|Y01000100|";
constexpr std::string_view kRipMenuHead =
    "|S040C|B002FHR9N|Y07000300\r\n"
    "!|1B0000020268010E0F0F080700000E07000000|1U0197DE9M0000|Y00000100\r\n"
    "!|1B00000201DU010E0F0F080700000E07000000|1UDK97HQ9M2A00<>Redraw/CTRL-R<>^R|c00\r\n"
    "!|1B0000020268010E0F09080100000E01000000|1UCX31GW4B0000|1U0Z314X4B0000|c0F\r\n"
    "!|@1J35Today's Date|c0E|@1R3O";
constexpr std::string_view kRipButtons =
    "|c0F|@DK35Packet Date\r\n"
    "!|1B0000020268010E0F0F080700000E01000000|1U5T31BZ8B0000\r\n"
    "!|1B00000201E2010E0F0B080300000E03000000|1U6841BJ4N1X00<>Read Articles<>R^M\r\n"
    "!|1U6951BK5N2B00<>Select Packet<>S^M|1U6861BJ6N1W00<>Download Packet<>D^M\r\n"
    "!|1U6971BK7N2G00<>Exit<>X^M|c0F|Y07000200|@7334Main Menu|c0E|Y00000100\r\n"
    "!|@DQ3P";
constexpr std::string_view kRipVersionAt = "|c0F|Y02000400|@BW0O";
// RipScene counts back by this length to put the summary in, so RipMainMenuScript must go on
// ending with exactly this text.
constexpr std::string_view kRipTail = "\r\n!|#|#|#\r\n";

constexpr char kBell = 7;

// What is new to this caller, on a line of its own below the menu box
// (ANSI), in the bottom panel of the scene (RIPscrip).
constexpr int16_t kNewSummaryRow = 19;
constexpr uint8_t kNewSummaryColour = kNewMarkColour;
constexpr std::string_view kRipNewSummaryAt = "\r\n!|c00|Y00000100|@0C9B";

void DrawNewSummary() {
    // The bottom bar stands on row screenLength, so the summary is left out when row 19 is that
    // row or lies below it.
    if (!ReadMarksOn() || kNewSummaryRow >= doorControl.screenLength) return;
    const std::string text = NewSummaryText();
    if (text.empty()) return;
    DoorSetAttribute(kNewSummaryColour);
    // Centres the text on 80 columns, counted from 1: "3 new headlines in 2 sections" has 29
    // characters, (80 - 29) / 2 is 25, and the text starts at column 26.
    DisplayAt(kNewSummaryRow, static_cast<int16_t>((80 - static_cast<int>(text.size())) / 2 + 1), text);
}

int16_t ItemCount() { return static_cast<int16_t>(kItems.size()); }
int16_t FirstItem() { return readArticles; }
// The texts are constants, so scratch stays unused. The index is not checked and must be below
// ItemCount().
std::string_view ItemText(int16_t index, std::string&) { return kItems[static_cast<std::size_t>(index)]; }

std::string RipScene() {
    std::string scene = RipMainMenuScript(session.todayDate, packets.packetDates[packets.currentPacket]);
    const std::string summary = ReadMarksOn() ? NewSummaryText() : std::string();
    // The summary goes in front of the closing commands, since text after them would fall outside
    // the scene. An empty summary leaves the scene as it was built.
    if (!summary.empty()) {
        scene.insert(scene.size() - kRipTail.size(), std::string(kRipNewSummaryAt) + summary);
    }
    return scene;
}

AfterEnter Choose(int16_t item) {
    switch (item) {
        case readArticles:
            SectionMenu();
            return AfterEnter::redrawBody;
        case selectPacket:
            if (packets.packetCount < 2) break;
            PacketMenu();
            return AfterEnter::redrawBody;
        case downloadPacket:
            if (session.localSession == 1 || readerConfig.downloadEnabled == 0) break;
            DownloadPacket();
            return AfterEnter::redrawWhole;
        default:
            return AfterEnter::leave;
    }
    DoorPutChar(kBell);
    return AfterEnter::stay;
}

constexpr LightbarMenu kMainMenu{
    .firstRow = 12,
    .column = 26,
    .itemColour = 0x4F,
    .barColour = 0x1F,
    .box = {.shape = MenuBox::Shape::oneText,
            .heading =
                "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4 \x1b[33mMain Menu \x1b[37m\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4",
            .blank = "                             ",
            .bottom = "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
                      "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4",
            .lineLead = "\x1b[25C",
            .headingLead = "\x1b[41m"},
    .letters = "RSDX",
    .bellDigits = 0,
    .xLeaves = false,
    .opensWhole = true,
    .count = ItemCount,
    .first = FirstItem,
    .item = ItemText,
    .ripScene = RipScene,
    .enter = Choose,
    .ansiRedraw = RedrawMainMenu,
    .ripRedraw = DrawRipMainMenu,
    .afterBody = DrawNewSummary,
};

}   // namespace

// The pieces before the two dates and the version text each end in a position command that the
// next value completes, so the order of the appends is fixed. Both arguments must be terminated
// strings; they go in unchanged.
std::string RipMainMenuScript(const char* today, const char* packetDate) {
    std::string scene(kRipHead);
    scene += RipTitleFrame(kRipNextLine, kRipBeforeName);
    scene += kRipMenuHead;
    scene += today;
    scene += kRipButtons;
    scene += packetDate;
    scene += kRipVersionAt;
    scene += kVersionText;
    scene += kRipTail;
    return scene;
}

// The kit's hooks pass no argument, so this procedure and the next tie the shared drawing code to
// kMainMenu.
void RedrawMainMenu() { RedrawMenu(kMainMenu); }

void DrawRipMainMenu() { SendRipMenu(kMainMenu); }

void RunMainMenu() { RunMenu(kMainMenu); }
