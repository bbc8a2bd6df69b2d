// The real door, LOCAL on a pty: from the main menu into SportsLine and back.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/harness.h"

namespace {

// Runs the built door as its own process and plays a local caller: R and Enter to the section
// list, 3 and Enter into SportsLine, one page on, then X back out to the main menu and a normal
// exit. Changes of screen are followed by a wait for text of the new screen, so that cells are not
// read from a half-drawn page.
TEST(ReadingEndToEnd, SportsLineFromTheMainMenu) {
    harness::TempDir dir;
    std::string body = "\r\nTEAM WINS THE CUP\r\n";
    // With the empty line and the headline these make 50 display lines, more than two pages of 23,
    // so the second page is full as well.
    for (int k = 0; k < 48; ++k) {
        body += "sports story line " + std::to_string(k) + "\r\n";
    }
    ASSERT_TRUE(harness::MakePacket(dir.File("today"), "DEC 21, 2026", {.bodies = {{2, body}}}));
    ASSERT_TRUE(harness::WriteConfig(dir.Path(), {dir.File("today")}));

    harness::Session door({KSTREAD_BIN, "LOCAL"}, harness::Link::Pty(), {.workingDirectory = dir.Path()});
    harness::TerminalScreen& screen = door.Console();
    ASSERT_TRUE(door.WaitForText("Read Articles", 5000)) << screen.Dump();

    door.SendConsole("R");
    door.SendConsole("\r");
    ASSERT_TRUE(door.WaitForText("Select Article", 5000)) << screen.Dump();
    door.SendConsole("3");
    door.SendConsole("\r");
    ASSERT_TRUE(door.WaitForText("SportsLine - 12/21/2026", 5000)) << screen.Dump();
    ASSERT_TRUE(door.WaitForText("sports story line 20", 5000)) << screen.Dump();

    EXPECT_EQ(screen.Text(3), "    TEAM WINS THE CUP") << screen.Dump();
    EXPECT_EQ(screen.Attribute(3, 5), 0x0E);   // headline in yellow
    EXPECT_EQ(screen.Text(4), "    sports story line 0");
    EXPECT_EQ(screen.Attribute(4, 5), 0x0B);   // story in bright cyan
    EXPECT_EQ(screen.Attribute(1, 2), 0x1E);

    door.SendConsole("\x04");   // Page Down
    ASSERT_TRUE(door.WaitForText("sports story line 43", 5000)) << screen.Dump();
    EXPECT_EQ(screen.Text(2), "    sports story line 21") << screen.Dump();
    EXPECT_EQ(screen.Text(24), "    sports story line 43") << screen.Dump();
    EXPECT_FALSE(screen.Contains("TEAM WINS THE CUP")) << screen.Dump();

    door.SendConsole("X");
    // The menu comes back whole, the bar on the section that was opened.
    EXPECT_TRUE(door.WaitFor(
        [&] {
            // FindRow gives 0 while the text is not on the screen, so the row is tested before its
            // attribute is read.
            const int row = screen.FindRow("3 - SportsLine");
            return row != 0 && screen.Attribute(row, 37) == 0x1F && screen.Contains("Select Article");
        },
        5000))
        << screen.Dump();
    const int news = screen.FindRow("1 - NewsLine");
    ASSERT_NE(news, 0) << screen.Dump();
    EXPECT_EQ(screen.Attribute(news, 37), 0x4F);

    door.SendConsole("X");
    ASSERT_TRUE(door.WaitForText("Main Menu", 5000)) << screen.Dump();
    door.SendConsole("X");
    door.SendConsole("\r");
    EXPECT_EQ(door.WaitExit(5000), 0) << screen.Dump();
}

}   // namespace
