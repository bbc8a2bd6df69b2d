// The console both programs draw through, on the Win32 console: a screen
// buffer of its own made active while open (the sysop's buffer comes back
// as it was), cells written with WriteConsoleOutputW, keys read as key
// events.
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstring>
#include <deque>
#include <vector>

#include "common/curses_console.h"
#include "common/mirror_pump.h"
#include "common/win32_console.h"

namespace {

// Only one console is open at a time: what it holds of the system's.
struct ConsoleHold {
    HANDLE input = INVALID_HANDLE_VALUE;         // the console's input (the caller's)
    HANDLE sysopBuffer = INVALID_HANDLE_VALUE;   // the buffer shown before (the caller's)
    HANDLE buffer = INVALID_HANDLE_VALUE;        // ours
    DWORD savedInputMode = 0;
    DWORD inputMode = 0;
    std::atomic<bool> armed{false};
    // The cells as drawn, and as the buffer has them.
    std::vector<CHAR_INFO> frame;
    std::vector<CHAR_INFO> written;
    COORD cursor{0, 0};
    COORD cursorShown{-1, -1};
    // A key event's repeats beyond the first.
    std::deque<KeyRead> repeats;
};
ConsoleHold hold;

CursesConsole* liveConsole = nullptr;
bool ctrlHandlerInstalled = false;

constexpr WORD kBlankAttribute = 0x07;

CHAR_INFO Blank() {
    CHAR_INFO blank{};
    blank.Char.UnicodeChar = L' ';
    blank.Attributes = kBlankAttribute;
    return blank;
}

// A cell the buffer surely does not hold: the next update writes over it.
CHAR_INFO NotWritten() {
    CHAR_INFO unknown{};
    unknown.Char.UnicodeChar = 0xFFFF;
    unknown.Attributes = 0xFFFF;
    return unknown;
}

bool SameCell(const CHAR_INFO& a, const CHAR_INFO& b) {
    return a.Char.UnicodeChar == b.Char.UnicodeChar && a.Attributes == b.Attributes;
}

// Ctrl-C, Ctrl-Break and the console's close end the program as the
// signals do on Unix, with the console given back first.
BOOL WINAPI RestoreConsoleAndExit(DWORD event) {
    RestoreCursesTerminalFromSignal();
    ::ExitProcess(event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? 128 + 2 : 128 + 1);
    return TRUE;
}

}   // namespace

int ConsoleColumnsOf(char32_t character) {
    if (character < 0x20 || (character >= 0x7F && character < 0xA0)) {
        return -1;
    }
    if (character > 0xFFFF || (character >= 0xD800 && character <= 0xDFFF)) {
        return -1;
    }
    return 1;
}

void RestoreCursesTerminal() {
    if (liveConsole != nullptr && !liveConsole->Suspended()) {
        liveConsole->GiveBack();
    }
}

void RestoreCursesTerminalFromSignal() {
    if (hold.armed) {
        ::SetConsoleActiveScreenBuffer(hold.sysopBuffer);
        ::SetConsoleMode(hold.input, hold.savedInputMode);
    }
}

// The buffer as large as the window, with the window at its top left: the
// whole buffer is what the sysop sees. True when the size changed.
bool CursesConsole::FollowTerminalSize() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(hold.buffer, &info)) {
        return false;
    }
    const SHORT columns = static_cast<SHORT>(info.srWindow.Right - info.srWindow.Left + 1);
    const SHORT rows = static_cast<SHORT>(info.srWindow.Bottom - info.srWindow.Top + 1);
    if (columns <= 0 || rows <= 0) {
        return false;
    }
    if (info.dwSize.X != columns || info.dwSize.Y != rows || info.srWindow.Left != 0 || info.srWindow.Top != 0) {
        const SMALL_RECT window{0, 0, static_cast<SHORT>(columns - 1), static_cast<SHORT>(rows - 1)};
        ::SetConsoleWindowInfo(hold.buffer, TRUE, &window);
        ::SetConsoleScreenBufferSize(hold.buffer, COORD{columns, rows});
    }
    if (rows == rows_ && columns == columns_) {
        return false;
    }
    rows_ = rows;
    columns_ = columns;
    const std::size_t cells = static_cast<std::size_t>(rows_) * static_cast<std::size_t>(columns_);
    hold.frame.assign(cells, Blank());
    hold.written.assign(cells, NotWritten());
    return true;
}

