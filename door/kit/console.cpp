// The sysop's console: the frame's layout, and its face on the common
// curses console.
#include "door/kit/console.h"

#include <algorithm>

#include "common/curses_console.h"

namespace kit {

bool Console::Draw(const LocalScreen& screen, const std::string* statusRows, const ConsoleOverlay& overlay) {
    if (Suspended() || Gone()) {
        return true;
    }
    if (!TakesFrame()) {
        return false;
    }
    // The status rows go under the picture where the terminal has room for
    // them, else over its last two rows.
    const bool statusBelow = statusRows != nullptr && Rows() >= LocalScreen::kRows + kStatusRows;
    const int statusFrom = statusRows == nullptr ? LocalScreen::kRows + 1
                           : statusBelow         ? LocalScreen::kRows + 1
                                                 : LocalScreen::kRows - 1;
    DrawPicture(screen, statusFrom - 1);
    if (statusRows != nullptr) {
        for (int r = 0; r < kStatusRows; ++r) {
            const std::string& row = statusRows[r];
            for (int c = 0; c < LocalScreen::kColumns; ++c) {
                const uint8_t ch = c < static_cast<int>(row.size()) ? static_cast<uint8_t>(row[c]) : ' ';
                DrawCell(statusFrom - 1 + r, c, ScreenCell{ch, kStatusAttribute});
            }
        }
    }
    if (overlay.row > 0) {
        const int columns = std::min(static_cast<int>(overlay.text.size()), LocalScreen::kColumns);
        for (int c = 0; c < columns; ++c) {
            DrawCell(overlay.row - 1, c, ScreenCell{static_cast<uint8_t>(overlay.text[c]), overlay.attribute});
        }
    }
    if (screen.bells != bellsSeen_) {
        bellsSeen_ = screen.bells;
        Bell();
    }
    PlaceCursor(std::min(screen.CursorRow(), statusFrom - 1) - 1, screen.CursorColumn() - 1);
    Update();
    return true;
}

std::unique_ptr<TerminalConsole> TerminalConsole::Open() {
    CursesOptions options;
    options.raw = true;         // Ctrl-C and the like are the sysop's keys
    options.altKeys = true;     // the sysop keys are Alt keys
    options.forceUtf8 = true;   // CP437's glyphs need it
    // The kit's own handlers act on signals and give the terminal back.
    options.restoreOnSignal = false;
    options.mirror = true;
    auto curses = CursesConsole::Open(options);
    if (!curses) {
        return nullptr;
    }
    std::unique_ptr<TerminalConsole> console(new TerminalConsole);
    console->curses_ = std::move(curses);
    console->input_ = WatchInput(*console->curses_);
    return console;
}

TerminalConsole::~TerminalConsole() { UnwatchInput(input_); }

int TerminalConsole::InputFd() const { return input_; }

bool TerminalConsole::Gone() { return curses_->Gone(); }

bool TerminalConsole::ReadKeys(std::deque<uint16_t>& out) {
    bool redraw = false;
    for (;;) {
        const KeyRead read = curses_->ReadKey(0);
        if (read.kind == KeyRead::pressed) {
            out.push_back(read.key);
        } else if (read.kind == KeyRead::resized) {
            curses_->Erase();
            redraw = true;
        } else if (read.kind == KeyRead::gone || read.character == 0) {
            return redraw;   // nothing more waiting
        }
    }
}

void TerminalConsole::Suspend() { curses_->Suspend(); }

void TerminalConsole::Resume() { curses_->Resume(); }

bool TerminalConsole::Suspended() const { return curses_->Suspended(); }

int TerminalConsole::Rows() const { return curses_->Rows(); }

bool TerminalConsole::TakesFrame() { return curses_->TakesFrame(); }

void TerminalConsole::DrawPicture(const LocalScreen& screen, int rows) { curses_->DrawScreen(screen, rows); }

void TerminalConsole::DrawCell(int y, int x, ScreenCell cell) { curses_->DrawCell(y, x, cell); }

void TerminalConsole::PlaceCursor(int y, int x) { curses_->PlaceCursor(y, x); }

void TerminalConsole::Update() { curses_->Update(); }

void TerminalConsole::Bell() { curses_->Bell(); }

}   // namespace kit
