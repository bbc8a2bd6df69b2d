// The Win32 console: key events as the PC keys the ncurses face gives, a
// cell screen as the console's cells, and (where the process has a
// console, as under wine) drawing into a screen buffer of its own, read
// back from the console, with the sysop's buffer given back untouched.
#include <fcntl.h>
#include <io.h>
#include <winsock2.h>
#include <windows.h>

#include <cstdlib>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/cell_screen.h"
#include "common/curses_console.h"
#include "common/win32_console.h"
#include "door/kit/console.h"
#include "door/kit/local_keys.h"
#include "door/kit/terminal_restore.h"
#include "door/kit/wait_sources.h"

namespace {

constexpr DWORD kLeftAlt = LEFT_ALT_PRESSED;
constexpr DWORD kRightAlt = RIGHT_ALT_PRESSED;
constexpr DWORD kCtrl = LEFT_CTRL_PRESSED;
constexpr DWORD kShift = SHIFT_PRESSED;

KEY_EVENT_RECORD KeyEvent(WORD virtualKey, WORD scanCode, wchar_t character, DWORD state = 0, bool down = true) {
    KEY_EVENT_RECORD event{};
    event.bKeyDown = down ? TRUE : FALSE;
    event.wRepeatCount = 1;
    event.wVirtualKeyCode = virtualKey;
    event.wVirtualScanCode = scanCode;
    event.uChar.UnicodeChar = character;
    event.dwControlKeyState = state;
    return event;
}

struct KeyCase {
    const char* name;
    KEY_EVENT_RECORD event;
    std::optional<uint16_t> key;
    char32_t character;
};

std::ostream& operator<<(std::ostream& out, const KeyCase& c) { return out << c.name; }

class KeyEvents : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyEvents, AreThePcKeys) {
    const keys::ConsoleKey got = keys::OfKeyEvent(GetParam().event);
    EXPECT_EQ(got.key, GetParam().key);
    EXPECT_EQ(static_cast<uint32_t>(got.character), static_cast<uint32_t>(GetParam().character));
}

