// The curses console on a real pty: keys decoded, and a terminal that has
// gone answered at once, for ever, instead of a read retried in a loop.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/console_screen.h"
#include "common/curses_console.h"
#include "tests/support/harness.h"

namespace {

// A pty pair, 80 x 25, whose master end the test plays the terminal on.
class Pty {
public:
    Pty() {
        struct winsize size {};
        size.ws_row = 25;
        size.ws_col = 80;
        if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
            master_ = slave_ = -1;
        }
        ::setenv("TERM", "xterm-256color", 1);
    }
    ~Pty() {
        CloseMaster();
        if (slave_ >= 0) {
            ::close(slave_);
        }
    }
    int Slave() const { return slave_; }
    void Type(std::string_view keys) const {
        ASSERT_EQ(::write(master_, keys.data(), keys.size()), ssize_t(keys.size()));
    }
    // What the program drew so far.
    std::string Drawn() const {
        std::string out;
        char buffer[4096];
        struct pollfd fd {
            master_, POLLIN, 0
        };
        while (::poll(&fd, 1, 200) == 1 && (fd.revents & POLLIN)) {
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            out.append(buffer, std::size_t(n));
        }
        return out;
    }
    void CloseMaster() {
        if (master_ >= 0) {
            ::close(master_);
            master_ = -1;
        }
    }

private:
    int master_ = -1;
    int slave_ = -1;
};

TEST(CursesConsole, DecodesTheKeysOfTheTerminal) {
    Pty pty;
    ASSERT_GE(pty.Slave(), 0);
    CursesOptions options;
    options.altKeys = true;
    options.restoreOnSignal = false;
    auto console = CursesConsole::Open(options, pty.Slave(), pty.Slave());
    ASSERT_NE(console, nullptr);
    EXPECT_EQ(console->InputFd(), pty.Slave());
    pty.Drawn();
    struct Expect {
        const char* typed;
        uint16_t key;
    };
    const Expect cases[] = {
        {"a", 'a'},
        {"\x1bOA", 72 << 8},
        {"\x1bOB", 80 << 8},
        {"\x1b[6~", 81 << 8},
        {"\x1bOP", 59 << 8},
        {"\x7f", 8},
        {"\r", 13},
        {"\x1b"
         "c",
         0x2E << 8},
        {"\xc3\xa9", 0x82},
    };
    for (const Expect& e : cases) {
        pty.Type(e.typed);
        const KeyRead read = console->ReadKey(2000);
        EXPECT_EQ(read.kind, KeyRead::pressed) << e.typed;
        EXPECT_EQ(read.key, e.key) << e.typed;
    }
    // A character CP437 has no glyph for is no key, but what was typed is
    // told (a path takes it as the locale's bytes).
    pty.Type("\xe4\xb8\xad");
    const KeyRead wide = console->ReadKey(2000);
    EXPECT_EQ(wide.kind, KeyRead::none);
    EXPECT_EQ(uint32_t(wide.character), 0x4E2Du);
    // ESC and a character with no Alt meaning: both, one after the other.
    pty.Type("\x1b-");
    EXPECT_EQ(console->ReadKey(2000).key, 27);
    EXPECT_EQ(console->ReadKey(0).key, '-');
    EXPECT_EQ(console->ReadKey(0).kind, KeyRead::none);
}

TEST(CursesConsole, ATerminalThatHasGoneSaysSoAtOnceAndForEver) {
    for (int timeout : {-1, 0, 100}) {
        Pty pty;
        ASSERT_GE(pty.Slave(), 0);
        CursesOptions options;
        options.restoreOnSignal = false;
        auto console = CursesConsole::Open(options, pty.Slave(), pty.Slave());
        ASSERT_NE(console, nullptr);
        pty.Drawn();
        pty.CloseMaster();
        EXPECT_EQ(console->ReadKey(timeout).kind, KeyRead::gone) << timeout;
        EXPECT_EQ(console->ReadKey(-1).kind, KeyRead::gone) << timeout;
    }
}

