#include "common/curses_console.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <term.h>
#include <termios.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "common/cp437.h"
#include "common/key_decoder.h"
#include "common/mirror_pump.h"
#include "common/osdep.h"

namespace {

// ---- giving the terminal back ---------------------------------------------

// What a signal handler needs: only async-signal-safe calls (write,
// tcsetattr, _exit) on data prepared before.
struct TerminalRestore {
    struct termios saved;
    int inFd = STDIN_FILENO;
    int outFd = STDOUT_FILENO;
    char resetSequence[256];
    std::size_t resetLength = 0;
    // A mirror's modes are put back at once: TCSAFLUSH would wait for a
    // terminal that may take nothing.
    int when = TCSAFLUSH;
    volatile sig_atomic_t armed = 0;
};
TerminalRestore terminalRestore;

constexpr int kRestoredSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction previousActions[std::size(kRestoredSignals)];
bool handlersInstalled = false;

extern "C" void RestoreTerminalAndExit(int sig) {
    RestoreCursesTerminalFromSignal();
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

void PrepareRestore() {
    terminalRestore.resetLength = 0;
    AppendCapability("sgr0");
    AppendCapability("cnorm");
    AppendCapability("rmkx");
    AppendCapability("rmcup");
}

// ---- the colour table and the colour pairs ---------------------------------

// PC colour order (blue first) to the ANSI order curses uses (red first).
constexpr std::array<short, 8> kPcToCurses = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                              COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

bool brightColours = false;   // 16 colours and a pair for each of 16 x 8
std::array<bool, 129> pairReady{};

// Colour pair and attributes that show a PC attribute byte: one pair per
// foreground and background, made when first needed. Bright foregrounds
// are the terminal's colours 8..15 where it has them, bold where not; on a
// terminal without colour a background shows reversed.
void CursesLook(uint8_t attribute, attr_t& attrs, short& pair) {
    const int fg = attribute & 0x0F;
    const int bg = (attribute >> 4) & 0x07;
    attrs = (attribute & 0x80) ? A_BLINK : A_NORMAL;
    pair = 0;
    if (!has_colors()) {
        if (bg != 0) {
            attrs |= A_REVERSE;
        }
        if (fg >= 8) {
            attrs |= A_BOLD;
        }
        return;
    }
    short cursesFg = kPcToCurses[fg & 7];
    if (fg >= 8) {
        if (brightColours) {
            cursesFg = static_cast<short>(cursesFg + 8);
        } else {
            attrs |= A_BOLD;
        }
    }
    const int index = brightColours ? bg * 16 + fg : bg * 8 + (fg & 7);
    if (index + 1 >= COLOR_PAIRS) {
        return;
    }
    pair = static_cast<short>(index + 1);
    if (!pairReady[index]) {
        init_pair(pair, cursesFg, kPcToCurses[bg]);
        pairReady[index] = true;
    }
}

// The character a cell shows: its own glyph, or its CP437 byte's.
char32_t Shown(ScreenCell cell) { return cell.glyph != 0 ? cell.glyph : Cp437ToUnicode(cell.character); }

bool SameCell(const ScreenCell& a, const ScreenCell& b) {
    return a.character == b.character && a.attribute == b.attribute && a.glyph == b.glyph;
}

CursesConsole* liveConsole = nullptr;

// After ESC, a letter this soon is Alt with that letter.
constexpr int kAltWindowMs = 30;

// The rest of a character's bytes come in the same write as its first;
// this long is allowed for them before the first counts as cut short.
constexpr int kCharacterRestMs = 50;

// What ReadCharacter gives for bytes that make no character.
constexpr int kInvalidBytes = -2;

// A mirror's pipe is given this long to reach its terminal at the end, or
// before a child takes the terminal.
constexpr int kDrainAtEndMs = 1000;

}   // namespace

int ConsoleColumnsOf(char32_t character) { return ::wcwidth(static_cast<wchar_t>(character)); }

void RestoreCursesTerminal() {
    if (liveConsole != nullptr && !liveConsole->Suspended()) {
        liveConsole->GiveBack();
    }
}

void RestoreCursesTerminalFromSignal() {
    if (terminalRestore.armed) {
        struct pollfd p {};
        p.fd = terminalRestore.outFd;
        p.events = POLLOUT;
        if (::poll(&p, 1, 0) > 0 && (p.revents & POLLOUT) != 0) {
            [[maybe_unused]] ssize_t n =
                ::write(terminalRestore.outFd, terminalRestore.resetSequence, terminalRestore.resetLength);
        }
        ::tcsetattr(terminalRestore.inFd, terminalRestore.when, &terminalRestore.saved);
    }
}

// ncurses' own mode calls reach only the pipe; a mirror sets the terminal.
void CursesConsole::SetTerminalModes() const {
    struct termios modes = terminalRestore.saved;
    if (options_.raw) {
        cfmakeraw(&modes);
    } else {
        modes.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    }
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    ::tcsetattr(inFd_, TCSANOW, &modes);
}

void CursesConsole::RestoreTerminalModes() const { ::tcsetattr(inFd_, TCSANOW, &terminalRestore.saved); }

// ncurses cannot ask a pipe for the terminal's size; the terminal is asked.
// True when it changed.
bool CursesConsole::FollowTerminalSize() {
    struct winsize size {};
    if (::ioctl(terminalRestore.outFd, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) {
        return false;
    }
    if (size.ws_row == rows_ && size.ws_col == columns_ && LINES == size.ws_row && COLS == size.ws_col) {
        return false;
    }
    rows_ = size.ws_row;
    columns_ = size.ws_col;
    resizeterm(rows_, columns_);
    ForgetShown();
    return true;
}

std::unique_ptr<CursesConsole> CursesConsole::Open(const CursesOptions& options, int inFd, int outFd) {
    if (!::isatty(inFd) || !::isatty(outFd)) {
        return nullptr;
    }
    if (::tcgetattr(inFd, &terminalRestore.saved) != 0) {
        return nullptr;
    }
    std::setlocale(LC_CTYPE, "");
    if (options.forceUtf8 && std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) {
        std::setlocale(LC_CTYPE, "C.UTF-8");
    }
    std::unique_ptr<CursesConsole> console(new CursesConsole);
    console->options_ = options;
    console->inFd_ = inFd;
    FILE* in = stdin;
    FILE* out = stdout;
    if (options.mirror) {
        if (inFd != STDIN_FILENO) {
            in = ::fdopen(::dup(inFd), "r");
            console->in_ = in;
        }
        if (in == nullptr) {
            return nullptr;
        }
        console->pump_ = MirrorPump::Open(outFd);
        if (!console->pump_) {
            return nullptr;
        }
        out = console->pump_->Output();
    } else if (inFd != STDIN_FILENO || outFd != STDOUT_FILENO) {
        in = ::fdopen(::dup(inFd), "r");
        out = ::fdopen(::dup(outFd), "w");
        console->in_ = in;
        console->out_ = out;
        if (in == nullptr || out == nullptr) {
            return nullptr;
        }
    }
    SCREEN* screen = newterm(nullptr, out, in);
    if (screen == nullptr) {
        return nullptr;
    }
    set_term(screen);
    console->screen_ = screen;
    console->open_ = true;
    liveConsole = console.get();

    if (options.raw) {
        raw();
    } else {
        cbreak();
    }
    noecho();
    nonl();
    // Keys are read through a pad: getch on a window first draws what is
    // pending there, a pad never does, so only Update draws.
    WINDOW* keys = newpad(1, 1);
    console->keys_ = keys != nullptr ? keys : stdscr;
    keypad(static_cast<WINDOW*>(console->keys_), TRUE);
    set_escdelay(25);
    // The size is asked of the terminal itself (a mirror's ncurses has a pipe).
    terminalRestore.inFd = inFd;
    terminalRestore.outFd = outFd;
    if (options.mirror) {
        console->SetTerminalModes();
        console->FollowTerminalSize();
        erase();
    }
    pairReady.fill(false);
    brightColours = false;
    if (has_colors()) {
        start_color();
        brightColours = COLORS >= 16 && COLOR_PAIRS > 128;
    }

    terminalRestore.when = options.mirror ? TCSANOW : TCSAFLUSH;
    PrepareRestore();
    terminalRestore.armed = 1;
    if (options.restoreOnSignal) {
        struct sigaction action {};
        action.sa_handler = RestoreTerminalAndExit;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(kRestoredSignals); ++i) {
            sigaction(kRestoredSignals[i], &action, &previousActions[i]);
        }
        handlersInstalled = true;
    }
    return console;
}

CursesConsole::~CursesConsole() {
    Close();
    if (in_ != nullptr) {
        std::fclose(static_cast<FILE*>(in_));
    }
    if (out_ != nullptr) {
        std::fclose(static_cast<FILE*>(out_));
    }
    pump_.reset();
}

void CursesConsole::Close() {
    if (!open_) {
        return;
    }
    if (!suspended_) {
        GiveBack();
    }
    open_ = false;
    if (liveConsole == this) {
        liveConsole = nullptr;
    }
    terminalRestore.armed = 0;
    if (handlersInstalled) {
        for (std::size_t i = 0; i < std::size(kRestoredSignals); ++i) {
            sigaction(kRestoredSignals[i], &previousActions[i], nullptr);
        }
        handlersInstalled = false;
    }
    if (keys_ != nullptr && keys_ != stdscr) {
        delwin(static_cast<WINDOW*>(keys_));
    }
    keys_ = nullptr;
    SCREEN* screen = set_term(nullptr);
    if (screen != nullptr) {
        delscreen(screen);
    }
    screen_ = nullptr;
}

// The terminal as it was: ncurses' end, and for a mirror what is still in
// the pipe (while the terminal takes it) and the modes.
void CursesConsole::GiveBack() {
    endwin();
    if (pump_) {
        pump_->PassOn();
        pump_->WaitDrained(kDrainAtEndMs);
        RestoreTerminalModes();
    }
}

int CursesConsole::Rows() const { return LINES; }

int CursesConsole::Columns() const { return COLS; }

bool CursesConsole::Gone() {
    if (!gone_ && ((pump_ && pump_->Gone()) || TerminalHungUp())) {
        gone_ = true;
    }
    return gone_;
}

bool CursesConsole::TakesFrame() {
    if (!pump_) {
        return true;
    }
    if (pump_->Behind()) {
        frameMissed_ = true;
        return false;
    }
    if (frameMissed_) {
        // The terminal may hold half of an old frame: repaint it all.
        clearok(curscr, TRUE);
        frameMissed_ = false;
    }
    return true;
}

void CursesConsole::DrawCell(int y, int x, ScreenCell cell) {
    if (!open_ || suspended_) {
        return;
    }
    const wchar_t glyph[2] = {static_cast<wchar_t>(Shown(cell)), L'\0'};
    attr_t attrs;
    short pair;
    CursesLook(cell.attribute, attrs, pair);
    cchar_t drawn;
    setcchar(&drawn, glyph, attrs, pair, nullptr);
    mvadd_wch(y, x, &drawn);
    if (y >= 0 && y < CellScreen::kRows) {
        shownValid_[static_cast<std::size_t>(y)] = false;
    }
}

void CursesConsole::DrawScreen(const CellScreen& screen, int rows) {
    if (!open_ || suspended_) {
        return;
    }
    const int shownRows = std::min({LINES, CellScreen::kRows, rows});
    const int shownColumns = std::min(COLS, CellScreen::kColumns);
    if (LINES != shownLines_ || COLS != shownColumns_) {
        ForgetShown();   // resized: the window was cut or grew
        shownLines_ = LINES;
        shownColumns_ = COLS;
    }
    std::array<cchar_t, CellScreen::kColumns> line;
    std::array<ScreenCell, CellScreen::kColumns> built;
    int builtColumns = 0;
    for (int row = 1; row <= shownRows; ++row) {
        std::array<ScreenCell, CellScreen::kColumns> cells;
        bool same = shownValid_[row - 1];
        for (int column = 1; column <= shownColumns; ++column) {
            const ScreenCell cell = screen.At(row, column);
            const ScreenCell& was = shown_[row - 1][column - 1];
            same = same && SameCell(cell, was);
            cells[column - 1] = cell;
        }
        if (same) {
            continue;   // the window holds this row already
        }
        // A row like the last one built (the blank rows) takes its line as is.
        const bool asBuilt = builtColumns == shownColumns &&
                             std::equal(cells.begin(), cells.begin() + shownColumns, built.begin(), SameCell);
        if (asBuilt) {
            mvadd_wchnstr(row - 1, 0, line.data(), shownColumns);
            std::copy(cells.begin(), cells.begin() + shownColumns, shown_[row - 1].begin());
            shownValid_[row - 1] = true;
            continue;
        }
        // Runs of one attribute share their look, runs of one cell (the
        // blanks) the whole character.
        int lookOf = -1;
        attr_t attrs = A_NORMAL;
        short pair = 0;
        for (int column = 1; column <= shownColumns; ++column) {
            const ScreenCell cell = cells[column - 1];
            if (column > 1 && SameCell(cell, cells[column - 2])) {
                line[column - 1] = line[column - 2];
                continue;
            }
            const wchar_t glyph[2] = {static_cast<wchar_t>(Shown(cell)), L'\0'};
            if (cell.attribute != lookOf) {
                CursesLook(cell.attribute, attrs, pair);
                lookOf = cell.attribute;
            }
            setcchar(&line[column - 1], glyph, attrs, pair, nullptr);
        }
        mvadd_wchnstr(row - 1, 0, line.data(), shownColumns);
        std::copy(cells.begin(), cells.begin() + shownColumns, shown_[row - 1].begin());
        shownValid_[row - 1] = true;
        built = cells;
        builtColumns = shownColumns;
    }
    PlaceCursor(std::min(screen.CursorRow(), std::max(shownRows, 1)) - 1,
                std::min(screen.CursorColumn(), std::max(shownColumns, 1)) - 1);
}

void CursesConsole::PlaceCursor(int y, int x) {
    if (open_ && !suspended_) {
        move(y, x);
    }
}

void CursesConsole::Update() {
    if (open_ && !suspended_) {
        if (pump_) {
            pump_->BeginFrame();
        }
        refresh();
        if (pump_) {
            pump_->EndFrame();
            pump_->PassOn();
        }
    }
}

void CursesConsole::Bell() {
    if (open_ && !suspended_) {
        beep();
        if (pump_) {
            pump_->PassOn();
        }
    }
}

void CursesConsole::Erase() {
    if (open_ && !suspended_) {
        ForgetShown();
        clear();
    }
}

bool CursesConsole::TerminalHungUp() const {
    struct pollfd fd {};
    fd.fd = inFd_;
    fd.events = POLLIN;
    return ::poll(&fd, 1, 0) == 1 && (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// get_wch as it should be: OK with a character, KEY_CODE_YES with a key
// code, ERR, or kInvalidBytes. ncurses' own get_wch keeps bytes that make
// no character and swallows every key after them (Enter and Esc too); here
// the bytes are put together with the locale's mbrtowc, the first one of
// a sequence that makes none is dropped, and the rest go back to be read
// again.
int CursesConsole::ReadCharacter(int timeoutMs, wint_t& ch) {
    auto* keys = static_cast<WINDOW*>(keys_);
    wtimeout(keys, timeoutMs);
    const int first = wgetch(keys);
    if (first == ERR) {
        return ERR;
    }
    if (first > 0xFF) {
        ch = static_cast<wint_t>(first);
        return KEY_CODE_YES;
    }
    char bytes[MB_LEN_MAX];
    std::size_t length = 0;
    bytes[length++] = static_cast<char>(first);
    for (;;) {
        std::mbstate_t state{};
        wchar_t wide = 0;
        const std::size_t made = std::mbrtowc(&wide, bytes, length, &state);
        if (made != std::size_t(-1) && made != std::size_t(-2)) {
            ch = static_cast<wint_t>(wide);
            return OK;
        }
        int next = ERR;
        if (made == std::size_t(-2) && length < sizeof bytes) {
            wtimeout(keys, kCharacterRestMs);
            next = wgetch(keys);
            if (next != ERR && next <= 0xFF) {
                bytes[length++] = static_cast<char>(next);
                continue;
            }
        }
        // No character: the first byte goes, the others (and a key code
        // that cut the sequence short) are read again.
        if (next != ERR) {
            ungetch(next);
        }
        for (std::size_t i = length; i > 1; --i) {
            ungetch(static_cast<unsigned char>(bytes[i - 1]));
        }
        return kInvalidBytes;
    }
}

KeyRead CursesConsole::ReadKey(int timeoutMs) {
    if (gone_ || (pump_ && pump_->Gone())) {
        gone_ = true;
        return {KeyRead::gone, 0};
    }
    if (!open_ || suspended_) {
        return {};
    }
    if (pump_ && FollowTerminalSize()) {
        return {KeyRead::resized, 0};
    }
    if (pending_ >= 0) {
        const auto key = static_cast<uint16_t>(pending_);
        pending_ = -1;
        return {KeyRead::pressed, key};
    }
    wint_t ch = 0;
    errno = 0;
    const int rc = ReadCharacter(timeoutMs, ch);
    if (rc == kInvalidBytes) {
        KeyRead dropped{KeyRead::none, 0, U'\uFFFD'};
        dropped.invalid = true;
        return dropped;
    }
    if (rc == ERR) {
        // A blocking read ends without a key only on a signal; end of file
        // or an error is a terminal that is not there any more.
        if (TerminalHungUp() || (timeoutMs < 0 && errno != EINTR)) {
            gone_ = true;
            return {KeyRead::gone, 0};
        }
        return {};
    }
    if (rc == KEY_CODE_YES) {
        if (ch == KEY_RESIZE) {
            ForgetShown();   // ncurses resized the window itself
            if (pump_) {
                FollowTerminalSize();
            }
            return {KeyRead::resized, 0};
        }
        if (auto key = keys::OfCursesCode(static_cast<int>(ch))) {
            return {KeyRead::pressed, *key};
        }
        return {};
    }
    if (ch == keys::kEscape && options_.altKeys) {
        // Terminals send Alt-x as ESC x.
        wint_t next = 0;
        const int nextRc = ReadCharacter(kAltWindowMs, next);
        if (nextRc == OK) {
            if (auto alt = keys::AltWith(static_cast<char32_t>(next))) {
                return {KeyRead::pressed, *alt};
            }
            if (auto key = keys::OfCharacter(static_cast<char32_t>(next))) {
                pending_ = *key;
            }
        } else if (nextRc == KEY_CODE_YES && next != KEY_RESIZE) {
            if (auto key = keys::OfCursesCode(static_cast<int>(next))) {
                pending_ = *key;
            }
        }
        return {KeyRead::pressed, keys::kEscape};
    }
    const auto character = static_cast<char32_t>(ch);
    if (auto key = keys::OfCharacter(character)) {
        return {KeyRead::pressed, *key, character};
    }
    return {KeyRead::none, 0, character};
}

void CursesConsole::Suspend() {
    if (open_ && !suspended_) {
        def_prog_mode();
        endwin();
        std::fflush(pump_ ? pump_->Output() : out_ != nullptr ? static_cast<FILE*>(out_) : stdout);
        if (pump_) {
            std::fflush(stdout);
            pump_->PassOn();
            pump_->WaitDrained(kDrainAtEndMs);
            RestoreTerminalModes();
        }
        suspended_ = true;
    }
}

void CursesConsole::Resume() {
    if (open_ && suspended_) {
        if (pump_) {
            SetTerminalModes();
        }
        reset_prog_mode();
        clearok(stdscr, TRUE);
        ForgetShown();
        suspended_ = false;
    }
}
