// The sysop's console on ncurses: the model drawn in one update per change,
// keys decoded to PC scan codes, the terminal given back on every way out.
#include "door/kit/console.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <thread>

#include "common/cp437.h"
#include "common/osdep.h"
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

// The thread's side: it copies what ncurses wrote to the terminal, and
// once the terminal is gone it only empties the pipe, so ncurses never
// waits on it.
struct Console::Pump {
    int readFd = -1;
    int terminalFd = -1;
    std::atomic<bool> gone{false};
    std::atomic<bool> writing{false};
};

namespace {
constexpr int kPipeBytes = 256 * 1024;   // several full frames
constexpr int kPlainPipeBytes = 64 * 1024;   // what every system gives
constexpr int kDrainAtEndMs = 1000;

void RunPump(std::shared_ptr<Console::Pump> pump) {
    // Signals are the door's to act on, in its own thread.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    char buffer[16384];
    for (;;) {
        const ssize_t n = read(pump->readFd, buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno != EINTR)) {
            break;   // the console closed its end
        }
        if (n < 0) {
            continue;
        }
        pump->writing = true;
        for (ssize_t done = 0; done < n && !pump->gone;) {
            const ssize_t w = write(pump->terminalFd, buffer + done, static_cast<std::size_t>(n - done));
            if (w > 0) {
                done += w;
            } else if (w < 0 && errno != EINTR && errno != EAGAIN) {
                pump->gone = true;   // EIO and the like: hung up
            } else if (w < 0 && errno == EAGAIN) {
                pollfd p{pump->terminalFd, POLLOUT, 0};
                poll(&p, 1, 100);
            }
        }
        pump->writing = false;
    }
    close(pump->readFd);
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
    int fds[2];
    if (pipe(fds) != 0) {
        return nullptr;
    }
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    int pipeBytes = kPlainPipeBytes;
    pipeBytes = std::max(pipeBytes, osdep::GrowPipe(fds[1], kPipeBytes));
    FILE* output = fdopen(fds[1], "w");
    if (output == nullptr) {
        close(fds[0]);
        close(fds[1]);
        return nullptr;
    }
    SCREEN* screen = newterm(nullptr, output, stdin);
    if (screen == nullptr) {
        fclose(output);
        close(fds[0]);
        return nullptr;
    }
    std::unique_ptr<Console> console(new Console);
    console->screen_ = screen;
    console->output_ = output;
    console->pipeRead_ = fds[0];
    // A frame goes out while the pipe holds no more than a quarter: the
    // rest always takes a whole repaint, so ncurses never waits on it.
    console->drawBelow_ = pipeBytes / 4;
    console->pump_ = std::make_shared<Pump>();
    console->pump_->readFd = fds[0];
    console->pump_->terminalFd = STDOUT_FILENO;
    std::thread(RunPump, console->pump_).detach();
    set_term(screen);
    console->SetTerminalRaw();
    raw();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    set_escdelay(25);
    InitColours();
    console->FollowTerminalSize();
    erase();
    liveConsole = console.get();
    return console;
}

// ncurses' own mode calls reach only the pipe; the terminal is set here.
void Console::SetTerminalRaw() {
    if (!haveSavedModes) {
        return;
    }
    termios modes = savedModes;
    cfmakeraw(&modes);
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    tcsetattr(inFd_, TCSANOW, &modes);
}

void Console::RestoreTerminal() {
    if (haveSavedModes) {
        tcsetattr(inFd_, TCSANOW, &savedModes);
    }
}

int Console::Queued() const {
    int queued = 0;
    return ioctl(pipeRead_, FIONREAD, &queued) == 0 ? queued : drawBelow_ + 1;
}

bool Console::PipeEmpty() const {
    int queued = 0;
    return ioctl(pipeRead_, FIONREAD, &queued) == 0 && queued == 0 && !pump_->writing;
}

// Lets the terminal take what is in the pipe, for as long as it keeps up
// to maxMs (the end of a session, a child about to use the terminal).
void Console::WaitDrained(int maxMs) const {
    for (int waited = 0; waited < maxMs && !pump_->gone && !PipeEmpty(); waited += 10) {
        osdep::SleepMs(10);
    }
}