std::unique_ptr<CursesConsole> CursesConsole::Open(const CursesOptions& options, int inFd, int outFd) {
    if (liveConsole != nullptr) {
        return nullptr;
    }
    const auto input = reinterpret_cast<HANDLE>(::_get_osfhandle(inFd));
    const auto output = reinterpret_cast<HANDLE>(::_get_osfhandle(outFd));
    DWORD inputMode = 0;
    DWORD outputMode = 0;
    if (input == INVALID_HANDLE_VALUE || output == INVALID_HANDLE_VALUE || !::GetConsoleMode(input, &inputMode) ||
        !::GetConsoleMode(output, &outputMode)) {
        return nullptr;
    }
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(output, &info)) {
        return nullptr;
    }
    const HANDLE buffer = ::CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                      nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
    if (buffer == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    // Paths typed and shown in setup are in the system's code page.
    std::setlocale(LC_CTYPE, "");

    std::unique_ptr<CursesConsole> console(new CursesConsole);
    console->options_ = options;
    console->inFd_ = inFd;
    hold.input = input;
    hold.sysopBuffer = output;
    hold.buffer = buffer;
    hold.savedInputMode = inputMode;
    // Key and size events only; raw takes Ctrl-C as a key. Quick edit
    // would stop the door's output while the sysop marks text.
    DWORD mode = ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS;
    if (!options.raw) {
        mode |= ENABLE_PROCESSED_INPUT;
    }
    if (!options.mirror) {
        mode |= inputMode & ENABLE_QUICK_EDIT_MODE;
    }
    hold.inputMode = mode;
    hold.cursor = COORD{0, 0};
    hold.cursorShown = COORD{-1, -1};
    hold.repeats.clear();

    const SMALL_RECT window = info.srWindow;
    const SHORT columns = static_cast<SHORT>(window.Right - window.Left + 1);
    const SHORT rows = static_cast<SHORT>(window.Bottom - window.Top + 1);
    ::SetConsoleScreenBufferSize(buffer, COORD{columns, rows});
    CONSOLE_CURSOR_INFO cursor{};
    cursor.dwSize = 25;
    cursor.bVisible = TRUE;
    ::SetConsoleCursorInfo(buffer, &cursor);
    if (!::SetConsoleActiveScreenBuffer(buffer)) {
        ::CloseHandle(buffer);
        hold.buffer = INVALID_HANDLE_VALUE;
        return nullptr;
    }
    ::SetConsoleMode(input, hold.inputMode);
    console->open_ = true;
    liveConsole = console.get();
    hold.armed = true;
    console->FollowTerminalSize();
    if (options.restoreOnSignal) {
        ::SetConsoleCtrlHandler(RestoreConsoleAndExit, TRUE);
        ctrlHandlerInstalled = true;
    }
    return console;
}

CursesConsole::~CursesConsole() {
    Close();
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
    hold.armed = false;
    if (ctrlHandlerInstalled) {
        ::SetConsoleCtrlHandler(RestoreConsoleAndExit, FALSE);
        ctrlHandlerInstalled = false;
    }
    if (liveConsole == this) {
        liveConsole = nullptr;
    }
    ::CloseHandle(hold.buffer);
    hold.buffer = INVALID_HANDLE_VALUE;
    hold.frame.clear();
    hold.written.clear();
    hold.repeats.clear();
}

void CursesConsole::GiveBack() {
    ::SetConsoleActiveScreenBuffer(hold.sysopBuffer);
    ::SetConsoleMode(hold.input, hold.savedInputMode);
}

int CursesConsole::Rows() const { return rows_; }

int CursesConsole::Columns() const { return columns_; }

bool CursesConsole::Gone() {
    DWORD count = 0;
    if (!gone_ && open_ && !::GetNumberOfConsoleInputEvents(hold.input, &count)) {
        gone_ = true;
    }
    return gone_;
}

bool CursesConsole::TakesFrame() { return true; }

void CursesConsole::DrawCell(int y, int x, ScreenCell cell) {
    if (!open_ || suspended_ || y < 0 || x < 0 || y >= rows_ || x >= columns_) {
        return;
    }
    hold.frame[static_cast<std::size_t>(y) * static_cast<std::size_t>(columns_) + static_cast<std::size_t>(x)] =
        ConsoleCellOf(cell);
}

void CursesConsole::DrawScreen(const CellScreen& screen, int rows) {
    if (!open_ || suspended_) {
        return;
    }
    const int shownRows = std::min({rows_, CellScreen::kRows, rows});
    const int shownColumns = std::min(columns_, CellScreen::kColumns);
    for (int row = 1; row <= shownRows; ++row) {
        CHAR_INFO* line = &hold.frame[static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(columns_)];
        for (int column = 1; column <= shownColumns; ++column) {
            line[column - 1] = ConsoleCellOf(screen.At(row, column));
        }
    }
    PlaceCursor(std::min(screen.CursorRow(), std::max(shownRows, 1)) - 1,
                std::min(screen.CursorColumn(), std::max(shownColumns, 1)) - 1);
}

void CursesConsole::PlaceCursor(int y, int x) {
    if (open_ && !suspended_) {
        hold.cursor = COORD{static_cast<SHORT>(std::clamp(x, 0, std::max(columns_ - 1, 0))),
                            static_cast<SHORT>(std::clamp(y, 0, std::max(rows_ - 1, 0)))};
    }
}

