// Select Packet: the caller picks today's packet or an older day's.
#include <cstdio>
#include <string>

#include "door/door_state.h"
#include "door/menu_frame.h"
#include "door/kit/door_kit.h"
#include "door/screens.h"

namespace {

constexpr int16_t kFirstItemRow = 12;
constexpr int16_t kItemColumn = 26;
constexpr uint8_t kPlainItem = 0x4F;
constexpr uint8_t kHighlightedItem = 0x1F;

constexpr const char* kItemFormat = "       \x1b[33m%d \x1b[37m- %s        \r\n";
constexpr std::string_view kBoxTop =
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4 \x1b[33mSelect Packet\x1b[37m \xC4\xC4\xC4\xC4\xC4\xC4\xC4";
constexpr std::string_view kBoxBlank = "                             ";
constexpr std::string_view kBoxBottom =
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4";

constexpr std::string_view kRipHead =
    "\r\n"
    "!|*|1K|S040C|B0000HR9P|Y00000200|1B0000020268010E0F0F080700000E07000000\r\n"
    "!|1U019B9L9O0000|W0|c00|Y00000100\r\n"
    "!|1B00000201DU010E0F0F080700000E07000000|1U9Q9BDN9O1X00<>Exit<>X\r\n"
    "!|1UDS9BHP9O2A00<>Redraw/CTRL-R<>^R|1B00000000LC0100000F080700000001000000\r\n"
    "!|1U5Z2QBP900000|c0F|Y07000200|@6X2YSelect Packet|Y00000100\r\n"
    "!|1B00000201E2010E0F0B080300000E03000000\r\n";
constexpr const char* kRipButtons[5] = {
    "!|1U6F42B94O2G00<>%s<>1^M\r\n",
    "!|1U6F52B95O0000<>%s<>2^M\r\n",
    "!|1U6F62B96O0000<>%s<>3^M\r\n",
    "!|1U6F72B97O0000<>%s<>4^M\r\n",
    "!|1U6F82B98O0000<>%s<>5^M\r\n",
};
constexpr std::string_view kRipFrame =
    "!|c0F|Y00000100|1B00000000LC0100000F080700000007000000\r\n"
    "!|1U0101HQ2C0000|1B00000000LC010000080F0700000007000000\r\n"
    "!|1U0706HK270000|S0101|B0F0DH821|Y01000100\r\n"
    "!|@5V0FKestrel News Reader|c0E|Y00000100\r\n"
    "!|@2X18";
constexpr std::string_view kRipVersionAt = "@BW0O";

std::string ItemLine(int16_t index) {
    char line[64];
    std::snprintf(line, sizeof line, kItemFormat, index + 1, packets.packetDates[index]);
    return line;
}

void DrawPacket(int16_t index, uint8_t attribute) {
    DoorSetCursor(static_cast<int16_t>(kFirstItemRow + index), kItemColumn);
    DoorSetAttribute(attribute);
    DoorDisplayEmulated(ItemLine(index));
}

void DrawMenuBody() {
    MakeTodayDate();
    ClearMenuRows();
    DrawBottomBar(BottomBar::exitAndRedraw);

    DoorSetCursor(10, kItemColumn);
    DoorSetAttribute(kPlainItem);
    DoorDisplayEmulated(kBoxTop);
    DoorSetCursor(11, kItemColumn);
    DoorDisplay(kBoxBlank);
    for (int16_t i = 0; i < packets.packetCount; ++i) {
        DoorSetCursor(static_cast<int16_t>(kFirstItemRow + i), kItemColumn);
        DoorDisplayEmulated(ItemLine(i));
    }
    DoorSetCursor(static_cast<int16_t>(kFirstItemRow + packets.packetCount), kItemColumn);
    DoorDisplay(kBoxBlank);
    DoorSetCursor(static_cast<int16_t>(kFirstItemRow + 1 + packets.packetCount), kItemColumn);
    DoorDisplay(kBoxBottom);

    DrawDateLines();
}

// Ctrl-R and the kit's after-chat and after-shell procedure in ANSI.
void RedrawPacketMenu() {
    DoorSetAttribute(0x0F);
    DoorClearScreen();
    DoorDisplayEmulated(titleBox);
    DrawMenuBody();
    DrawPacket(session.menuSelection != nullptr ? *session.menuSelection : packets.currentPacket,
               kHighlightedItem);
    ParkCursor();
}

// The RIP face, on opening, Ctrl-R and by the kit's hooks.
void SendRipPacketMenu() {
    MakeTodayDate();
    DoorDisplay(kRipHead);
    for (int16_t i = 0; i < packets.packetCount && i < 5; ++i) {
        DoorPrintf(kRipButtons[i], packets.packetDates[i]);
    }
    std::string frame(kRipFrame);
    frame += RipCreditsAndDates(kRipVersionAt);
    DoorDisplay(frame);
    DoorDisplay(kRipCursorOff);
}

}  // namespace

void PacketMenu() {
    int16_t selection = packets.currentPacket;
    const bool rip = session.ripMode != 0;
    if (!rip) {
        session.menuSelection = &selection;
        InstallRedrawHooks(RedrawPacketMenu);
        DrawMenuBody();
        DrawPacket(selection, kHighlightedItem);
        ParkCursor();
    } else {
        InstallRedrawHooks(SendRipPacketMenu);
        SendRipPacketMenu();
    }

    for (;;) {
        const int16_t key = UpperCaseKey(ReadCallerKey());
        if (key == kKeyEnter) {
            packets.currentPacket = selection;
            break;
        }
        if (key == 'X') {
            break;
        }
        if (key == kKeyCtrlR) {
            if (rip) {
                SendRipPacketMenu();
            } else {
                RedrawPacketMenu();
            }
            continue;
        }
        int16_t next;
        if (key >= '1' && key <= '5') {
            int16_t digit = static_cast<int16_t>(key - '0');
            if (digit > packets.packetCount) {
                DoorPutChar(7);
                continue;
            }
            next = static_cast<int16_t>(digit - 1);
        } else if (!rip && (key == kKeyUp || key == kKeyLeft || key == kKeyPageUp)) {
            next = static_cast<int16_t>(selection == 0 ? packets.packetCount - 1 : selection - 1);
        } else if (!rip && (key == kKeyDown || key == kKeyRight || key == kKeyPageDown)) {
            next = static_cast<int16_t>(selection >= packets.packetCount - 1 ? 0 : selection + 1);
        } else {
            continue;
        }
        if (rip) {
            selection = next;
            continue;
        }
        DrawPacket(selection, kPlainItem);
        selection = next;
        DrawPacket(selection, kHighlightedItem);
        ParkCursor();
    }
    ProbeSections();
}
