#include "common/console_screen.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cwchar>
#include <string>
#include <utility>

#include "common/curses_console.h"

LocalCharacter FirstLocalCharacter(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    if (static_cast<unsigned char>(text[0]) < 0x80) {
        return {1, char32_t(static_cast<unsigned char>(text[0]))};
    }
    std::mbstate_t state{};
    wchar_t wide = 0;
    const std::size_t length = std::mbrtowc(&wide, text.data(), text.size(), &state);
    if (length == std::size_t(-2)) {
        return {0, 0};
    }
    if (length == std::size_t(-1) || length == 0) {
        return {1, 0};
    }
    return {length, char32_t(wide)};
}

void Console::WritePath(std::string_view bytes) {
    while (!bytes.empty()) {
        LocalCharacter next = FirstLocalCharacter(bytes);
        if (next.length == 0) {
            next = {1, 0};   // cut off inside a character: its bytes as they are
        }
        if (next.glyph == 0 || next.glyph < 0x80) {
            Write(bytes.substr(0, 1));
        } else if (ConsoleColumnsOf(next.glyph) == 1) {
            screen_.PutLocalGlyph(next.glyph);
        } else {
            Write("?");
        }
        bytes.remove_prefix(next.length);
    }
}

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

namespace {

constexpr int kSizeLookMs = 250;

// Said instead of the screen while the terminal is smaller than it.
void ShowTooSmall(CursesConsole& curses) {
    char size[160];
    std::snprintf(size, sizeof size, "This terminal is %d x %d.", curses.Columns(), curses.Rows());
    const std::string lines[] = {
        "setup needs a terminal of at least " + std::to_string(CellScreen::kColumns) + " x " +
            std::to_string(CellScreen::kRows) + " (columns x rows).",
        size,
        "Make it larger to go on.",
    };
    curses.Erase();
    int y = 0;
    for (const std::string& line : lines) {
        // Cut into the width there is, so that all of it can be read.
        const int width = std::max(curses.Columns(), 1);
        for (std::size_t at = 0; at < line.size(); at += std::size_t(width), ++y) {
            for (int x = 0; x < width && at + std::size_t(x) < line.size(); ++x) {
                curses.DrawCell(y, x, ScreenCell{static_cast<uint8_t>(line[at + std::size_t(x)]), 0x07});
            }
        }
    }
    curses.PlaceCursor(0, 0);
    curses.Update();
}

}   // namespace

bool TerminalConsole::TooSmall() const {
    return curses_ && (curses_->Rows() < CellScreen::kRows || curses_->Columns() < CellScreen::kColumns);
}

void TerminalConsole::Present() {
    if (!curses_) {
        return;
    }
    if (TooSmall()) {
        if (!tooSmallShown_) {
            ShowTooSmall(*curses_);
            tooSmallShown_ = true;
        }
        return;
    }
    if (tooSmallShown_) {
        tooSmallShown_ = false;
        curses_->Erase();
        screen_.dirty = true;
    }
    if (!screen_.dirty) {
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
    if (!pendingBytes_.empty()) {
        const int byte = static_cast<unsigned char>(pendingBytes_.front());
        pendingBytes_.erase(0, 1);
        return byte;
    }
    if (!curses_) {
        return kTerminalGone;
    }
    for (;;) {
        if (TooSmall() && curses_->FollowSize()) {
            curses_->Erase();
            screen_.dirty = true;
            tooSmallShown_ = false;
            Present();
        }
        // Blocks in the terminal read until a key arrives: nothing spins.
        // While the terminal is too small its size is also looked at now
        // and then, for a resize that sent no signal.
        const KeyRead read = curses_->ReadKey(TooSmall() ? kSizeLookMs : -1);
        switch (read.kind) {
            case KeyRead::gone:
                return kTerminalGone;
            case KeyRead::resized:
                curses_->Erase();
                screen_.dirty = true;
                tooSmallShown_ = false;
                Present();
                continue;
            case KeyRead::none:
            case KeyRead::pressed:
                break;
        }
        if (read.kind == KeyRead::none && read.character == 0) {
            continue;   // nothing came
        }
        if (TooSmall()) {
            // Nothing the sysop cannot see is acted on.
            curses_->Bell();
            continue;
        }
        if (read.invalid) {
            // No character of the terminal's encoding: dropped, and said
            // where a path is typed.
            if (pathEntry_) {
                Bell();
            }
            continue;
        }
        if (pathEntry_ && read.character >= 0x80) {
            char bytes[MB_LEN_MAX];
            std::mbstate_t state{};
            const std::size_t length = std::wcrtomb(bytes, wchar_t(read.character), &state);
            if (length != std::size_t(-1) && length > 0) {
                pendingBytes_.assign(bytes + 1, length - 1);
                return static_cast<unsigned char>(bytes[0]);
            }
            if (read.character < 0x100) {
                return int(read.character);   // a byte the locale gives as it is
            }
            continue;
        }
        if (read.kind == KeyRead::none) {
            continue;
        }
        if (read.key > 0xFF) {
            pendingScanCode_ = read.key >> 8;
            return 0;
        }
        return read.key;
    }
}
