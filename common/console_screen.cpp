#include "common/console_screen.h"

#include <algorithm>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstring>
#include <cwchar>
#include <utility>
#include <vector>

#include <termios.h>
#include <unistd.h>

#include <curses.h>
#include <term.h>

#include "common/cp437.h"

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


// ---- the model ------------------------------------------------------------

ScreenModel::ScreenModel() { Clear(); }

const ScreenCell& ScreenModel::At(int row, int column) const {
    row = std::clamp(row, 1, kRows);
    column = std::clamp(column, 1, kColumns);
    return cells_[row - 1][column - 1];
}

std::string ScreenModel::RowText(int row) const {
    std::string text;
    for (const ScreenCell& cell : cells_[std::clamp(row, 1, kRows) - 1]) {
        text.push_back(char(cell.character));
    }
    return text;
}

void ScreenModel::SetCursor(int row, int column) {
    row_ = std::clamp(row, 1, kRows) - 1;
    column_ = std::clamp(column, 1, kColumns) - 1;
    ++generation_;
}

void ScreenModel::Clear() {
    for (auto& row : cells_) {
        row.fill(ScreenCell{' ', attribute_});
    }
    row_ = 0;
    column_ = 0;
    ++generation_;
}

void ScreenModel::ClearToEndOfRow() {
    auto& row = cells_[row_];
    std::fill(row.begin() + column_, row.end(), ScreenCell{' ', attribute_});
    ++generation_;
}

void ScreenModel::LineFeed() {
    if (row_ < kRows - 1) {
        ++row_;
        return;
    }
    std::move(cells_.begin() + 1, cells_.end(), cells_.begin());
    cells_.back().fill(ScreenCell{' ', attribute_});
}

void ScreenModel::Write(std::string_view text) {
    for (char c : text) {
        switch (c) {
        case '\r':
            column_ = 0;
            break;
        case '\n':
            LineFeed();
            break;
        case '\b':
            column_ = std::max(column_ - 1, 0);
            break;
        default:
            // A character in column 80 leaves the wrap pending until the
            // next one, so a full row followed by CR LF takes one row.
            if (column_ == kColumns) {
                column_ = 0;
                LineFeed();
            }
            cells_[row_][column_] = ScreenCell{uint8_t(c), attribute_};
            ++column_;
            break;
        }
    }
    ++generation_;
}

void ScreenModel::WriteGlyph(char32_t glyph) {
    if (column_ == kColumns) {
        column_ = 0;
        LineFeed();
    }
    const int shown = UnicodeToCp437(glyph);
    cells_[row_][column_] = ScreenCell{uint8_t(shown >= 0 ? shown : '?'), attribute_, glyph};
    ++column_;
    ++generation_;
}

void Console::WritePath(std::string_view bytes) {
    while (!bytes.empty()) {
        LocalCharacter next = FirstLocalCharacter(bytes);
        if (next.length == 0) {
            next = {1, 0};  // cut off inside a character: its bytes as they are
        }
        if (next.glyph == 0 || next.glyph < 0x80) {
            screen_.Write(bytes.substr(0, 1));
        } else if (::wcwidth(wchar_t(next.glyph)) == 1) {
            screen_.WriteGlyph(next.glyph);
        } else {
            screen_.Write("?");
        }
        bytes.remove_prefix(next.length);
    }
}

void Console::Write(std::string_view text) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\a') {
            screen_.Write(text.substr(start, i - start));
            Bell();
            start = i + 1;
        }
    }
    screen_.Write(text.substr(start));
}

// ---- the terminal ---------------------------------------------------------

namespace {

// What a signal handler needs to give the terminal back: only
// async-signal-safe calls (write, tcsetattr, _exit) on data prepared before.
struct TerminalRestore {
    struct termios saved;
    char resetSequence[256];
    std::size_t resetLength = 0;
    volatile sig_atomic_t armed = 0;
};
TerminalRestore terminalRestore;

constexpr int kRestoredSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction previousActions[std::size(kRestoredSignals)];

extern "C" void RestoreTerminalAndExit(int sig) {
    if (terminalRestore.armed) {
        ssize_t ignored = ::write(STDOUT_FILENO, terminalRestore.resetSequence,
                                  terminalRestore.resetLength);
        (void)ignored;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &terminalRestore.saved);
    }
    // Ctrl-C leaves without saving; the shell sees 128 + the signal.
    ::_exit(128 + sig);
}

void AppendCapability(const char* name) {
    char* value = tigetstr(const_cast<char*>(name));
    if (value == nullptr || value == reinterpret_cast<char*>(-1)) {
        return;
    }
    std::size_t length = std::strlen(value);
    if (terminalRestore.resetLength + length < sizeof terminalRestore.resetSequence) {
        std::memcpy(terminalRestore.resetSequence + terminalRestore.resetLength, value, length);
        terminalRestore.resetLength += length;
    }
}

// PC colour order (blue first) to the ANSI order curses uses (red first).
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE, COLOR_GREEN, COLOR_CYAN,
                                    COLOR_RED, COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

bool brightColours = false;  // the terminal has 16 colours
std::array<bool, 256> pairReady{};

