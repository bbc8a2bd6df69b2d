// Every byte the four menus send, pinned: a run of keys through each menu,
// in both faces, with the kit's after-chat and after-shell procedures called
// in between, checked against the bytes kept in menu_bytes/ and against the
// local screen it leaves (tests/support/kept_bytes.h).
#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "door/door_state.h"
#include "door/read_marks.h"
#include "door/screens.h"
#include "tests/download/download_session.h"
#include "tests/download/menu_bytes_script.h"
#include "tests/support/fixtures.h"
#include "tests/support/kept_bytes.h"

namespace download_test {
namespace {

// Picks the function that AsKept runs; the main menu can reach the other screens through its keys.
enum class Screen { main, packet, section, protocol };

// One run of keys with the state it starts from. The name serves both as the test's name and as
// the key to its kept bytes, so renaming a case means renaming those too.
struct BytesCase {
    const char* name;
    Screen screen;
    int16_t ripMode;
    int packetCount;
    int16_t sectionCount;
    int16_t localSession;
    int16_t screenLength;
    // Besides what a caller types, this may hold \x01 and \x02, where ScriptedLink runs the
    // after-chat or after-shell hook instead of handing over a key.
    const char* keys;
};

// These are macros because only literals join with the literals beside them in the key strings.
#define UP "\x1b[A"
#define DOWN "\x1b[B"
#define RIGHT "\x1b[C"
#define LEFT "\x1b[D"

// Through every sub-screen and back: letters, arrows, Ctrl-R and the hooks
// in each, the viewer opened from the section menu.
constexpr const char* kMainTour = "S" UP UP DOWN RIGHT LEFT
                                  "R"
                                  "d"
                                  "\x12\x01\x02"
                                  "S\r" DOWN
                                  "1"
                                  "2" UP
                                  "\x12\x01"
                                  "X"
                                  "\x01"
                                  "D\r" DOWN
                                  "Y"
                                  "m"
                                  "k" LEFT
                                  "\x12\x02"
                                  "x"
                                  "\x01"
                                  "R\r"
                                  "3" DOWN UP
                                  "\x12\x01"
                                  "\r"
                                  "X"
                                  "\x02"
                                  "x"
                                  "\x02"
                                  "X\r";

// Each script must end by closing its screen, or the link hangs up and the case fails. The strings
// are split after a hex escape where a hex digit follows: written together, \x01 and D would be
// read as one escape.
const BytesCase kCases[] = {
    {"main_ansi", Screen::main, 0, 2, 5, 0, 25, kMainTour},
    {"main_rip", Screen::main, 1, 2, 5, 0, 25, kMainTour},
    {"main_ansi_24_rows", Screen::main, 0, 2, 5, 0, 24,
     "D"
     "\x12\x01"
     "S\r"
     "\x01"
     "x"
     "X\r"},
    {"main_ansi_bells", Screen::main, 0, 1, 5, 1, 25,
     "S\rD\r"
     "\x01"
     "X\r"},
    {"main_rip_bells", Screen::main, 1, 1, 5, 1, 25,
     "S\rD\r"
     "\x01"
     "X\r"},
    {"packet_ansi_five", Screen::packet, 0, 5, 5, 0, 25,
     "3"
     "6" DOWN DOWN DOWN "\x12\x01\x02" UP "5"
     "\r"},
    {"packet_ansi_bells", Screen::packet, 0, 2, 5, 0, 25,
     "345" DOWN "9"
     "\r"},
    {"packet_rip", Screen::packet, 1, 3, 5, 0, 25,
     "3"
     "4" UP "\x12\x01\x02"
     "2"
     "x"},
    {"section_ansi_seven", Screen::section, 0, 1, 7, 0, 25,
     "7" DOWN DOWN UP "8"
     "0"
     "\x12\x01\x02"
     "x"},
    {"section_ansi_eight", Screen::section, 0, 1, 8, 0, 25,
     "6" RIGHT "7" LEFT "\x01"
     "X"},
    {"section_rip_six", Screen::section, 1, 1, 6, 0, 25,
     "6" DOWN "\x12\x01\x02"
     "2\r"
     "X"
     "X"},
    {"protocol_ansi", Screen::protocol, 0, 2, 5, 0, 25,
     "Y" DOWN DOWN DOWN DOWN UP "M"
     "Q"
     "\x12\x01\x02"
     "X"},
    {"protocol_rip", Screen::protocol, 1, 2, 5, 0, 25,
     "K" DOWN "\x12\x01\x02"
     "x"},
};

#undef UP
#undef DOWN
#undef RIGHT
#undef LEFT

// Each row of the local screen: its text, then its attributes in runs.
std::string LocalScreenText(const kit::LocalScreen& screen, int rows) {
    // Writes attributes as runs of value and length. A row with 1F in columns 1 to 55 and 1E in
    // columns 56 to 80 gives " 1F*55 1E*25".
    std::string text;
    for (int row = 1; row <= rows; ++row) {
        text += harness::Escaped(screen.RowText(row));
        text += "\n ";
        uint8_t run = screen.At(row, 1).attribute;
        int length = 0;
        // Column 81 is not on the screen. It stands for an attribute that differs from the current
        // run, being its complement, so the last run is written out by the same code as the
        // others.
        for (int column = 1; column <= 81; ++column) {
            const uint8_t attribute = column <= 80 ? screen.At(row, column).attribute : static_cast<uint8_t>(~run);
            if (attribute == run) {
                ++length;
                continue;
            }
            char part[16];
            std::snprintf(part, sizeof part, " %02X*%d", run, length);
            text += part;
            run = attribute;
            length = 1;
        }
        text += "\n";
    }
    char cursor[32];
    std::snprintf(cursor, sizeof cursor, "cursor %d,%d\n", screen.CursorRow(), screen.CursorColumn());
    return text + cursor;
}

class MenuBytes : public PacketSession, public ::testing::WithParamInterface<BytesCase> {
protected:
    // ScriptedLink, not the keys argument of Run, supplies the typing here. A link made before
    // started_ is set gets an empty script, so it runs no hooks and uses up none of the case's
    // keys.
    std::unique_ptr<kit::MemoryLink> MakeLink() override {
        return std::make_unique<ScriptedLink>(started_ ? GetParam().keys : "");
    }

