// Download Packet: the protocol menu, then the transfer program sends the
// current packet's KESTREL.ZIP to the caller.
#include "door/download.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "door/door_state.h"
#include "door/kit/child_process.h"
#include "door/kit/door_kit.h"
#include "door/kit/host_log.h"
#include "door/kit/kit_calls.h"
#include "door/kit/link.h"
#include "door/kit/spawn.h"
#include "door/lightbar.h"
#include "door/menu_frame.h"
#include "door/screens.h"

namespace {

constexpr int16_t kProtocolCount = 4;

struct Protocol {
    char key;
    std::string_view itemLine;
};

// In TransferProtocol's order (download_command.cpp has their words).
constexpr std::array<Protocol, kProtocolCount> kProtocols{{
    {'Z', "            \x1b[33mZ \x1b[37m- Zmodem              "},
    {'Y', "            \x1b[33mY \x1b[37m- Ymodem              "},
    {'M', "            \x1b[33mM \x1b[37m- Xmodem              "},
    {'K', "            \x1b[33mK \x1b[37m- Xmodem-1k           "},
}};

// The keys that pick them, in the same order.
constexpr std::array<char, kProtocolCount> kProtocolKeys = [] {
    std::array<char, kProtocolCount> keys{};
    for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = kProtocols[i].key;
    return keys;
}();

constexpr std::string_view kArchiveName = "KESTREL.ZIP";

// The clear homes the cursor as the kit's own clear does: after a menu it is
// parked at column 80, and terminals that leave it there would start the
// next line at the right edge.
constexpr std::string_view kClearCallerScreen = "\x1b[2J\x1b[H";
constexpr std::string_view kBeginTransfer = "Begin your file transfer process now, CTRL-X several times to abort.\r\n";
constexpr std::string_view kLineTooLong =
    "The transfer program's command line is too long (more than 161 characters).\r\n"
    "Please notify the sysop.\r\n\r\n";
constexpr std::string_view kProgramMissing = "The file transfer program is missing; please tell the sysop.\r\n";
constexpr std::string_view kOnlyZmodemHere =
    "Only Zmodem downloads get through this BBS's line; please choose Zmodem.\r\n";
constexpr std::string_view kCouldNotStart = "The file transfer could not be started; please tell the sysop.\r\n";
// After a failed transfer the caller gets this long (or until a key) to read
// what the transfer program said before the menu is drawn over it.
constexpr auto kFailureReadingTime = std::chrono::seconds(5);
// After the transfer program: the line must be this quiet before the menu
// reads keys, and the door waits no longer than the limit for that.
constexpr auto kQuietTime = std::chrono::milliseconds(500);
constexpr auto kLeftoverLimit = std::chrono::milliseconds(2500);
// fTelnet keeps its transfer box up about 3 s after a transfer and shows
// what came meanwhile (the menu) only when more bytes come: once the line
// has been quiet this long after the menu, the kit sends the cursor's
// place again (a few bytes that change nothing on any screen).
constexpr int32_t kRefreshQuietMs = 4000;
// A ZMODEM receiver that missed the sender's "OO" sends its ZFIN header
// ("**", ZDLE, "B08", the CRC "022d", CR) again, on a timer and whenever
// other bytes (the menu) reach it; the sender is gone by then. The door
// answers for it, or the header comes back as menu keys: "d" and Enter.
constexpr std::string_view kReceiverFinish =
    "\x18"
    "B08";
constexpr std::string_view kOverAndOut = "OO";

constexpr std::string_view kRipHead =
    "\r\n"
    "!|*|1K|w020Z251310|S040C|B0000HR9P|Y00000200\r\n"
    "!|1B0000020268010E0F0F080700000E07000000|1U019B9L9O0000|W0|c00|Y00000100\r\n"
    "!|1B00000201DU010E0F0F080700000E07000000\r\n"
    "!|1U9Q9BDN9O1X00<>Exit<>X|1UDS9BHP9O2A00<>Redraw/CTRL-R<>^R\r\n"
    "!|1B00000000LC0100000F080700000001000000|1U5R2QBX7O0000\r\n"
    "!|1B00000201E2010E0F0B080300000E03000000|1U603RBN4D2I00<>Zmodem<>Z^M\r\n"
    "!|1U604RBN5D2H00<>Ymodem<>Y^M|1U605RBN6D2500<>Xmodem<>M^M\r\n"
    "!|1U606RBN7D2G00<>Xmodem-1k<>K^M|c0F|Y07000200|@6O2TSelect Protocol|c0F|Y07000100\r\n"
    "!|Y00000100\r\n"
    "!|";
constexpr std::string_view kRipBeforeName = "Y01000100\r\n!|";
constexpr std::string_view kRipVersionAt = "@BX0O";

// One line for the host's log, where there is one the caller cannot see.
void TellSysop(const std::string& what) { kit::WriteHostLog(kit::CurrentLink(), "kstread: " + what); }

// Until a key or kFailureReadingTime; the kit watches the line meanwhile.
void GiveTimeToRead() {
    const auto until = std::chrono::steady_clock::now() + kFailureReadingTime;
    for (;;) {
        if (DoorGetKey(false) != 0) return;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        DoorWaitForKey(static_cast<int32_t>(left.count()));
    }
}

// Sends the sender's last word straight to the line: protocol bytes, not
// text for the screen.
void AnswerReceiverFinish() {
    kit::Link* link = kit::CurrentLink();
    if (link == nullptr) return;
    kit::FlushCallerOutput();
    link->Write(reinterpret_cast<const uint8_t*>(kOverAndOut.data()), kOverAndOut.size());
}

// Drops the caller's bytes until the line has been quiet for kQuietTime,
// for kLeftoverLimit at most (a receiver that keeps sending must not hold
// the menu); a key pressed after that is the caller's. A receiver's ZFIN
// among them is answered.
void DiscardTransferLeftovers() {
    const auto now = [] { return std::chrono::steady_clock::now(); };
    const auto limit = now() + kLeftoverLimit;
    auto quietUntil = now() + kQuietTime;
    std::string tail;   // the last few bytes, for kReceiverFinish
    for (;;) {
        bool got = false;
        // Bytes that never stop are cut off at the limit too.
        for (int16_t key = DoorGetKey(false); key != 0 && now() < limit; key = DoorGetKey(false)) {
            got = true;
            tail += static_cast<char>(key);
            if (tail.size() > kReceiverFinish.size()) tail.erase(0, tail.size() - kReceiverFinish.size());
            if (tail == kReceiverFinish) {
                AnswerReceiverFinish();
                tail.clear();
            }
        }
        if (got) quietUntil = now() + kQuietTime;
        const auto at = now();
        if (at >= quietUntil || at >= limit) break;
        const auto end = quietUntil < limit ? quietUntil : limit;
        DoorWaitForKey(
            static_cast<int32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(end - at).count() + 1));
    }
    DoorClearKeyBuffer();
}