// What a Windows console sends for each key (the virtual key, the scan
// code, the character, the shift state), and what the ncurses face gives
// for the same key on a terminal.
INSTANTIATE_TEST_SUITE_P(
    Table, KeyEvents,
    ::testing::Values(
        KeyCase{"a", KeyEvent('A', 0x1E, L'a'), 'a', U'a'},
        KeyCase{"shifted Z", KeyEvent('Z', 0x2C, L'Z', kShift), 'Z', U'Z'},
        KeyCase{"digit", KeyEvent('7', 0x08, L'7'), '7', U'7'},
        KeyCase{"CP437 letter", KeyEvent(0xDE, 0x28, L'\u00e9'), 0x82, U'\u00e9'},
        KeyCase{"not in CP437", KeyEvent(0xDE, 0x28, L'\u0153'), std::nullopt, U'\u0153'},
        KeyCase{"half a character", KeyEvent(0, 0, L'\xd83d'), std::nullopt, U'\uFFFD'},
        KeyCase{"Ctrl-A", KeyEvent('A', 0x1E, L'\x01', kCtrl), 1, 1},
        KeyCase{"Ctrl-C", KeyEvent('C', 0x2E, L'\x03', kCtrl), 3, 3},
        KeyCase{"Ctrl-Z", KeyEvent('Z', 0x2C, L'\x1a', kCtrl), 26, 26},
        KeyCase{"Alt-C", KeyEvent('C', 0x2E, L'c', kLeftAlt), kit::kScanAltC << 8, 0},
        KeyCase{"Alt-C, no character", KeyEvent('C', 0x2E, 0, kLeftAlt), kit::kScanAltC << 8, 0},
        KeyCase{"right Alt-H", KeyEvent('H', 0x23, L'h', kRightAlt), kit::kScanAltH << 8, 0},
        KeyCase{"Alt-Shift-D", KeyEvent('D', 0x20, L'D', kLeftAlt | kShift), kit::kScanAltD << 8, 0},
        KeyCase{"Alt-J", KeyEvent('J', 0x24, L'j', kLeftAlt), kit::kScanAltJ << 8, 0},
        KeyCase{"Alt-K", KeyEvent('K', 0x25, L'k', kLeftAlt), kit::kScanAltK << 8, 0},
        KeyCase{"Alt-1", KeyEvent('1', 0x02, L'1', kLeftAlt), 0x7800, 0},
        KeyCase{"Alt-0", KeyEvent('0', 0x0B, L'0', kLeftAlt), 0x8100, 0},
        KeyCase{"Alt-=", KeyEvent(VK_OEM_PLUS, 0x0D, L'=', kLeftAlt), std::nullopt, 0},
        KeyCase{"Alt on its own", KeyEvent(VK_MENU, 0x38, 0, kLeftAlt), std::nullopt, 0},
        KeyCase{"AltGr-Q (@)", KeyEvent('Q', 0x10, L'@', kRightAlt | kCtrl), '@', U'@'},
        KeyCase{"Alt and the number pad", KeyEvent(VK_MENU, 0x38, L'\u00e9', 0, false), 0x82, U'\u00e9'},
        KeyCase{"F1", KeyEvent(VK_F1, 0x3B, 0), 59 << 8, 0},
        KeyCase{"F5", KeyEvent(VK_F5, 0x3F, 0), 63 << 8, 0},
        KeyCase{"F10", KeyEvent(VK_F10, 0x44, 0), 68 << 8, 0},
        KeyCase{"F11", KeyEvent(VK_F11, 0x57, 0), std::nullopt, 0},
        KeyCase{"Shift-F1", KeyEvent(VK_F1, 0x3B, 0, kShift), std::nullopt, 0},
        KeyCase{"Alt-F1", KeyEvent(VK_F1, 0x3B, 0, kLeftAlt), std::nullopt, 0},
        KeyCase{"Up", KeyEvent(VK_UP, 0x48, 0, ENHANCED_KEY), 72 << 8, 0},
        KeyCase{"Down", KeyEvent(VK_DOWN, 0x50, 0, ENHANCED_KEY), 80 << 8, 0},
        KeyCase{"Left", KeyEvent(VK_LEFT, 0x4B, 0, ENHANCED_KEY), 75 << 8, 0},
        KeyCase{"Right", KeyEvent(VK_RIGHT, 0x4D, 0, ENHANCED_KEY), 77 << 8, 0},
        KeyCase{"number pad Up", KeyEvent(VK_UP, 0x48, 0), 72 << 8, 0},
        KeyCase{"Ctrl-Up", KeyEvent(VK_UP, 0x48, 0, kCtrl | ENHANCED_KEY), std::nullopt, 0},
        KeyCase{"PgUp", KeyEvent(VK_PRIOR, 0x49, 0, ENHANCED_KEY), 73 << 8, 0},
        KeyCase{"PgDn", KeyEvent(VK_NEXT, 0x51, 0, ENHANCED_KEY), 81 << 8, 0},
        KeyCase{"Home", KeyEvent(VK_HOME, 0x47, 0, ENHANCED_KEY), 71 << 8, 0},
        KeyCase{"End", KeyEvent(VK_END, 0x4F, 0, ENHANCED_KEY), 79 << 8, 0},
        KeyCase{"Ins", KeyEvent(VK_INSERT, 0x52, 0, ENHANCED_KEY), 82 << 8, 0},
        KeyCase{"Del", KeyEvent(VK_DELETE, 0x53, 0, ENHANCED_KEY), 83 << 8, 0},
        KeyCase{"Esc", KeyEvent(VK_ESCAPE, 0x01, L'\x1b'), 27, 27},
        KeyCase{"Esc as wine sends it", KeyEvent(VK_ESCAPE, 0x01, 0), 27, 27},
        KeyCase{"Backspace without its character", KeyEvent(VK_BACK, 0x0E, 0), 8, 8},
        KeyCase{"Enter", KeyEvent(VK_RETURN, 0x1C, L'\r'), 13, U'\r'},
        KeyCase{"number pad Enter", KeyEvent(VK_RETURN, 0x1C, L'\r', ENHANCED_KEY), 13, U'\r'},
        KeyCase{"Backspace", KeyEvent(VK_BACK, 0x0E, L'\b'), 8, 8},
        KeyCase{"Ctrl-Backspace", KeyEvent(VK_BACK, 0x0E, L'\x7f', kCtrl), 8, 0x7F},
        KeyCase{"Tab", KeyEvent(VK_TAB, 0x0F, L'\t'), 9, 9},
        KeyCase{"Shift on its own", KeyEvent(VK_SHIFT, 0x2A, 0, kShift), std::nullopt, 0},
        KeyCase{"a let go", KeyEvent('A', 0x1E, L'a', 0, false), std::nullopt, 0}));