// What changed since the last update goes to the buffer in one write: the
// rectangle around it.
void CursesConsole::Update() {
    if (!open_ || suspended_ || rows_ <= 0 || columns_ <= 0) {
        return;
    }
    int top = rows_;
    int bottom = -1;
    int left = columns_;
    int right = -1;
    for (int y = 0; y < rows_; ++y) {
        for (int x = 0; x < columns_; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(columns_) +
                                   static_cast<std::size_t>(x);
            if (!SameCell(hold.frame[at], hold.written[at])) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    }
    if (bottom >= 0) {
        SMALL_RECT region{static_cast<SHORT>(left), static_cast<SHORT>(top), static_cast<SHORT>(right),
                          static_cast<SHORT>(bottom)};
        if (::WriteConsoleOutputW(hold.buffer, hold.frame.data(),
                                  COORD{static_cast<SHORT>(columns_), static_cast<SHORT>(rows_)},
                                  COORD{static_cast<SHORT>(left), static_cast<SHORT>(top)}, &region)) {
            for (int y = top; y <= bottom; ++y) {
                const std::size_t from = static_cast<std::size_t>(y) * static_cast<std::size_t>(columns_);
                std::copy(hold.frame.begin() + static_cast<std::ptrdiff_t>(from + static_cast<std::size_t>(left)),
                          hold.frame.begin() + static_cast<std::ptrdiff_t>(from + static_cast<std::size_t>(right) + 1),
                          hold.written.begin() + static_cast<std::ptrdiff_t>(from + static_cast<std::size_t>(left)));
            }
        }
    }
    if (hold.cursor.X != hold.cursorShown.X || hold.cursor.Y != hold.cursorShown.Y) {
        ::SetConsoleCursorPosition(hold.buffer, hold.cursor);
        hold.cursorShown = hold.cursor;
    }
}

void CursesConsole::Bell() {
    if (open_ && !suspended_) {
        DWORD written = 0;
        ::WriteConsoleW(hold.buffer, L"\a", 1, &written, nullptr);
    }
}

void CursesConsole::Erase() {
    if (open_ && !suspended_) {
        std::fill(hold.frame.begin(), hold.frame.end(), Blank());
        std::fill(hold.written.begin(), hold.written.end(), NotWritten());
    }
}

KeyRead CursesConsole::ReadKey(int timeoutMs) {
    if (gone_) {
        return {KeyRead::gone, 0};
    }
    if (!open_ || suspended_) {
        return {};
    }
    if (!hold.repeats.empty()) {
        const KeyRead repeat = hold.repeats.front();
        hold.repeats.pop_front();
        return repeat;
    }
    const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(std::max(timeoutMs, 0));
    for (;;) {
        DWORD count = 0;
        if (!::GetNumberOfConsoleInputEvents(hold.input, &count)) {
            gone_ = true;
            return {KeyRead::gone, 0};
        }
        if (count == 0) {
            if (timeoutMs == 0) {
                return {};
            }
            DWORD wait = INFINITE;
            if (timeoutMs > 0) {
                const ULONGLONG now = ::GetTickCount64();
                if (now >= deadline) {
                    return {};
                }
                wait = static_cast<DWORD>(deadline - now);
            }
            const DWORD woke = ::WaitForSingleObject(hold.input, wait);
            if (woke == WAIT_FAILED) {
                gone_ = true;
                return {KeyRead::gone, 0};
            }
            if (woke == WAIT_TIMEOUT) {
                return {};
            }
            continue;
        }
        INPUT_RECORD record{};
        DWORD read = 0;
        if (!::ReadConsoleInputW(hold.input, &record, 1, &read)) {
            gone_ = true;
            return {KeyRead::gone, 0};
        }
        if (read == 0) {
            continue;
        }
        if (record.EventType == WINDOW_BUFFER_SIZE_EVENT) {
            FollowTerminalSize();
            Erase();
            return {KeyRead::resized, 0};
        }
        if (record.EventType != KEY_EVENT) {
            continue;   // the mouse, focus, menus
        }
        const KEY_EVENT_RECORD& event = record.Event.KeyEvent;
        const keys::ConsoleKey key = keys::OfKeyEvent(event);
        if (!key.key && key.character == 0) {
            continue;
        }
        KeyRead got;
        got.kind = key.key ? KeyRead::pressed : KeyRead::none;
        got.key = key.key.value_or(0);
        got.character = key.character;
        for (WORD repeat = 1; repeat < event.wRepeatCount; ++repeat) {
            hold.repeats.push_back(got);
        }
        return got;
    }
}

void CursesConsole::Suspend() {
    if (open_ && !suspended_) {
        GiveBack();
        suspended_ = true;
    }
}

void CursesConsole::Resume() {
    if (open_ && suspended_) {
        ::SetConsoleMode(hold.input, hold.inputMode);
        ::SetConsoleActiveScreenBuffer(hold.buffer);
        suspended_ = false;
        FollowTerminalSize();
        std::fill(hold.written.begin(), hold.written.end(), NotWritten());
        hold.cursorShown = COORD{-1, -1};
    }
}