TEST(CursesConsole, TheSignalPathGivesTheModesAndTheScreenBack) {
    Pty pty;
    ASSERT_GE(pty.Slave(), 0);
    struct termios before {};
    ASSERT_EQ(::tcgetattr(pty.Slave(), &before), 0);
    CursesOptions options;
    options.raw = true;
    options.restoreOnSignal = false;
    auto console = CursesConsole::Open(options, pty.Slave(), pty.Slave());
    ASSERT_NE(console, nullptr);
    console->Update();
    EXPECT_NE(pty.Drawn().find("\x1b[?1049h"), std::string::npos);   // the alternate screen
    struct termios during {};
    ASSERT_EQ(::tcgetattr(pty.Slave(), &during), 0);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);
    RestoreCursesTerminalFromSignal();
    struct termios after {};
    ASSERT_EQ(::tcgetattr(pty.Slave(), &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    const std::string reset = pty.Drawn();
    EXPECT_NE(reset.find("\x1b[?1049l"), std::string::npos) << reset;
    EXPECT_NE(reset.find("\x1b[?25h"), std::string::npos) << reset;
    console->Close();
    pty.Drawn();   // what endwin wrote
    // Closed, there is nothing left to restore.
    RestoreCursesTerminalFromSignal();
    EXPECT_EQ(pty.Drawn(), std::string(""));
}

// Threads this process runs.
int Threads() {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// Every row says which frame it belongs to.
void DrawFrame(CursesConsole& console, CellScreen& screen, const std::string& name) {
    for (int row = 1; row <= CellScreen::kRows; ++row) {
        screen.SetCursor(row, 1);
        screen.Write(name + " row " + std::to_string(row), 0);
        screen.ClearToEndOfRow();
    }
    console.DrawScreen(screen);
    console.Update();
}

CursesOptions MirrorOptions() {
    CursesOptions options;
    options.raw = true;
    options.restoreOnSignal = false;
    options.mirror = true;
    return options;
}

// A mirror whose terminal keeps up writes its frames itself: no thread.
// Reading keys draws nothing; only an update does.
TEST(CursesConsole, AMirrorDrawsOnlyOnUpdateAndRunsNoThreadWhileItsTerminalKeepsUp) {
    Pty pty;
    ASSERT_GE(pty.Slave(), 0);
    const int threads = Threads();
    auto console = CursesConsole::Open(MirrorOptions(), pty.Slave(), pty.Slave());
    ASSERT_NE(console, nullptr);
    harness::TerminalScreen terminal(harness::Decoding::utf8);
    CellScreen screen(WrapPolicy::deferred);
    screen.SetCursor(3, 5);
    screen.Write("Kestrel", 0);
    console->DrawScreen(screen);
    KeyRead read = console->ReadKey(0);
    if (read.kind == KeyRead::resized) read = console->ReadKey(0);   // the size the terminal was asked for
    EXPECT_EQ(read.kind, KeyRead::none);
    terminal.Feed(pty.Drawn());
    EXPECT_FALSE(terminal.Contains("Kestrel"));
    console->Update();
    terminal.Feed(pty.Drawn());
    EXPECT_EQ(terminal.Text(3), "    Kestrel");
    for (int frame = 0; frame < 5; ++frame) {
        DrawFrame(*console, screen, "frame " + std::to_string(frame));
        terminal.Feed(pty.Drawn());
        EXPECT_EQ(terminal.Text(25), "frame " + std::to_string(frame) + " row 25") << terminal.Dump();
    }
    EXPECT_EQ(Threads(), threads);
    console->Close();
    EXPECT_NE(pty.Drawn().find("\x1b[?1049l"), std::string::npos);   // the end, written too
}

// A terminal that stops reading: the mirror never waits for it, its thread
// takes over what the terminal did not take, frames are dropped while it is
// behind, and the bytes that do arrive keep their order: the next frame is
// a whole one.
TEST(CursesConsole, AMirrorWhoseTerminalStopsReadingHandsItsFramesToItsThread) {
    Pty pty;
    ASSERT_GE(pty.Slave(), 0);
    const int threads = Threads();
    auto console = CursesConsole::Open(MirrorOptions(), pty.Slave(), pty.Slave());
    ASSERT_NE(console, nullptr);
    CellScreen screen(WrapPolicy::deferred);
    int frame = 0;
    for (; frame < 5000 && console->TakesFrame(); ++frame) {
        DrawFrame(*console, screen, std::to_string(frame * 7919) + " frame");
    }
    ASSERT_FALSE(console->TakesFrame()) << "the terminal took " << frame << " frames unread";
    EXPECT_EQ(Threads(), threads + 1);
    harness::TerminalScreen terminal(harness::Decoding::utf8);
    terminal.Feed(pty.Drawn());
    for (int tries = 0; tries < 50 && !console->TakesFrame(); ++tries) terminal.Feed(pty.Drawn());
    ASSERT_TRUE(console->TakesFrame());
    DrawFrame(*console, screen, "last");
    terminal.Feed(pty.Drawn());
    for (int row = 1; row <= CellScreen::kRows; ++row) {
        EXPECT_EQ(terminal.Text(row), "last row " + std::to_string(row)) << terminal.Dump();
    }
    console->Close();
}

TEST(TerminalConsole, DrawsTheScreenAndEndsOnAGoneTerminal) {
    Pty pty;
    ASSERT_GE(pty.Slave(), 0);
    auto console = TerminalConsole::Open(pty.Slave(), pty.Slave());
    ASSERT_NE(console, nullptr);
    console->SetCursor(3, 5);
    console->Write("Kestrel");
    pty.Type("\x1bOA");
    EXPECT_EQ(console->ReadKey(), 0);
    EXPECT_EQ(console->ReadKey(), 72);
    EXPECT_NE(pty.Drawn().find("Kestrel"), std::string::npos);
    pty.CloseMaster();
    EXPECT_EQ(console->ReadKey(), Console::kTerminalGone);
    EXPECT_EQ(console->ReadKey(), Console::kTerminalGone);
    console->Close();
}

}   // namespace