// The cells: the glyph of the CP437 byte (or the cell's own) and the PC
// attribute as it is, without the blink bit the console has no blink for.
TEST(ConsoleCells, GlyphAndAttribute) {
    struct Case {
        ScreenCell cell;
        wchar_t shown;
        WORD attributes;
    };
    const Case cases[] = {
        {{'A', 0x07}, L'A', 0x07},
        {{0xDB, 0x1E}, L'\u2588', 0x1E},       // full block, yellow on blue
        {{0x01, 0x4F}, L'\u263A', 0x4F},       // smiling face, white on red
        {{0x00, 0x70}, L' ', 0x70},            // the status rows' blank
        {{0xB3, 0x9F}, L'\u2502', 0x1F},       // blinking: the bit left out
        {{'?', 0x07, U'\u00e9'}, L'\u00e9', 0x07},
        {{'?', 0x07, U'\U0001F600'}, L'?', 0x07},   // two UTF-16 units: no one cell
    };
    for (const Case& c : cases) {
        const CHAR_INFO got = ConsoleCellOf(c.cell);
        EXPECT_EQ(got.Char.UnicodeChar, c.shown) << int(c.cell.character);
        EXPECT_EQ(got.Attributes, c.attributes) << int(c.cell.character);
    }
}

TEST(ConsoleCells, ColumnsOfACharacter) {
    EXPECT_EQ(ConsoleColumnsOf(U'\u00e9'), 1);
    EXPECT_EQ(ConsoleColumnsOf(U'\u4e2d'), 1);   // one cell per UTF-16 character
    EXPECT_EQ(ConsoleColumnsOf(U'\u0085'), -1);
    EXPECT_EQ(ConsoleColumnsOf(U'\U0001F600'), -1);
}

// ---- on a console ----------------------------------------------------------

HANDLE OpenConsole(const wchar_t* name) {
    return ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
}

// The console's input and its active buffer as CRT descriptors, for the
// console to be opened on; the test is skipped where there is no console.
class OnAConsole : public ::testing::Test {
protected:
    void SetUp() override {
        input_ = OpenConsole(L"CONIN$");
        output_ = OpenConsole(L"CONOUT$");
        DWORD mode = 0;
        if (input_ == INVALID_HANDLE_VALUE || output_ == INVALID_HANDLE_VALUE || !::GetConsoleMode(input_, &mode)) {
            // Run on a terminal (tests/windows/on_a_terminal.sh), a console
            // must be there.
            if (std::getenv("KESTREL_NEEDS_CONSOLE") != nullptr) {
                FAIL() << "no console, though run on a terminal";
            }
            GTEST_SKIP() << "this process has no console";
        }
        ::FlushConsoleInputBuffer(input_);
        inFd_ = ::_open_osfhandle(reinterpret_cast<intptr_t>(input_), _O_RDONLY | _O_BINARY);
        outFd_ = ::_open_osfhandle(reinterpret_cast<intptr_t>(output_), _O_WRONLY | _O_BINARY);
        ASSERT_GE(inFd_, 0);
        ASSERT_GE(outFd_, 0);
    }
    void TearDown() override {
        if (inFd_ >= 0) {
            ::_close(inFd_);
        }
        if (outFd_ >= 0) {
            ::_close(outFd_);
        }
    }

    // What the active buffer shows at row y, from column 0.
    static std::vector<CHAR_INFO> Shown(int y, int columns) {
        const HANDLE active = OpenConsole(L"CONOUT$");
        std::vector<CHAR_INFO> cells(static_cast<std::size_t>(columns));
        SMALL_RECT region{0, static_cast<SHORT>(y), static_cast<SHORT>(columns - 1), static_cast<SHORT>(y)};
        const BOOL read = ::ReadConsoleOutputW(active, cells.data(), COORD{static_cast<SHORT>(columns), 1},
                                               COORD{0, 0}, &region);
        ::CloseHandle(active);
        EXPECT_TRUE(read) << ::GetLastError();
        return cells;
    }

    static void Type(HANDLE input, const std::vector<INPUT_RECORD>& records) {
        DWORD written = 0;
        ASSERT_TRUE(::WriteConsoleInputW(input, records.data(), static_cast<DWORD>(records.size()), &written));
        ASSERT_EQ(written, records.size());
    }