// ncurses cannot ask a pipe for the terminal's size; the terminal is asked.
void Console::FollowTerminalSize() {
    winsize size{};
    if (ioctl(outFd_, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) {
        return;
    }
    if (size.ws_row != rows_ || size.ws_col != columns_ || LINES != size.ws_row || COLS != size.ws_col) {
        rows_ = size.ws_row;
        columns_ = size.ws_col;
        resizeterm(rows_, columns_);
    }
}

void Console::Shutdown() {
    if (shutDown_) {
        return;
    }
    shutDown_ = true;
    if (!suspended_) {
        endwin();
        WaitDrained(kDrainAtEndMs);
        RestoreTerminal();
    }
}

Console::~Console() {
    Shutdown();
    delscreen(static_cast<SCREEN*>(screen_));
    // The thread ends when it has copied the rest (or at once when the
    // terminal is gone); it owns its read end.
    fclose(static_cast<FILE*>(output_));
    if (liveConsole == this) {
        liveConsole = nullptr;
    }
}

bool Console::Gone() {
    if (pump_->gone) {
        return true;
    }
    pollfd p{inFd_, POLLIN, 0};
    if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        pump_->gone = true;
    }
    return pump_->gone;
}

bool Console::Draw(const LocalScreen& screen, const std::string* statusRows, const ConsoleOverlay& overlay) {
    if (suspended_ || Gone()) {
        return true;
    }
    if (Queued() > drawBelow_) {
        frameMissed_ = true;
        return false;
    }
    if (frameMissed_) {
        // The terminal may hold half of an old frame: repaint it all.
        clearok(curscr, TRUE);
        frameMissed_ = false;
    }
    // The status rows go under the picture where the terminal has room for
    // them, else over its last two rows.
    const bool statusBelow = statusRows != nullptr && rows_ >= LocalScreen::kRows + 2;
    const int statusFrom = statusRows == nullptr ? LocalScreen::kRows + 1
                           : statusBelow         ? LocalScreen::kRows + 1
                                                 : LocalScreen::kRows - 1;
    const int lastRow = statusBelow ? LocalScreen::kRows + 2 : LocalScreen::kRows;
    for (int r = 1; r <= lastRow; ++r) {
        for (int c = 1; c <= LocalScreen::kColumns; ++c) {
            if (r == overlay.row && c <= static_cast<int>(overlay.text.size())) {
                SetCell(r - 1, c - 1, static_cast<uint8_t>(overlay.text[c - 1]), overlay.attribute);
            } else if (r < statusFrom) {
                const Cell cell = screen.At(r, c);
                SetCell(r - 1, c - 1, cell.character, cell.attribute);
            } else {
                const std::string& row = statusRows[r - statusFrom];
                const uint8_t ch = c <= static_cast<int>(row.size()) ? static_cast<uint8_t>(row[c - 1]) : ' ';
                SetCell(r - 1, c - 1, ch, 0x70);
            }
        }
    }
    if (screen.bells != bellsSeen_) {
        bellsSeen_ = screen.bells;
        beep();
    }
    const int cursorRow = std::min(screen.CursorRow(), statusFrom - 1);
    move(cursorRow - 1, screen.CursorColumn() - 1);
    refresh();
    return true;
}

bool Console::ReadKeys(std::deque<uint16_t>& out) {
    bool redraw = false;
    if (suspended_ || Gone()) {
        return false;
    }
    const int rows = rows_;
    const int columns = columns_;
    FollowTerminalSize();
    if (rows != rows_ || columns != columns_) {
        erase();
        redraw = true;
    }
    for (;;) {
        wint_t ch = 0;
        const int rc = get_wch(&ch);
        if (rc == ERR) {
            break;
        }
        if (rc == KEY_CODE_YES) {
            if (ch == KEY_RESIZE) {
                FollowTerminalSize();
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
        endwin();
        std::fflush(stdout);
        WaitDrained(kDrainAtEndMs);
        RestoreTerminal();
        suspended_ = true;
    }
}

void Console::Resume() {
    if (suspended_) {
        SetTerminalRaw();
        reset_prog_mode();
        clearok(curscr, TRUE);
        suspended_ = false;
    }
}

void RestoreConsoleTerminal() {
    if (liveConsole != nullptr) {
        liveConsole->Shutdown();
    }
}

// From a signal handler: only what is safe there.
void RestoreTerminalModes() {
    if (haveSavedModes) {
        tcsetattr(STDIN_FILENO, TCSANOW, &savedModes);
        static const char reset[] = "\x1b[0m\x1b[?1049l\r\n";
        // Only when the terminal takes it now: a stuck one must not hold
        // the way out.
        pollfd p{STDOUT_FILENO, POLLOUT, 0};
        if (poll(&p, 1, 0) > 0 && (p.revents & POLLOUT) != 0) {
            [[maybe_unused]] ssize_t n = write(STDOUT_FILENO, reset, sizeof reset - 1);
        }
    }
}

}  // namespace kit