    bool started_ = false;
};

TEST_P(MenuBytes, AsKept) {
    const BytesCase& c = GetParam();
    SetPacketCount(c.packetCount);
    ASSERT_TRUE(harness::MakePacket(SlotDir(0), "DEC 21, 2026"));
    // The section menu can open the viewer, which needs somewhere to put an article; the buffer is
    // released again once the output has been taken.
    reading.articleBuffer = std::make_unique<char[]>(kArticleBufferSize);
    packets.sectionCount = c.sectionCount;
    session.ripMode = c.ripMode;
    session.localSession = c.localSession;
    // An old record: the read marks' byte is zero, so they stay off and
    // every byte is as it was before them.
    ASSERT_FALSE(ReadMarksEnabled(readerConfig));
    StartReadMarks();
    ASSERT_FALSE(ReadMarksOn());
    // Must come before StartSession, so that the link made for this session carries the case's
    // keys.
    started_ = true;
    StartSession(c.screenLength);

    // All four are plain functions without arguments, so one pointer serves; protocol is what
    // remains when the other three do not match.
    void (*screen)() = c.screen == Screen::main      ? RunMainMenu
                       : c.screen == Screen::packet  ? PacketMenu
                       : c.screen == Screen::section ? SectionMenu
                                                     : DownloadPacket;
    ASSERT_TRUE(Run("", screen)) << "the keys ran out with the screen still shown";
    // The bytes sent and the screen left behind are kept as one text. Today's date appears on the
    // screens, so it is taken out before comparing, or the kept bytes would hold for one day only.
    // The 24-row case writes out only 24 rows.
    const std::string got = harness::WithoutToday(
        harness::Escaped(Output()) + "\n-- local screen --\n" + LocalScreenText(Local(), c.screenLength),
        session.todayDate);
    reading.articleBuffer.reset();
    harness::ExpectKeptBytes(c.name, got);
}

// The case names become test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Menus, MenuBytes, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}   // namespace
}   // namespace download_test