    static INPUT_RECORD Key(const KEY_EVENT_RECORD& event) {
        INPUT_RECORD record{};
        record.EventType = KEY_EVENT;
        record.Event.KeyEvent = event;
        return record;
    }

    HANDLE input_ = INVALID_HANDLE_VALUE;
    HANDLE output_ = INVALID_HANDLE_VALUE;
    int inFd_ = -1;
    int outFd_ = -1;
};

// The sysop's own buffer holds this on row 0 before and after.
void MarkSysopBuffer(HANDLE output) {
    DWORD written = 0;
    ::SetConsoleCursorPosition(output, COORD{0, 0});
    ::WriteConsoleOutputCharacterW(output, L"sysop", 5, COORD{0, 0}, &written);
}

std::wstring Text(const std::vector<CHAR_INFO>& cells, std::size_t count) {
    std::wstring text;
    for (std::size_t i = 0; i < count && i < cells.size(); ++i) {
        text += cells[i].Char.UnicodeChar;
    }
    return text;
}

TEST_F(OnAConsole, DrawsItsOwnBufferAndGivesTheSysopsBack) {
    MarkSysopBuffer(output_);
    DWORD savedMode = 0;
    ASSERT_TRUE(::GetConsoleMode(input_, &savedMode));
    {
        CursesOptions options;
        options.raw = true;
        options.restoreOnSignal = false;
        auto console = CursesConsole::Open(options, inFd_, outFd_);
        ASSERT_NE(console, nullptr);
        ASSERT_GE(console->Columns(), 20);
        ASSERT_GE(console->Rows(), 2);
        EXPECT_EQ(Text(Shown(0, 5), 5), L"     ");   // a buffer of its own, blank

        CellScreen screen{WrapPolicy::deferred};
        screen.SetAttribute(0x1E);
        screen.Write("\x1e Kestrel \xdb", 0);
        console->DrawScreen(screen, 1);
        console->DrawCell(1, 0, ScreenCell{0xB3, 0x70});
        console->Update();
        const std::vector<CHAR_INFO> row = Shown(0, 11);
        EXPECT_EQ(Text(row, 11), L"\u25B2 Kestrel \u2588");
        EXPECT_EQ(row[0].Attributes & 0xFF, 0x1E);
        EXPECT_EQ(row[10].Attributes & 0xFF, 0x1E);
        const std::vector<CHAR_INFO> second = Shown(1, 1);
        EXPECT_EQ(second[0].Char.UnicodeChar, L'\u2502');
        EXPECT_EQ(second[0].Attributes & 0xFF, 0x70);

        // A child gets the sysop's buffer and input mode, then ours again.
        console->Suspend();
        EXPECT_EQ(Text(Shown(0, 5), 5), L"sysop");
        DWORD mode = 0;
        ::GetConsoleMode(input_, &mode);
        EXPECT_EQ(mode, savedMode);
        console->Resume();
        console->Update();
        EXPECT_EQ(Text(Shown(0, 9), 9), L"\u25B2 Kestrel");
    }
    EXPECT_EQ(Text(Shown(0, 5), 5), L"sysop");
    DWORD mode = 0;
    ::GetConsoleMode(input_, &mode);
    EXPECT_EQ(mode, savedMode);
}

// The way out that closes nothing (the control handler's _exit on a second
// Ctrl-Break while the first is acted on) still gives the sysop his buffer
// and input mode back.
TEST_F(OnAConsole, TheExitThatClosesNothingGivesTheSysopsConsoleBack) {
    MarkSysopBuffer(output_);
    DWORD savedMode = 0;
    ASSERT_TRUE(::GetConsoleMode(input_, &savedMode));
    CursesOptions options;
    options.raw = true;
    options.restoreOnSignal = false;
    auto console = CursesConsole::Open(options, inFd_, outFd_);
    ASSERT_NE(console, nullptr);
    DWORD held = 0;
    ::GetConsoleMode(input_, &held);
    ASSERT_NE(held, savedMode);
    ASSERT_EQ(Text(Shown(0, 5), 5), L"     ");

    kit::RestoreTerminalAtExit();
    EXPECT_EQ(Text(Shown(0, 5), 5), L"sysop");
    DWORD mode = 0;
    ::GetConsoleMode(input_, &mode);
    EXPECT_EQ(mode, savedMode);
}

