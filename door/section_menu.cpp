// The section menu: a lightbar (or RIPscrip buttons) of the sections the
// current packet offers; Enter opens the article viewer on one.
#include <cstdio>
#include <string>

#include "door/door_state.h"
#include "door/menu_frame.h"
#include "door/kit/door_kit.h"
#include "door/reading.h"
#include "door/screens.h"

namespace {

constexpr uint8_t kBarColour = 0x1F;
constexpr uint8_t kItemColour = 0x4F;
constexpr int16_t kBoxColumn = 26;
constexpr int16_t kFirstItemRow = 12;


constexpr const char* kItemFormat = "       \x1b[33m%d \x1b[37m- %-11s        ";
constexpr const char* kBoxHeading =
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4 \x1b[33mSelect Article \x1b[37m\xC4\xC4\xC4\xC4\xC4\xC4\xC4";
constexpr const char* kBoxBlankRow = "                              ";
constexpr const char* kBoxBottomRow =
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4";

constexpr const char* kRipMenuSceneHead[] = {
    "\r\n",
    "!|*|1K|S040C|B0000HR9P|Y00000200|1B0000020268010E0F0F080700000E07000000\r\n",
    "!|1U019B9L9O0000|W0|c00|Y00000100\r\n",
    "!|1B00000201DU010E0F0F080700000E07000000|1U9Q9BDN9O1X00<>Exit<>X\r\n",
    "!|1UDS9BHP9O2A00<>Redraw/CTRL-R<>^R|1B00000000LC0100000F080700000007000000\r\n",
    "!|1U0101HQ2C0000|1B00000000LC010000080F0700000007000000\r\n",
    "!|1U0706HK270000|S0101|B0F0DH821|c0F\r\n",
    "!|Y01000100|@5V0FKestrel News Reader|c0E|Y00000100\r\n",
};
constexpr const char* kRipCredit1Prefix = "!|@2X18";
constexpr const char* kRipCredit2Prefix = "!|@5R1N";
constexpr const char* kRipCredit2Suffix = "|1B0000020268010E0F09080100000E01000000\r\n";
constexpr const char* kRipTodayPrefix =
    "!|1UDS2RHR410000|1U012R3Z410000|c0F|@0L2VToday's Date|c0E|@0T3E";
constexpr const char* kRipTodaySuffix = "|c0F\r\n";
constexpr const char* kRipPacketPrefix = "!|@EF2VPacket Date|c0E|@EL3F";
constexpr const char* kRipVersionPrefix = "|c0F|Y02000400|@BW0O";
constexpr const char* kRipMenuSceneTail[] = {
    "!|1B0000020268010E0F0F080700000E01000000|1U4V2RCW820000\r\n",
    "!|c0F|Y07000200|@7231Select Article|Y00000100\r\n",
    "!|1B00000201E2010E0F0B080300000E03000000|1U53478K4T2600<>NewsLine<>1^M\r\n",
    "!|1U9847CP4T2500<>MoneyLine<>2^M|1U53578K5T2B00<>SportsLine<>3^M\r\n",
    "!|1U9857CP5T2400<>LifeLine<>4^M\r\n",
};
constexpr const char* kRipWeatherAlone = "!|1U7567AM6T2F00<>WeatherLine<>5^M\r\n";
constexpr const char* kRipWeatherLeft = "!|1U53678K6T2F00<>WeatherLine<>5^M\r\n";
constexpr const char* kRipMoviesRight = "!|1U9867CP6T2700<>Movies<>6^M\r\n";
constexpr const char* kRipBoxofficeAlone = "!|1U7577AM7T1U00<>Boxoffice<>7^M\r\n";
constexpr const char* kRipBoxofficeRight = "!|1U9867CP6T1U00<>Boxoffice<>6^M\r\n";
constexpr const char* kRipSceneEnd = "!|#|#|#\r\n";

std::string ItemText(int16_t index) {
    char text[64];
    std::snprintf(text, sizeof text, kItemFormat, index + 1,
                  std::string(SectionName(index, packets.sectionCount)).c_str());
    return text;
}

void DrawItem(int16_t index, bool asBar) {
    DoorSetCursor(static_cast<int16_t>(kFirstItemRow + index), kBoxColumn);
    DoorSetAttribute(asBar ? kBarColour : kItemColour);
    DoorDisplayEmulated(ItemText(index));
}

void MoveBar(int16_t& selection, int16_t to) {
    DrawItem(selection, false);
    selection = to;
    DrawItem(selection, true);
    ParkCursor();
}

void DisplayAt(int16_t row, int16_t column, const char* text) {
    DoorSetCursor(row, column);
    DoorDisplay(text);
}

void InstallAnsiHooks(int16_t& selection) {
    InstallRedrawHooks(RedrawSectionMenu);
    session.menuSelection = &selection;
}

void InstallRipHooks() {
    InstallRedrawHooks(SendRipSectionMenu);
}

// The selection the menu had when it was called belongs to the main menu;
// it is pointed at again when the section menu leaves.
class MenuSelectionScope {
public:
    MenuSelectionScope() : saved_(session.menuSelection) {}
    ~MenuSelectionScope() { session.menuSelection = saved_; }
    MenuSelectionScope(const MenuSelectionScope&) = delete;
    MenuSelectionScope& operator=(const MenuSelectionScope&) = delete;

private:
    int16_t* saved_;
};

}  // namespace

void DrawSectionMenuFrame() {
    MakeTodayDate();
    ClearMenuRows();
    DrawBottomBar(BottomBar::exitAndRedraw);

    const int16_t shownSections = ShownSections(packets.sectionCount);
    DoorSetAttribute(kItemColour);
    DoorSetCursor(10, kBoxColumn);
    DoorDisplayEmulated(kBoxHeading);
    DisplayAt(11, kBoxColumn, kBoxBlankRow);
    for (int16_t i = 0; i < shownSections; ++i) {
        DoorSetCursor(static_cast<int16_t>(kFirstItemRow + i), kBoxColumn);
        DoorDisplayEmulated(ItemText(i));
    }
    DisplayAt(static_cast<int16_t>(kFirstItemRow + shownSections), kBoxColumn, kBoxBlankRow);
    DisplayAt(static_cast<int16_t>(kFirstItemRow + 1 + shownSections), kBoxColumn, kBoxBottomRow);

    DrawDateLines();
}

void RedrawSectionMenu() {
    DoorSetAttribute(0x0F);
    DoorClearScreen();
    DoorDisplayEmulated(titleBox);
    DrawSectionMenuFrame();
    int16_t selection = session.menuSelection ? *session.menuSelection : 0;
    if (selection < 0 || selection >= ShownSections(packets.sectionCount)) {
        selection = 0;
    }
    DrawItem(selection, true);
    ParkCursor();
}

void SendRipSectionMenu() {
    MakeTodayDate();
    std::string scene;
    for (const char* line : kRipMenuSceneHead) {
        scene += line;
    }
    scene += kRipCredit1Prefix;
    scene += kCreditLine1;
    scene += "\r\n";
    scene += kRipCredit2Prefix;
    scene += kCreditLine2;
    scene += kRipCredit2Suffix;
    scene += kRipTodayPrefix;
    scene += session.todayDate;
    scene += kRipTodaySuffix;
    scene += kRipPacketPrefix;
    scene += packets.packetDates[packets.currentPacket];
    scene += kRipVersionPrefix;
    scene += kVersionText;
    scene += "\r\n";
    for (const char* line : kRipMenuSceneTail) {
        scene += line;
    }
    switch (packets.sectionCount) {
        case 6:
            scene += kRipWeatherLeft;
            scene += kRipMoviesRight;
            break;
        case 7:
            scene += kRipWeatherLeft;
            scene += kRipMoviesRight;
            scene += kRipBoxofficeAlone;
            break;
        case 8:
            scene += kRipWeatherLeft;
            scene += kRipBoxofficeRight;
            break;
        default:
            scene += kRipWeatherAlone;
            break;
    }
    scene += kRipSceneEnd;
    scene += kRipCursorOff;
    DoorDisplay(scene);
}

void SectionMenu() {
    MenuSelectionScope scope;
    const int16_t shownSections = ShownSections(packets.sectionCount);
    const bool rip = session.ripMode != 0;
    int16_t selection = 0;

    auto fullRedraw = [&] {
        InstallAnsiHooks(selection);
        RedrawSectionMenu();
    };

    if (rip) {
        InstallRipHooks();
        SendRipSectionMenu();
    } else {
        InstallAnsiHooks(selection);
        DrawSectionMenuFrame();
        DrawItem(selection, true);
        ParkCursor();
    }

    for (;;) {
        const int16_t key = UpperCaseKey(ReadCallerKey());
        if (key >= '1' && key < '1' + shownSections) {
            const int16_t item = static_cast<int16_t>(key - '1');
            if (rip) {
                selection = item;
            } else {
                MoveBar(selection, item);
            }
            continue;
        }
        switch (key) {
            case kKeyUp:
            case kKeyPageUp:
            case kKeyLeft:
                if (!rip) {
                    MoveBar(selection, selection == 0 ? static_cast<int16_t>(shownSections - 1)
                                                      : static_cast<int16_t>(selection - 1));
                }
                break;
            case kKeyDown:
            case kKeyPageDown:
            case kKeyRight:
                if (!rip) {
                    MoveBar(selection, selection == shownSections - 1
                                           ? static_cast<int16_t>(0)
                                           : static_cast<int16_t>(selection + 1));
                }
                break;
            case kKeyEnter:
                ArticleViewer(selection);
                if (rip) {
                    InstallRipHooks();
                    SendRipSectionMenu();
                } else {
                    fullRedraw();
                }
                break;
            case kKeyCtrlR:
                if (rip) {
                    SendRipSectionMenu();
                } else {
                    fullRedraw();
                }
                break;
            case 'X':
                return;
            default:
                break;
        }
    }
}
