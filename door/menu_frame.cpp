#include "door/menu_frame.h"

#include <string_view>

#include "door/door_state.h"
#include "door/kit/door_kit.h"
#include "door/screens.h"

namespace {

constexpr std::string_view kTodayLabel = "Today's Date :";
constexpr std::string_view kPacketLabel = "Packet Date :";
constexpr std::string_view kExitKey = "X";
constexpr std::string_view kExitText = " - Exit/";
constexpr std::string_view kRedrawKey = "CTRL-R";
constexpr std::string_view kRedrawText = " - Redraw";

constexpr std::string_view kRipFirstBox = "1B00000000LC0100000F080700000007000000\r\n!|1U0101HQ2C0000";
constexpr std::string_view kRipSecondBox =
    "1B00000000LC010000080F0700000007000000\r\n!|1U0706HK270000|S0101|B0F0DH821|";
constexpr std::string_view kRipName = "@5V0FKestrel News Reader|c0E|Y00000100\r\n!|@2X18";
constexpr std::string_view kRipCredit2Head = "\r\n!|@5R1N";
constexpr std::string_view kRipDatesHead =
    "|1B0000020268010E0F09080100000E01000000\r\n"
    "!|1UCV2QGU400000|1U0X2Q4V400000|c0F|@1H2UToday's Date|c0E|@1P3D";
constexpr std::string_view kRipPacketDate = "|c0F\r\n!|@DI2UPacket Date|c0E|@DO3E";
constexpr std::string_view kRipVersionHead = "|c0F|Y02000400|";
constexpr std::string_view kRipTail = "|#|#|#\r\n";

}   // namespace

void DisplayAt(int16_t row, int16_t column, std::string_view text) {
    DoorSetCursor(row, column);
    DoorDisplay(text);
}

void ParkCursor() { DoorSetCursor(1, 80); }

void ClearMenuRows() {
    DoorSetAttribute(0x0F);
    DoorSetCursor(10, 1);
    // The loop stops one row early because a line feed on the last row would scroll the screen.
    // With 25 rows it clears 10 to 24 and ends on row 25.
    for (int16_t row = 10; row < doorControl.screenLength; ++row) {
        DoorClearLine();
        DoorDisplay("\r\n");
    }
}

void DrawDateLines() {
    DoorSetAttribute(0x0E);
    DisplayAt(10, 1, kTodayLabel);
    DisplayAt(10, 67, kPacketLabel);
    DoorSetAttribute(0x0F);
    DisplayAt(11, 2, session.todayDate);
    DisplayAt(11, 68, packets.packetDates[packets.currentPacket]);
}

void DrawBottomBar(BottomBar bar) {
    const int16_t row = doorControl.screenLength;
    DoorSetCursor(row, 1);
    DoorSetAttribute(0x1E);
    DoorClearLine();
    if (bar == BottomBar::exitAndRedraw) {
        DoorSetCursor(row, 56);
        DoorDisplay(kExitKey);
        DoorSetAttribute(0x1F);
        DoorDisplay(kExitText);
        DoorSetAttribute(0x1E);
    } else {
        // "X - Exit/" takes 9 cells from column 56, so CTRL-R starts at column 65 in both bars.
        // Its 15 cells end at column 79, short of the last cell of the bottom row, where a write
        // can scroll the screen.
        DoorSetCursor(row, 65);
    }
    DoorDisplay(kRedrawKey);
    DoorSetAttribute(0x1F);
    DoorDisplay(kRedrawText);
}

int16_t UpperCaseKey(int16_t key) { return key >= 'a' && key <= 'z' ? static_cast<int16_t>(key - 'a' + 'A') : key; }

// One procedure serves both events, and the earlier hooks are overwritten without being kept.
void InstallRedrawHooks(DoorHook redraw) {
    doorControl.afterChatHook = redraw;
    doorControl.afterShellHook = redraw;
}

// The text has no closing commands, so the caller must add the rest of its scene and the end.
std::string RipTitleFrame(std::string_view betweenBoxes, std::string_view beforeName) {
    std::string text(kRipFirstBox);
    text += betweenBoxes;
    text += kRipSecondBox;
    text += beforeName;
    text += kRipName;
    text += kCreditLine1;
    text += kRipCredit2Head;
    text += kCreditLine2;
    return text;
}

std::string RipDatesAndVersion(std::string_view versionPosition) {
    std::string text(kRipDatesHead);
    text += session.todayDate;
    text += kRipPacketDate;
    text += packets.packetDates[packets.currentPacket];
    text += kRipVersionHead;
    text += versionPosition;
    text += kVersionText;
    text += kRipTail;
    return text;
}
