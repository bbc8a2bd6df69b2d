// The door's home screen: four items under the title box, a lightbar in
// ANSI, one scene of mouse buttons in RIPscrip.
#include "door/main_menu.h"
#include "door/menu_frame.h"

#include <array>
#include <cstdio>
#include <string_view>

#include "door/door_state.h"
#include "door/kit/door_kit.h"
#include "door/screens.h"

namespace {

constexpr uint8_t kHighlight = 0x1F;
constexpr uint8_t kNormal = 0x4F;
constexpr int16_t kFirstItemRow = 12;
constexpr int16_t kItemColumn = 26;
constexpr int16_t kItemCount = 4;

enum MenuIndex : int16_t { readArticles = 0, selectPacket = 1, downloadPacket = 2, exitToBbs = 3 };

constexpr std::array<std::string_view, kItemCount> kItems = {
    "     \x1b[33mR \x1b[37m- Read Articles       ",
    "     \x1b[33mS \x1b[37m- Select Packet       ",
    "     \x1b[33mD \x1b[37m- Download Packet     ",
    "     \x1b[33mX \x1b[37m- Exit to BBS         ",
};
constexpr std::string_view kItemKeys = "RSDX";

constexpr std::string_view kMenuBox =
    "\x1b[25C\x1b[41m\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4 \x1b[33mMain Menu \x1b[37m"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\r\n"
    "\x1b[25C                             \r\n"
    "\x1b[25C     \x1b[33mR \x1b[37m- Read Articles       \r\n"
    "\x1b[25C     \x1b[33mS \x1b[37m- Select Packet       \r\n"
    "\x1b[25C     \x1b[33mD \x1b[37m- Download Packet     \r\n"
    "\x1b[25C     \x1b[33mX \x1b[37m- Exit to BBS         \r\n"
    "\x1b[25C                             \r\n"
    "\x1b[25C\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4";


// The scene's three "%s": today's date, the packet date, the version.
constexpr const char* kRipScriptHead =
    "\r\n"
    "!|*|1K|Y00000100|1B00000000LC0100000F080700000007000000\r\n"
    "!|1U0101HQ2C0000\r\n"
    "!|1B00000000LC010000080F0700000007000000\r\n"
    "!|1U0706HK270000|S0101|B0F0DH821|W0|c0F\r\n"
    "!|Y01000100|@5V0FKestrel News Reader|c0E|Y00000100\r\n"
    "!|@2X18";
constexpr const char* kRipScriptCreditJoin = "\r\n!|@5R1N";
constexpr const char* kRipScriptTail =
    "|S040C|B002FHR9N|Y07000300\r\n"
    "!|1B0000020268010E0F0F080700000E07000000|1U0197DE9M0000|Y00000100\r\n"
    "!|1B00000201DU010E0F0F080700000E07000000|1UDK97HQ9M2A00<>Redraw/CTRL-R<>^R|c00\r\n"
    "!|1B0000020268010E0F09080100000E01000000|1UCX31GW4B0000|1U0Z314X4B0000|c0F\r\n"
    "!|@1J35Today's Date|c0E|@1R3O%s|c0F|@DK35Packet Date\r\n"
    "!|1B0000020268010E0F0F080700000E01000000|1U5T31BZ8B0000\r\n"
    "!|1B00000201E2010E0F0B080300000E03000000|1U6841BJ4N1X00<>Read Articles<>R^M\r\n"
    "!|1U6951BK5N2B00<>Select Packet<>S^M|1U6861BJ6N1W00<>Download Packet<>D^M\r\n"
    "!|1U6971BK7N2G00<>Exit<>X^M|c0F|Y07000200|@7334Main Menu|c0E|Y00000100\r\n"
    "!|@DQ3P%s|c0F|Y02000400|@BW0O%s\r\n"
    "!|#|#|#\r\n";

constexpr char kBell = 7;

int16_t menuIndex = readArticles;


void DrawItem(int16_t index, bool highlighted) {
    DoorSetCursor(static_cast<int16_t>(kFirstItemRow + index), kItemColumn);
    DoorSetAttribute(highlighted ? kHighlight : kNormal);
    DoorDisplayEmulated(kItems[static_cast<std::size_t>(index)], true);
}

void MoveHighlight(int16_t to) {
    DrawItem(menuIndex, false);
    menuIndex = to;
    DrawItem(menuIndex, true);
    ParkCursor();
}

void InstallHooks() {
    if (session.ripMode) {
        InstallRedrawHooks(DrawRipMainMenu);
    } else {
        InstallRedrawHooks(RedrawMainMenu);
        session.menuSelection = &menuIndex;
    }
}

// Back from a sub-screen: ours are the hooks again, and the screen comes
// back; the title box is still there unless the whole screen was used.
void ReturnFromSubScreen(bool wholeScreen) {
    InstallHooks();
    if (session.ripMode) {
        DrawRipMainMenu();
    } else if (wholeScreen) {
        RedrawMainMenu();
    } else {
        DrawMainFrame();
        DrawItem(menuIndex, true);
        ParkCursor();
    }
}

}  // namespace

