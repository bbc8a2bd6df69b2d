// The sysop's console on ncurses: the model drawn in one update per change,
// keys decoded to PC scan codes, the terminal given back on every way out.
#include "door/kit/console.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <langinfo.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <clocale>
#include <cstdio>
#include <cstring>

#include "common/cp437.h"
#include "door/kit/local_keys.h"

namespace kit {

namespace {
constexpr std::array<short, 8> kPcToCurses = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN, COLOR_CYAN,
                                              COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
// After ESC, a letter this soon is Alt with that letter.
constexpr int kAltWindowMs = 30;
constexpr int kEscape = 27;

Console* liveConsole = nullptr;
bool sixteenColours = false;
termios savedModes{};
bool haveSavedModes = false;

void InitColours() {
    if (!has_colors()) {
        return;
    }
    start_color();
    sixteenColours = COLORS >= 16 && COLOR_PAIRS >= 129;
    const int foregrounds = sixteenColours ? 16 : 8;
    for (int fg = 0; fg < foregrounds; ++fg) {
        for (int bg = 0; bg < 8; ++bg) {
            const short colour = static_cast<short>(kPcToCurses[fg & 7] + (fg & 8 ? 8 : 0));
            init_pair(static_cast<short>(1 + fg * 8 + bg), colour, kPcToCurses[bg]);
        }
    }
}

void SetCell(int y, int x, uint8_t character, uint8_t attribute) {
    const int fg = attribute & 0x0F;
    const int bg = (attribute >> 4) & 0x07;
    attr_t attrs = A_NORMAL;
    short pair = 0;
    if (has_colors()) {
        pair = static_cast<short>(1 + (sixteenColours ? fg : (fg & 7)) * 8 + bg);
    }
    if ((fg & 8) && !sixteenColours) {
        attrs |= A_BOLD;
    }
    if (attribute & 0x80) {
        attrs |= A_BLINK;
    }
    const wchar_t text[2] = {static_cast<wchar_t>(Cp437ToUnicode(character)), L'\0'};
    cchar_t cell;
    setcchar(&cell, text, attrs, pair, nullptr);
    mvadd_wch(y, x, &cell);
}

void PushCharacter(std::deque<uint16_t>& out, wint_t ch) {
    if (ch == 0x7F) {
        out.push_back(8);   // the backspace key, as a PC sends it
        return;
    }
    const int byte = UnicodeToCp437(static_cast<char32_t>(ch));
    if (byte > 0) {
        out.push_back(static_cast<uint16_t>(byte));
    }
}
}  // namespace

std::unique_ptr<Console> Console::Open() {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        return nullptr;
    }
    std::setlocale(LC_CTYPE, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) {
        std::setlocale(LC_CTYPE, "C.UTF-8");
    }
    haveSavedModes = tcgetattr(STDIN_FILENO, &savedModes) == 0;
    SCREEN* screen = newterm(nullptr, stdout, stdin);
    if (screen == nullptr) {
        return nullptr;
    }
    std::unique_ptr<Console> console(new Console);
    console->screen_ = screen;
    set_term(screen);
    raw();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    set_escdelay(25);
    InitColours();
    erase();
    liveConsole = console.get();
    return console;
}

Console::~Console() {
    if (!suspended_) {
        endwin();
    }
    delscreen(static_cast<SCREEN*>(screen_));
    if (liveConsole == this) {
        liveConsole = nullptr;
    }
}

void Console::Draw(const LocalScreen& screen, const std::string* statusRows, const ConsoleOverlay& overlay) {
    if (suspended_) {
        return;
    }
    const int usable = screen.UsableRows();
    for (int r = 1; r <= LocalScreen::kRows; ++r) {
        for (int c = 1; c <= LocalScreen::kColumns; ++c) {
            if (r == overlay.row && c <= static_cast<int>(overlay.text.size())) {
                SetCell(r - 1, c - 1, static_cast<uint8_t>(overlay.text[c - 1]), overlay.attribute);
            } else if (r <= usable) {
                const Cell cell = screen.At(r, c);
                SetCell(r - 1, c - 1, cell.character, cell.attribute);
            } else if (statusRows != nullptr) {
                const std::string& row = statusRows[r - usable - 1];
                const uint8_t ch = c <= static_cast<int>(row.size()) ? static_cast<uint8_t>(row[c - 1]) : ' ';
                SetCell(r - 1, c - 1, ch, 0x70);
            }
        }
    }
    if (screen.bells != bellsSeen_) {
        bellsSeen_ = screen.bells;
        beep();
    }
    move(screen.CursorRow() - 1, screen.CursorColumn() - 1);
    refresh();
}

bool Console::ReadKeys(std::deque<uint16_t>& out) {
    bool redraw = false;
    if (suspended_) {
        return false;
    }
    for (;;) {
        wint_t ch = 0;
        const int rc = get_wch(&ch);
        if (rc == ERR) {
            break;
        }
        if (rc == KEY_CODE_YES) {
            if (ch == KEY_RESIZE) {
                erase();
                redraw = true;
            } else if (ch == KEY_BACKSPACE) {
                out.push_back(8);
            } else if (ch == KEY_ENTER) {
                out.push_back(13);
            } else if (auto key = KeyFromCurses(static_cast<int>(ch))) {
                out.push_back(*key);
            }
            continue;
        }
        if (ch != kEscape) {
            PushCharacter(out, ch);
            continue;
        }
        // Terminals send Alt-x as ESC x.
        timeout(kAltWindowMs);
        wint_t next = 0;
        const int nextRc = get_wch(&next);
        nodelay(stdscr, TRUE);
        if (nextRc == OK) {
            if (auto alt = AltKey(static_cast<uint32_t>(next))) {
                out.push_back(*alt);
                continue;
            }
            out.push_back(kEscape);
            PushCharacter(out, next);
        } else {
            out.push_back(kEscape);
            if (nextRc == KEY_CODE_YES) {
                if (auto key = KeyFromCurses(static_cast<int>(next))) {
                    out.push_back(*key);
                }
            }
        }
    }
    return redraw;
}

void Console::Suspend() {
    if (!suspended_) {
        def_prog_mode();
        endwin();
        std::fflush(stdout);
        suspended_ = true;
    }
}

void Console::Resume() {
    if (suspended_) {
        reset_prog_mode();
        clearok(stdscr, TRUE);
        suspended_ = false;
    }
}

void RestoreConsoleTerminal() {
    if (liveConsole != nullptr && !liveConsole->Suspended()) {
        endwin();
    }
}

// From a signal handler: only what is safe there.
void RestoreTerminalModes() {
    if (haveSavedModes) {
        tcsetattr(STDIN_FILENO, TCSANOW, &savedModes);
        static const char reset[] = "\x1b[0m\x1b[?1049l\r\n";
        [[maybe_unused]] ssize_t n = write(STDOUT_FILENO, reset, sizeof reset - 1);
    }
}

}  // namespace kit
