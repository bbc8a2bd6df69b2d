// The sysop's console on a real terminal (a pty read through libvterm),
// driven through kitdemo.
#include <gtest/gtest.h>

#include <csignal>

#include "tests/support/harness.h"

namespace {

#ifdef KITDEMO_BIN
// Runs the program named by KITDEMO_BIN on a pty and checks it from outside: the cells it draws,
// how it reports typed keys, its exit code and the terminal mode it leaves. Each test waits for
// known text before it sends a key or a signal, so the program has drawn its screen by then.
constexpr const char* kKitDemo = KITDEMO_BIN;

TEST(ConsolePty, DrawsTheBoxDecodesKeysAndGivesTheTerminalBack) {
    harness::Session demo({kKitDemo, "LOCAL"}, harness::Link::Pty());
    ASSERT_TRUE(demo.WaitForConsoleText("Keys:", 3000)) << demo.Console().Dump();
    harness::TerminalScreen& screen = demo.Console();
    EXPECT_EQ(screen.Cell(2, 3), "\u2554");
    EXPECT_EQ(screen.Cell(2, 4), "\u2550");
    EXPECT_EQ(screen.Cell(3, 3), "\u2551");
    // The high digit is the background and the low one the text: 0x1F is bright white on blue.
    EXPECT_EQ(screen.Attribute(2, 3), 0x1F);
    EXPECT_EQ(screen.Attribute(3, 7), 0x1E);   // the yellow title
    EXPECT_EQ(screen.Attribute(6, 3), 0x0E);

    // Up, Down, PgUp as the terminal sends them (application cursor mode).
    demo.SendConsole("\x1bOA");
    demo.SendConsole("\x1bOB");
    demo.SendConsole("\x1b[5~");
    demo.SendConsole("a");
    // An extended key shows as 0 and then its scan code, so Up is 0 72; a plain letter is one
    // number, 97 for 'a'.
    EXPECT_TRUE(demo.WaitForConsoleText("Keys: 0 72 0 80 0 73 97", 3000)) << screen.Dump();

    demo.SendConsole("q");
    EXPECT_EQ(demo.WaitExit(3000), 0);
    // An empty optional must stop the test here, before the next line dereferences it.
    ASSERT_TRUE(demo.ConsoleTermios().has_value());
    EXPECT_TRUE(harness::IsCooked(*demo.ConsoleTermios()));
}

TEST(ConsolePty, AltHIsTheSysopHangingUp) {
    harness::Session demo({kKitDemo, "LOCAL"}, harness::Link::Pty());
    ASSERT_TRUE(demo.WaitForConsoleText("Kestrel kit demo", 3000)) << demo.Console().Dump();
    demo.SendConsole("\x1bh");
    EXPECT_EQ(demo.WaitExit(3000), 5);
    EXPECT_TRUE(harness::IsCooked(*demo.ConsoleTermios()));
}

struct SignalCase {
    int signal;
    int errorlevel;
};

class ConsoleSignals : public ::testing::TestWithParam<SignalCase> {};

TEST_P(ConsoleSignals, EndTheSessionAndPutTheTerminalBack) {
    harness::Session demo({kKitDemo, "LOCAL"}, harness::Link::Pty());
    ASSERT_TRUE(demo.WaitForConsoleText("Keys:", 3000)) << demo.Console().Dump();
    demo.Signal(GetParam().signal);
    EXPECT_EQ(demo.WaitExit(3000), GetParam().errorlevel);
    EXPECT_TRUE(harness::IsCooked(*demo.ConsoleTermios()));
}

INSTANTIATE_TEST_SUITE_P(Table, ConsoleSignals,
                         ::testing::Values(SignalCase{SIGHUP, 2}, SignalCase{SIGTERM, 1}, SignalCase{SIGINT, 1}));
#endif

}   // namespace
