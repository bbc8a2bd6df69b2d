#include "common/console_screen.h"

#include <utility>

#include "common/curses_console.h"

void Console::Write(std::string_view text) {
    screen_.Write(text, controls::kLineControls);
    screen_.dirty = true;
    for (; bellsRung_ < screen_.bells; ++bellsRung_) {
        Bell();
    }
}

std::unique_ptr<TerminalConsole> TerminalConsole::Open(int inFd, int outFd) {
    // cbreak, not raw: Ctrl-C must still raise SIGINT, and leaves without
    // saving.
    auto curses = CursesConsole::Open(CursesOptions{}, inFd, outFd);
    if (!curses) {
        return nullptr;
    }
    std::unique_ptr<TerminalConsole> console(new TerminalConsole);
    console->curses_ = std::move(curses);
    return console;
}

TerminalConsole::~TerminalConsole() { Close(); }

void TerminalConsole::Close() {
    if (!curses_) {
        return;
    }
    Present();
    curses_.reset();
}

void TerminalConsole::Bell() {
    if (curses_) {
        curses_->Bell();
    }
}

void TerminalConsole::Present() {
    if (!curses_ || !screen_.dirty) {
        return;
    }
    curses_->DrawScreen(screen_);
    curses_->Update();
    screen_.dirty = false;
}

int TerminalConsole::NextKey() {
    if (pendingScanCode_ >= 0) {
        return std::exchange(pendingScanCode_, -1);
    }
    if (!curses_) {
        return kTerminalGone;
    }
    for (;;) {
        // Blocks in the terminal read until a key arrives: nothing spins.
        const KeyRead read = curses_->ReadKey(-1);
        switch (read.kind) {
        case KeyRead::gone:
            return kTerminalGone;
        case KeyRead::resized:
            curses_->Erase();
            screen_.dirty = true;
            Present();
            continue;
        case KeyRead::none:
            continue;
        case KeyRead::pressed:
            break;
        }
        if (read.key > 0xFF) {
            pendingScanCode_ = read.key >> 8;
            return 0;
        }
        return read.key;
    }
}