std::string RipMainMenuScript(const char* today, const char* packetDate) {
    std::string format(kRipScriptHead);
    format.append(kCreditLine1);
    format.append(kRipScriptCreditJoin);
    format.append(kCreditLine2);
    format.append(kRipScriptTail);
    // The credits hold no '%', so the text can stand as the format.
    int size = std::snprintf(nullptr, 0, format.c_str(), today, packetDate, kVersionText);
    std::string script(static_cast<std::size_t>(size) + 1, '\0');
    std::snprintf(script.data(), script.size(), format.c_str(), today, packetDate, kVersionText);
    script.resize(static_cast<std::size_t>(size));
    return script;
}

void DrawMainFrame() {
    MakeTodayDate();
    ClearMenuRows();
    DoorSetCursor(10, 1);
    DoorDisplayEmulated(kMenuBox, true);
    DrawDateLines();
    DrawBottomBar(BottomBar::redrawOnly);
}

void RedrawMainMenu() {
    DoorSetAttribute(0x0F);
    DoorClearScreen();
    DoorDisplayEmulated(titleBox, true);
    DrawMainFrame();
    DrawItem(session.menuSelection ? *session.menuSelection : menuIndex, true);
    ParkCursor();
}

void DrawRipMainMenu() {
    MakeTodayDate();
    DoorDisplay(RipMainMenuScript(session.todayDate, packets.packetDates[packets.currentPacket]));
    DoorDisplay(kRipCursorOff);
}

void RunMainMenu() {
    menuIndex = readArticles;
    InstallHooks();
    if (session.ripMode) {
        DrawRipMainMenu();
    } else {
        RedrawMainMenu();
    }

    for (;;) {
        int16_t key = UpperCaseKey(ReadCallerKey());
        switch (key) {
        case kKeyUp:
        case kKeyPageUp:
        case kKeyLeft:
            if (!session.ripMode) MoveHighlight(static_cast<int16_t>((menuIndex + kItemCount - 1) % kItemCount));
            continue;
        case kKeyDown:
        case kKeyPageDown:
        case kKeyRight:
            if (!session.ripMode) MoveHighlight(static_cast<int16_t>((menuIndex + 1) % kItemCount));
            continue;
        case kKeyCtrlR:
            if (session.ripMode) {
                DrawRipMainMenu();
            } else {
                RedrawMainMenu();
            }
            continue;
        case kKeyEnter:
            break;
        default:
            if (key > 0 && key < 256) {
                std::size_t letter = kItemKeys.find(static_cast<char>(key));
                if (letter != std::string_view::npos) {
                    if (session.ripMode) {
                        menuIndex = static_cast<int16_t>(letter);
                    } else {
                        MoveHighlight(static_cast<int16_t>(letter));
                    }
                }
            }
            continue;
        }

        switch (menuIndex) {
        case readArticles:
            SectionMenu();
            ReturnFromSubScreen(false);
            break;
        case selectPacket:
            if (packets.packetCount < 2) {
                DoorPutChar(kBell);
                break;
            }
            PacketMenu();
            ReturnFromSubScreen(false);
            break;
        case downloadPacket:
            if (session.localSession == 1 || readerConfig.downloadEnabled == 0) {
                DoorPutChar(kBell);
                break;
            }
            DownloadPacket();
            ReturnFromSubScreen(true);
            break;
        default:
            return;
        }
    }
}
