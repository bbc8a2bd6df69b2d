// Select Packet: the caller picks today's packet or an older day's.
#include <array>
#include <cstdio>
#include <string>

#include "door/door_state.h"
#include "door/kit/door_kit.h"
#include "door/lightbar.h"
#include "door/menu_frame.h"
#include "door/read_marks.h"
#include "door/screens.h"

namespace {

// Both formats fill 29 cells, the width of the box, with a one-digit number and a ten-character
// date: the 8 blanks here become 2 blanks, "New" and 3 blanks in the other. A change to one needs
// the same width in the other.
constexpr const char* kItemFormat = "       \x1b[33m%d \x1b[37m- %s        \r\n";
// A day this caller has not read yet: the mark in the blanks after the date.
constexpr const char* kNewItemFormat = "       \x1b[33m%d \x1b[37m- %s  \x1b[33mNew\x1b[37m   \r\n";
constexpr std::string_view kRipNewLabel = " New";

constexpr std::string_view kRipHead =
    "\r\n"
    "!|*|1K|S040C|B0000HR9P|Y00000200|1B0000020268010E0F0F080700000E07000000\r\n"
    "!|1U019B9L9O0000|W0|c00|Y00000100\r\n"
    "!|1B00000201DU010E0F0F080700000E07000000|1U9Q9BDN9O1X00<>Exit<>X\r\n"
    "!|1UDS9BHP9O2A00<>Redraw/CTRL-R<>^R|1B00000000LC0100000F080700000001000000\r\n"
    "!|1U5Z2QBP900000|c0F|Y07000200|@6X2YSelect Packet|Y00000100\r\n"
    "!|1B00000201E2010E0F0B080300000E03000000\r\n";
// Each packet's button, its date between the two halves.
constexpr std::array<std::string_view, 5> kRipButtons = {
    "!|1U6F42B94O2G00<>", "!|1U6F52B95O0000<>", "!|1U6F62B96O0000<>", "!|1U6F72B97O0000<>", "!|1U6F82B98O0000<>",
};
// Kept in step with kRipButtons by index: the button at index 0 sends the digit 1, the number
// ItemLine shows for that packet.
constexpr std::array<std::string_view, 5> kRipButtonKeys = {
    "<>1^M\r\n", "<>2^M\r\n", "<>3^M\r\n", "<>4^M\r\n", "<>5^M\r\n",
};
constexpr std::string_view kRipFrameHead = "!|c0F|Y00000100|";
constexpr std::string_view kRipBeforeName = "Y01000100\r\n!|";
constexpr std::string_view kRipVersionAt = "@BW0O";

int16_t PacketCount() { return packets.packetCount; }
int16_t CurrentPacket() { return packets.currentPacket; }

// The view returned points into scratch and holds until the next item is built there. The longest
// line, with its escapes and the New mark, is 51 bytes, so it fits the buffer.
std::string_view ItemLine(int16_t index, std::string& scratch) {
    char line[64];
    std::snprintf(line, sizeof line, DayIsNew(index) ? kNewItemFormat : kItemFormat, index + 1,
                  packets.packetDates[index]);
    scratch = line;
    return scratch;
}

std::string RipScene() {
    std::string scene(kRipHead);
    // Stops at the shorter of the button table and the packets found, so three packets give three
    // buttons.
    for (std::size_t i = 0; i < kRipButtons.size() && i < static_cast<std::size_t>(packets.packetCount); ++i) {
        scene += kRipButtons[i];
        scene += packets.packetDates[i];
        if (DayIsNew(static_cast<int16_t>(i))) scene += kRipNewLabel;
        scene += kRipButtonKeys[i];
    }
    scene += kRipFrameHead;
    scene += RipTitleFrame(kRipSameLine, kRipBeforeName);
    scene += RipDatesAndVersion(kRipVersionAt);
    return scene;
}

// Only the index is stored here; PacketMenu does the work that depends on it once the menu has
// returned.
AfterEnter Choose(int16_t packet) {
    packets.currentPacket = packet;
    return AfterEnter::leave;
}

// Declared ahead because the table below needs their addresses and their bodies need the table.
void RedrawPacketMenu();
void SendRipPacketMenu();

// The bar opens on the packet being read. With three packets, 4 and 5 name no item and ring the
// bell, while 6 to 9 do nothing.
constexpr LightbarMenu kPacketMenu{
    .firstRow = 12,
    .column = 26,
    .itemColour = 0x4F,
    .barColour = 0x1F,
    .box = {.shape = MenuBox::Shape::rowByRow,
            .heading = "\xC4\xC4\xC4\xC4\xC4\xC4\xC4 \x1b[33mSelect Packet\x1b[37m \xC4\xC4\xC4\xC4\xC4\xC4\xC4",
            .blank = "                             ",
            .bottom = "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
                      "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"},
    .letters = {},
    .bellDigits = static_cast<int16_t>(kRipButtons.size()),
    .xLeaves = true,
    .opensWhole = false,
    .count = PacketCount,
    .first = CurrentPacket,
    .item = ItemLine,
    .ripScene = RipScene,
    .enter = Choose,
    .ansiRedraw = RedrawPacketMenu,
    .ripRedraw = SendRipPacketMenu,
};

void RedrawPacketMenu() { RedrawMenu(kPacketMenu); }
void SendRipPacketMenu() { SendRipMenu(kPacketMenu); }

}   // namespace

void PacketMenu() {
    RunMenu(kPacketMenu);
    // RunMenu does not tell whether a packet was picked, so both calls run after X as well.
    // ProbeSections goes first: it sets packets.sectionCount for the packet now current, and the
    // indexing passes that count on to find the section names that go into the headline hashes.
    ProbeSections();
    IndexCurrentPacket();
}
