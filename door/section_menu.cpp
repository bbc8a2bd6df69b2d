// The section menu: a lightbar (or RIPscrip buttons) of the sections the
// current packet offers; Enter opens the article viewer on one.
#include <cstdio>
#include <string>

#include "door/door_state.h"
#include "door/kit/door_kit.h"
#include "door/lightbar.h"
#include "door/menu_frame.h"
#include "door/read_marks.h"
#include "door/reading.h"
#include "door/screens.h"

namespace {

// Thirty columns show: 7 blanks, the digit, a blank, "- ", the name padded to 11 and 8 blanks for
// the tail. That is the width of the box's heading and bottom in kSectionMenu, so a name over 11
// letters or a changed blank would break the right edge.
constexpr const char* kItemFormat = "       \x1b[33m%d \x1b[37m- %-11s        ";

constexpr std::string_view kRipHead =
    "\r\n"
    "!|*|1K|S040C|B0000HR9P|Y00000200|1B0000020268010E0F0F080700000E07000000\r\n"
    "!|1U019B9L9O0000|W0|c00|Y00000100\r\n"
    "!|1B00000201DU010E0F0F080700000E07000000|1U9Q9BDN9O1X00<>Exit<>X\r\n"
    "!|1UDS9BHP9O2A00<>Redraw/CTRL-R<>^R|";
constexpr std::string_view kRipBeforeName = "c0F\r\n!|Y01000100|";
// Ends inside a text command: RipScene appends the date right behind it, and the bar that opens
// the next piece closes the text. The pieces are joined without separators, so each must keep its
// leading or trailing bar.
constexpr std::string_view kRipTodayAt =
    "|1B0000020268010E0F09080100000E01000000\r\n"
    "!|1UDS2RHR410000|1U012R3Z410000|c0F|@0L2VToday's Date|c0E|@0T3E";
constexpr std::string_view kRipPacketDateAt = "|c0F\r\n!|@EF2VPacket Date|c0E|@EL3F";
constexpr std::string_view kRipVersionAt = "|c0F|Y02000400|@BW0O";
constexpr std::string_view kRipButtons =
    "\r\n"
    "!|1B0000020268010E0F0F080700000E01000000|1U4V2RCW820000\r\n"
    "!|c0F|Y07000200|@7231Select Article|Y00000100\r\n"
    "!|1B00000201E2010E0F0B080300000E03000000|1U53478K4T2600<>NewsLine<>1^M\r\n"
    "!|1U9847CP4T2500<>MoneyLine<>2^M|1U53578K5T2B00<>SportsLine<>3^M\r\n"
    "!|1U9857CP5T2400<>LifeLine<>4^M\r\n";
// The buttons after the fixed four, by how many sections the packet has.
constexpr std::string_view kRipWeatherAlone = "!|1U7567AM6T2F00<>WeatherLine<>5^M\r\n";
constexpr std::string_view kRipWeatherLeft = "!|1U53678K6T2F00<>WeatherLine<>5^M\r\n";
constexpr std::string_view kRipMoviesRight = "!|1U9867CP6T2700<>Movies<>6^M\r\n";
constexpr std::string_view kRipBoxofficeAlone = "!|1U7577AM7T1U00<>Boxoffice<>7^M\r\n";
// The key is the section's place in the list, not a fixed number: Boxoffice answers to 6 here,
// without Movies, and to 7 when Movies stands before it.
constexpr std::string_view kRipBoxofficeRight = "!|1U9867CP6T1U00<>Boxoffice<>6^M\r\n";
constexpr std::string_view kRipSceneEnd = "!|#|#|#\r\n";

// What is new in a section, in the eight blanks that end its item: the
// count of new headlines, "**" where it does not fit in two digits, "new"
// for a section without headlines never opened. Empty when nothing is new.
constexpr std::size_t kItemTailWidth = 8;
constexpr int kMostShownCount = 99;

// Each form fills exactly kItemTailWidth columns, since the colour codes take none: a count of 3
// gives a blank, " 3", a blank, "new" and a blank. White is restored before the last blank so that
// the yellow does not run on.
std::string NewTail(int16_t index) {
    const int count = NewInSection(index);
    if (count == 0) return {};
    char tail[32];
    if (index >= kFixedSections) {
        std::snprintf(tail, sizeof tail, "    \x1b[33mnew\x1b[37m ");
    } else if (count > kMostShownCount) {
        std::snprintf(tail, sizeof tail, " \x1b[33m** new\x1b[37m ");
    } else {
        std::snprintf(tail, sizeof tail, " \x1b[33m%2d new\x1b[37m ", count);
    }
    return tail;
}

// The same on a RIPscrip button: after the name in its label.
std::string RipNewLabel(int16_t index) {
    const int count = NewInSection(index);
    if (count == 0) return {};
    if (index >= kFixedSections) return " new";
    if (count > kMostShownCount) return " **";
    return " " + std::to_string(count);
}

// Finds each button by its label, name and key together, so the button strings above must spell
// the names as SectionName does; one that does not match stays unmarked, without an error.
void MarkRipButtons(std::string& scene) {
    for (int16_t i = 0; i < ShownSections(packets.sectionCount); ++i) {
        const std::string label = RipNewLabel(i);
        if (label.empty()) continue;
        const std::string button =
            "<>" + std::string(SectionName(i, packets.sectionCount)) + "<>" + std::to_string(i + 1) + "^M";
        const std::size_t at = scene.find(button);
        // The search from 2 skips the opening "<>" and stops at the one after the name: in
        // "<>NewsLine<>1^M" that is 10, and a count of 3 makes it "<>NewsLine 3<>1^M".
        if (at != std::string::npos) scene.insert(at + button.find("<>", 2), label);
    }
}

int16_t SectionsShown() { return ShownSections(packets.sectionCount); }
int16_t FirstSection() { return 0; }

// The returned view points into item, so the caller must keep item alive and unchanged while using
// it.
std::string_view ItemText(int16_t index, std::string& item) {
    char text[64];
    // The name is copied into a string because %s needs a closing NUL, which a string_view does
    // not promise. With an 11-letter name the text takes 40 of the 64 bytes.
    std::snprintf(text, sizeof text, kItemFormat, index + 1,
                  std::string(SectionName(index, packets.sectionCount)).c_str());
    item = text;
    if (ReadMarksOn()) {
        const std::string tail = NewTail(index);
        // Counts bytes from the end, which works because the format ends in eight plain blanks.
        // The tail has more bytes than it replaces, but the same visible width.
        if (!tail.empty()) item.replace(item.size() - kItemTailWidth, kItemTailWidth, tail);
    }
    return item;
}

std::string RipScene() {
    std::string scene(kRipHead);
    scene += RipTitleFrame(kRipSameLine, kRipBeforeName);
    scene += kRipTodayAt;
    scene += session.todayDate;
    scene += kRipPacketDateAt;
    scene += packets.packetDates[packets.currentPacket];
    scene += kRipVersionAt;
    scene += kVersionText;
    scene += kRipButtons;
    // The codes are not plain counts: 8 means six sections, with Boxoffice in sixth place instead
    // of Movies. Any other code gets the five fixed ones, as in ShownSections, so buttons and
    // section numbers agree.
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
    // Comes last, as the labels can only be found once all the buttons are in the scene.
    if (ReadMarksOn()) MarkRipButtons(scene);
    return scene;
}

AfterEnter Open(int16_t section) {
    ArticleViewer(section);
    return AfterEnter::redrawWhole;
}

// The table names the two redraw functions and they in turn pass the table on; this works because
// reading.h declares them before their definitions below.
constexpr LightbarMenu kSectionMenu{
    .firstRow = 12,
    .column = 26,
    .itemColour = 0x4F,
    .barColour = 0x1F,
    .box = {.shape = MenuBox::Shape::rowByRow,
            .heading = "\xC4\xC4\xC4\xC4\xC4\xC4\xC4 \x1b[33mSelect Article \x1b[37m\xC4\xC4\xC4\xC4\xC4\xC4\xC4",
            .blank = "                              ",
            .bottom = "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
                      "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4",
            .colourBeforeHeading = true},
    .letters = {},
    .bellDigits = 0,
    .xLeaves = true,
    .opensWhole = false,
    .count = SectionsShown,
    .first = FirstSection,
    .item = ItemText,
    .ripScene = RipScene,
    .enter = Open,
    .ansiRedraw = RedrawSectionMenu,
    .ripRedraw = SendRipSectionMenu,
};

}   // namespace

void RedrawSectionMenu() { RedrawMenu(kSectionMenu); }

void SendRipSectionMenu() { SendRipMenu(kSectionMenu); }

void SectionMenu() {
    // The files as they are now: today's packet may have been replaced.
    IndexCurrentPacket();
    RunMenu(kSectionMenu);
}