TEST_F(OnAConsole, ReadsKeysAndResizes) {
    CursesOptions options;
    options.raw = true;
    options.restoreOnSignal = false;
    auto console = CursesConsole::Open(options, inFd_, outFd_);
    ASSERT_NE(console, nullptr);
    INPUT_RECORD resize{};
    resize.EventType = WINDOW_BUFFER_SIZE_EVENT;
    resize.Event.WindowBufferSizeEvent.dwSize = COORD{80, 25};
    KEY_EVENT_RECORD repeated = KeyEvent('X', 0x2D, L'x');
    repeated.wRepeatCount = 2;
    INPUT_RECORD focus{};
    focus.EventType = FOCUS_EVENT;
    Type(input_, {Key(KeyEvent('C', 0x2E, L'c', LEFT_ALT_PRESSED)), Key(KeyEvent('C', 0x2E, L'c', 0, false)), focus,
                  Key(KeyEvent(VK_F1, 0x3B, 0)), resize, Key(repeated), Key(KeyEvent(0xDE, 0x28, L'\u0153'))});
    KeyRead read = console->ReadKey(0);
    EXPECT_EQ(read.kind, KeyRead::pressed);
    EXPECT_EQ(read.key, kit::kScanAltC << 8);
    read = console->ReadKey(0);   // the key let go and the focus are passed over
    EXPECT_EQ(read.kind, KeyRead::pressed);
    EXPECT_EQ(read.key, 59 << 8);
    EXPECT_EQ(console->ReadKey(0).kind, KeyRead::resized);
    for (int i = 0; i < 2; ++i) {
        read = console->ReadKey(0);
        EXPECT_EQ(read.kind, KeyRead::pressed);
        EXPECT_EQ(read.key, 'x');
        EXPECT_EQ(static_cast<uint32_t>(read.character), U'x');
    }
    read = console->ReadKey(0);
    EXPECT_EQ(read.kind, KeyRead::none);
    EXPECT_EQ(static_cast<uint32_t>(read.character), 0x153u);
    read = console->ReadKey(50);   // nothing more: the wait ends
    EXPECT_EQ(read.kind, KeyRead::none);
    EXPECT_EQ(read.character, 0u);
}

// The door's face: its input is a wait source of the console's input
// handle, ready while records wait and not once they are read.
TEST_F(OnAConsole, TheDoorsConsoleWaitsOnTheInputHandle) {
    const int savedIn = ::_dup(0);
    const int savedOut = ::_dup(1);
    ASSERT_EQ(::_dup2(inFd_, 0), 0);
    ASSERT_EQ(::_dup2(outFd_, 1), 0);
    const auto consoleInput = reinterpret_cast<HANDLE>(::_get_osfhandle(0));
    std::unique_ptr<kit::TerminalConsole> console = kit::TerminalConsole::Open();
    std::deque<uint16_t> keys;
    kit::WaitSource source;
    bool found = false;
    short readyBefore = -1;
    short readyTyped = -1;
    short readyAfter = -1;
    bool redraw = false;
    if (console) {
        found = kit::FindWaitSource(console->InputFd(), source);
        if (found) {
            readyBefore = source.ready(source.context, POLLIN);
            Type(input_, {Key(KeyEvent('H', 0x23, L'h', LEFT_ALT_PRESSED)), Key(KeyEvent('Q', 0x10, L'q'))});
            readyTyped = source.ready(source.context, POLLIN);
            redraw = console->ReadKeys(keys);
            readyAfter = source.ready(source.context, POLLIN);
        }
    }
    const int number = console ? console->InputFd() : -1;
    console.reset();
    ::_dup2(savedIn, 0);
    ::_dup2(savedOut, 1);
    ::_close(savedIn);
    ::_close(savedOut);
    ASSERT_GE(number, kit::kFirstWaitSource);
    ASSERT_TRUE(found);
    EXPECT_EQ(source.handle, consoleInput);
    EXPECT_EQ(readyBefore, 0);
    EXPECT_EQ(readyTyped, POLLIN);
    EXPECT_EQ(readyAfter, 0);
    EXPECT_FALSE(redraw);
    EXPECT_EQ(keys, (std::deque<uint16_t>{kit::kScanAltH << 8, 'q'}));
    kit::WaitSource gone;
    EXPECT_FALSE(kit::FindWaitSource(number, gone));   // given up with the console
}

}   // namespace