void StartTransfer(TransferProtocol protocol) {
    DoorSetAttribute(0x0F);
    DoorDisplayEmulated(kClearCallerScreen);
    TransferCommand command;
    if (!BuildSessionTransferCommand(protocol, command)) {
        // Cutting the line would send another file or none; refuse instead.
        DoorDisplay(kLineTooLong);
        DoorDisplay(kAnyKeyPrompt);
        DoorGetKey(true);
        return;
    }
    // A host that changes LF on the way (WWIV's STDIO doors) wrecks X- and
    // YMODEM; the caller's client would wait for blocks that never come.
    const kit::Link* link = kit::CurrentLink();
    if (protocol != TransferProtocol::zmodem && link != nullptr && link->ChangesLineEnds()) {
        DoorDisplay(kOnlyZmodemHere);
        GiveTimeToRead();
        return;
    }
    if (!kit::ChildProgramFound(command.arguments[0])) {
        TellSysop("transfer program not found: " + command.arguments[0]);
        DoorDisplay(kProgramMissing);
        GiveTimeToRead();
        return;
    }
    DoorDisplay(kBeginTransfer);
    DoorRefreshWhenQuiet(0);
    int status = 0;
    if (readerConfig.swapEnabled == 1) {
        status = SwapRunCommand(readerConfig.swapDirectory, command.arguments);
    } else {
        status = RunCommand(command.arguments);
    }
    // What the protocol left on the line (late frames, a receiver's end
    // sent again, cancels) is not meant as menu keys.
    DiscardTransferLeftovers();
    doorControl.statusLineRefresh = 1;
    if (status == -1) {
        // The spawn kit has told the sysop why.
        DoorDisplay(kCouldNotStart);
    }
    // A failed transfer has said why on the line (the transfer front does);
    // the menu must not wipe that at once.
    if (status != 0) {
        GiveTimeToRead();
    }
    DoorRefreshWhenQuiet(kRefreshQuietMs);
}

int16_t ProtocolCount() { return kProtocolCount; }
int16_t FirstProtocol() { return 0; }
std::string_view ItemLine(int16_t index, std::string&) { return kProtocols[static_cast<std::size_t>(index)].itemLine; }

std::string RipScene() {
    std::string scene(kRipHead);
    scene += RipTitleFrame(kRipNextLine, kRipBeforeName);
    scene += RipDatesAndVersion(kRipVersionAt);
    return scene;
}

AfterEnter Transfer(int16_t protocol) {
    StartTransfer(static_cast<TransferProtocol>(protocol));
    return AfterEnter::leave;
}

void RedrawProtocolMenu();
void SendRipProtocolMenu();

constexpr LightbarMenu kProtocolMenu{
    .firstRow = 12,
    .column = 23,
    .itemColour = 0x4F,
    .barColour = 0x1F,
    .box = {.shape = MenuBox::Shape::oneText,
            .heading = "\xC4\xC4\xC4\xC4\xC4 \x1b[33mSelect Transfer Protocol \x1b[37m\xC4\xC4\xC4\xC4\xC4",
            .blank = "                                    ",
            .bottom = "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
                      "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4",
            .lineLead = "\x1b[22C\x1b[41m",
            .lineTail = "\x1b[40m",
            .breakAfterBottom = true},
    .letters = {kProtocolKeys.data(), kProtocolKeys.size()},
    .bellDigits = 0,
    .xLeaves = true,
    .opensWhole = false,
    .count = ProtocolCount,
    .first = FirstProtocol,
    .item = ItemLine,
    .ripScene = RipScene,
    .enter = Transfer,
    .ansiRedraw = RedrawProtocolMenu,
    .ripRedraw = SendRipProtocolMenu,
};

void RedrawProtocolMenu() { RedrawMenu(kProtocolMenu); }
void SendRipProtocolMenu() { SendRipMenu(kProtocolMenu); }

}   // namespace

bool BuildSessionTransferCommand(TransferProtocol protocol, TransferCommand& out) {
    const int handle = kit::ChildCommandLineHandle(kit::CurrentLink());
    if (handle >= 0) {
        return BuildHandleTransferCommand(protocol, readerConfig.transferCommand, handle,
                                          PacketFilePath(packets.currentPacket, kArchiveName), out);
    }
    return BuildTransferCommand(protocol, readerConfig.transferCommand, session.portAddress, session.portIrq,
                                doorControl.serialPortNumber, PacketFilePath(packets.currentPacket, kArchiveName), out);
}

void DownloadPacket() { RunMenu(kProtocolMenu); }
