// The title box every ANSI menu starts with: seven rows of 80 columns that
// follow each other without line ends, the terminal wrapping at column 80.
// A wider window does not wrap there: each row is then put at its start.
#include <array>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "door/kit/door_kit.h"

#include "door/door_state.h"
#include "door/screens.h"

namespace {

constexpr std::string_view kCredit1 = kMakerCredit;
constexpr std::string_view kCredit2 = "Written for today's BBS hosts";
constexpr std::string_view kTitle = "Kestrel News Reader v1.00";
constexpr std::size_t kBlueColumns = 74;

constexpr int kBoxRows = 7;
constexpr int kBoxColumns = 80;

struct BoxText {
    char data[1024] = {};
    std::size_t size = 0;
    std::array<std::size_t, kBoxRows + 1> rowStart = {};
    int rows = 0;

    constexpr void StartRow() { rowStart[rows++] = size; }

    constexpr void Add(std::string_view text) {
        for (char c : text) data[size++] = c;
    }
    constexpr void Repeat(char c, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) data[size++] = c;
    }
    // Centred in the blue columns, the odd blank going to the right.
    constexpr void Centred(std::string_view colour, std::string_view text) {
        std::size_t left = (kBlueColumns - text.size()) / 2;
        Repeat(' ', left);
        Add(colour);
        Add(text);
        Repeat(' ', kBlueColumns - left - text.size());
    }
};

constexpr BoxText BuildTitleBox() {
    BoxText box;
    box.StartRow();
    box.Add("\x1b[0;1;47m\xDA");
    box.Repeat('\xC4', 78);
    box.Add("\xBF");

    box.StartRow();
    box.Add("\xB3  \x1b[44m");
    box.Repeat(' ', kBlueColumns);
    box.Add("\x1b[47m  \xB3");

    box.StartRow();
    box.Add("\xB3  \x1b[44m");
    box.Centred("\x1b[33m", kTitle);
    box.Add("\x1b[37;47m  \xB3");

    // White and bold are still on from the rows above: bright white.
    for (std::string_view credit : {kCredit1, kCredit2}) {
        box.StartRow();
        box.Add("\xB3  \x1b[44m");
        box.Centred("", credit);
        box.Add("\x1b[37;47m  \xB3");
    }

    box.StartRow();
    box.Add("\xB3  \x1b[44m");
    box.Repeat(' ', kBlueColumns);
    box.Add("\x1b[47m  \xB3");

    box.StartRow();
    box.Add("\xC0");
    box.Repeat('\xC4', 78);
    box.Add("\xD9\r\n");
    box.rowStart[box.rows] = box.size;
    return box;
}

constexpr BoxText kTitleBoxText = BuildTitleBox();
static_assert(kTitle == std::string_view("Kestrel News Reader v1.00") &&
              kTitle.substr(0, 19) == std::string_view(kProgramName) &&
              kTitle.substr(20) == std::string_view(kVersionText));

static_assert(kTitleBoxText.rows == kBoxRows);

}   // namespace

const std::string_view titleBox{kTitleBoxText.data, kTitleBoxText.size};

void DisplayTitleBox() {
    if (DoorCallerColumns() <= kBoxColumns) {
        DoorDisplayEmulated(titleBox);
        return;
    }
    std::string box;
    for (int row = 0; row < kBoxRows; ++row) {
        if (row > 0) {
            char at[16];
            std::snprintf(at, sizeof at, "\x1b[%d;1H", row + 1);
            box += at;
        }
        const std::size_t start = kTitleBoxText.rowStart[row];
        box += titleBox.substr(start, kTitleBoxText.rowStart[row + 1] - start);
    }
    DoorDisplayEmulated(box);
}

const std::string_view kCreditLine1 = kCredit1;
const std::string_view kCreditLine2 = kCredit2;