// Colour pair and attributes that show a PC attribute byte.
void CursesAttribute(uint8_t attribute, attr_t& attrs, short& pair) {
    int fg = attribute & 0x0F;
    int bg = (attribute >> 4) & 0x07;  // the blink bit is not shown
    attrs = A_NORMAL;
    if (!has_colors()) {
        pair = 0;
        if (bg != 0) {
            attrs |= A_REVERSE;
        }
        if (fg >= 8) {
            attrs |= A_BOLD;
        }
        return;
    }
    short cursesFg = kCursesColour[fg & 7];
    if (fg >= 8) {
        if (brightColours) {
            cursesFg = short(cursesFg + 8);
        } else {
            attrs |= A_BOLD;
        }
    }
    int index = bg * 16 + fg;
    pair = short(index + 1);
    if (pair >= COLOR_PAIRS) {
        pair = 0;
        return;
    }
    if (!pairReady[index]) {
        init_pair(pair, cursesFg, kCursesColour[bg]);
        pairReady[index] = true;
    }
}

}  // namespace

std::unique_ptr<TerminalConsole> TerminalConsole::Open() {
    if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) {
        return nullptr;
    }
    if (::tcgetattr(STDIN_FILENO, &terminalRestore.saved) != 0) {
        return nullptr;
    }
    std::setlocale(LC_ALL, "");
    SCREEN* screen = newterm(nullptr, stdout, stdin);
    if (screen == nullptr) {
        return nullptr;
    }
    set_term(screen);
    std::unique_ptr<TerminalConsole> console(new TerminalConsole);
    console->open_ = true;

    // cbreak, not raw: Ctrl-C must still raise SIGINT.
    cbreak();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    set_escdelay(25);
    if (has_colors()) {
        start_color();
        brightColours = COLORS >= 16;
    }

    terminalRestore.resetLength = 0;
    AppendCapability("sgr0");
    AppendCapability("cnorm");
    AppendCapability("rmkx");
    AppendCapability("rmcup");
    terminalRestore.armed = 1;
    struct sigaction action {};
    action.sa_handler = RestoreTerminalAndExit;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kRestoredSignals); ++i) {
        sigaction(kRestoredSignals[i], &action, &previousActions[i]);
    }
    return console;
}

TerminalConsole::~TerminalConsole() { Close(); }

void TerminalConsole::Close() {
    if (!open_) {
        return;
    }
    Present();
    endwin();
    open_ = false;
    terminalRestore.armed = 0;
    for (std::size_t i = 0; i < std::size(kRestoredSignals); ++i) {
        sigaction(kRestoredSignals[i], &previousActions[i], nullptr);
    }
    SCREEN* screen = set_term(nullptr);
    if (screen != nullptr) {
        delscreen(screen);
    }
}

void TerminalConsole::Bell() {
    if (open_) {
        beep();
    }
}

void TerminalConsole::Present() {
    if (!open_ || drawnGeneration_ == screen_.Generation()) {
        return;
    }
    int shownRows = std::min(LINES, ScreenModel::kRows);
    int shownColumns = std::min(COLS, ScreenModel::kColumns);
    std::vector<cchar_t> line(std::size_t(shownColumns) + 1);
    for (int row = 1; row <= shownRows; ++row) {
        for (int column = 1; column <= shownColumns; ++column) {
            const ScreenCell& cell = screen_.At(row, column);
            const char32_t shown = cell.glyph != 0 ? cell.glyph : Cp437ToUnicode(cell.character);
            wchar_t glyph[2] = {wchar_t(shown), L'\0'};
            attr_t attrs;
            short pair;
            CursesAttribute(cell.attribute, attrs, pair);
            setcchar(&line[column - 1], glyph, attrs, pair, nullptr);
        }
        mvadd_wchnstr(row - 1, 0, line.data(), shownColumns);
    }
    move(std::min(screen_.CursorRow(), shownRows) - 1,
         std::min(screen_.CursorColumn(), shownColumns) - 1);
    refresh();
    drawnGeneration_ = screen_.Generation();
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
    for (;;) {
        wint_t key = 0;
        // Blocks in the terminal read until a key arrives: nothing spins.
        int kind = get_wch(&key);
        if (kind == ERR) {
            continue;
        }
        if (kind == OK) {
            if (key == 127) {
                return 8;  // the Backspace key of most terminals
            }
            if (pathEntry_ && key >= 0x80) {
                char bytes[MB_LEN_MAX];
                std::mbstate_t state{};
                const std::size_t length = std::wcrtomb(bytes, wchar_t(key), &state);
                if (length != std::size_t(-1) && length > 0) {
                    pendingBytes_.assign(bytes + 1, length - 1);
                    return static_cast<unsigned char>(bytes[0]);
                }
                if (key < 0x100) {
                    return int(key);  // a byte the locale gives as it is
                }
                continue;
            }
            int character = UnicodeToCp437(char32_t(key));
            if (character >= 0) {
                return character;
            }
            continue;  // no CP437 glyph for it
        }
        switch (key) {
        case KEY_BACKSPACE: return 8;
        case KEY_ENTER: return 13;
        case KEY_RESIZE:
            drawnGeneration_ = 0;
            clear();
            Present();
            continue;
        default:
            break;
        }
        const int scanCode = ScanCodeOfCursesKey(key);
        if (scanCode != 0) {
            pendingScanCode_ = scanCode;
            return 0;
        }
    }
}
