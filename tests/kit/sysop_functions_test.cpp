// Chat and shell with the sysop's console on a pty and a telnet caller on
// a socket, driven through kitdemo.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/harness.h"

namespace {

#ifdef KITDEMO_BIN
// Runs the kitdemo program as a real process, with a caller on a socket and the sysop on a console
// terminal, and checks what each of them sees. A test waits for the first screen, presses a sysop
// key on the console, follows the chat or the shell, and then waits for the door's own screen to
// be drawn again. Most tests end with the caller's q and exit code 0; a caller who hangs up gives
// 2. The waits are limited to 3000 ms, so a door that hangs fails the test instead of blocking it.
constexpr const char* kKitDemo = KITDEMO_BIN;

class SysopFunctions : public ::testing::Test {
protected:
    // The handle must match the descriptor in SocketAtFd(5), since the drop file tells the door
    // where its caller is. If the file can't be written, the fatal assertion keeps the test body
    // from running.
    void SetUp() override { ASSERT_TRUE(harness::WriteDoor32Sys(dir_.File("DOOR32.SYS"), {.handle = 5})); }

    // Outlives the Session, which is local to the test body, so the door's files stay in place
    // while it runs.
    harness::TempDir dir_;
};

TEST_F(SysopFunctions, ChatShowsBothSidesAndTheAfterHookRedraws) {
    harness::Session call({kKitDemo, dir_.File("DOOR32.SYS")}, harness::Link::SocketAtFd(5));
    ASSERT_TRUE(call.WaitForCallerText("Kestrel kit demo", 3000)) << call.Caller().Dump();
    ASSERT_TRUE(call.WaitForConsoleText("Kestrel kit demo", 3000)) << call.Console().Dump();
    // The status line takes the console's two bottom rows.
    EXPECT_TRUE(call.WaitFor([&] { return call.Console().Text(25).find("Alt: [C]hat") != std::string::npos; }, 3000))
        << call.Console().Dump();

    // An Alt key reaches the door as ESC and the letter together, while a lone ESC is the Esc key
    // that ends the chat further down. The literal is split because c is a hex digit and would
    // join the \x1b.
    call.SendConsole(
        "\x1b"
        "c");   // Alt-C
    ASSERT_TRUE(call.WaitForCallerText("The sysop would like a word", 3000)) << call.Caller().Dump();
    call.SendConsole("hello caller\r");
    ASSERT_TRUE(call.WaitForCallerText("hello caller", 3000)) << call.Caller().Dump();
    call.SendCaller("hi sysop");
    ASSERT_TRUE(call.WaitForConsoleText("hi sysop", 3000)) << call.Console().Dump();
    // The caller's typing has to be echoed to the caller as well as shown to the sysop.
    EXPECT_TRUE(call.Caller().Contains("hi sysop"));
    EXPECT_TRUE(call.Console().Contains("hello caller"));
    // Each side in its own colour.
    const int sysopRow = call.Caller().FindRow("hello caller");
    const int callerRow = call.Caller().FindRow("hi sysop");
    EXPECT_NE(call.Caller().Attribute(sysopRow, 1), call.Caller().Attribute(callerRow, 1));

    call.SendConsole("\x1b");   // Esc ends the chat
    // Both conditions are needed: a screen that is cleared but not yet redrawn has already lost
    // the chat text.
    ASSERT_TRUE(call.WaitFor(
        [&] { return !call.Caller().Contains("hi sysop") && call.Caller().Contains("Kestrel kit demo"); }, 3000))
        << call.Caller().Dump();
    EXPECT_TRUE(call.WaitForConsoleText("Kestrel kit demo", 3000)) << call.Console().Dump();

    call.SendCaller("q");
    EXPECT_EQ(call.WaitExit(3000), 0);
}

// The sysop's terminal goes away in the middle of a chat: the chat ends and
// the caller's session goes on.
TEST_F(SysopFunctions, ChatEndsWhenTheConsoleGoes) {
    harness::Session call({kKitDemo, dir_.File("DOOR32.SYS")}, harness::Link::SocketAtFd(5));
    ASSERT_TRUE(call.WaitForCallerText("Kestrel kit demo", 3000)) << call.Caller().Dump();
    call.SendConsole(
        "\x1b"
        "c");   // Alt-C
    ASSERT_TRUE(call.WaitForCallerText("The sysop would like a word", 3000)) << call.Caller().Dump();
    // Taken before the console closes, so that the search below finds only a redraw sent
    // afterwards and not the "kit demo" of the first screen.
    const std::size_t chatting = call.CallerBytes().size();
    call.CloseConsole();
    EXPECT_TRUE(call.WaitFor([&] { return call.CallerBytes().find("kit demo", chatting) != std::string::npos; }, 3000))
        << call.Caller().Dump();
    EXPECT_TRUE(call.Running());
    call.SendCaller("q");
    EXPECT_EQ(call.WaitExit(3000), 0);
}

TEST_F(SysopFunctions, ShellRunsAndTheAfterHookRedraws) {
    // /bin/true exits at once, so the door comes back from the shell without any input.
    harness::Session call({kKitDemo, dir_.File("DOOR32.SYS")}, harness::Link::SocketAtFd(5),
                          {.environment = {{"SHELL", "/bin/true"}}});
    ASSERT_TRUE(call.WaitForCallerText("Kestrel kit demo", 3000)) << call.Caller().Dump();
    call.SendConsole(
        "\x1b"
        "j");   // Alt-J
    // Looked for in the bytes received, not on the screen, because the redraw may wipe the message
    // before a look at the screen would catch it.
    ASSERT_TRUE(call.WaitFor([&] { return call.CallerBytes().find("Please wait") != std::string::npos; }, 3000));
    const std::size_t waited = call.CallerBytes().find("Please wait");
    ASSERT_TRUE(call.WaitFor([&] { return call.CallerBytes().find("kit demo", waited) != std::string::npos; }, 3000))
        << call.Caller().Dump();
    EXPECT_TRUE(call.WaitForConsoleText("Kestrel kit demo", 3000)) << call.Console().Dump();
    call.SendCaller("q");
    EXPECT_EQ(call.WaitExit(3000), 0);
}

// The shell starts as the transfer program does: the console's terminal and
// nothing else of the door's, no caller socket, no pipe of the door's.
TEST_F(SysopFunctions, ShellGetsNoDescriptorOfTheDoors) {
    const std::string shell = dir_.File("shell.sh");
    const std::string list = dir_.File("descriptors");
    // With exec, ls takes the place of the script's process, so /proc/self/fd lists what the shell
    // was given, apart from the redirected output and the directory being read.
    ASSERT_TRUE(harness::WriteFile(shell, "#!/bin/sh\nexec ls -l /proc/self/fd/ > '" + list + "'\n"));
    ASSERT_EQ(chmod(shell.c_str(), 0755), 0);
    harness::Session call({kKitDemo, dir_.File("DOOR32.SYS")}, harness::Link::SocketAtFd(5),
                          {.environment = {{"SHELL", shell}}});
    ASSERT_TRUE(call.WaitForCallerText("Kestrel kit demo", 3000)) << call.Caller().Dump();
    call.SendConsole(
        "\x1b"
        "j");   // Alt-J
    ASSERT_TRUE(call.WaitFor([&] { return call.CallerBytes().find("Please wait") != std::string::npos; }, 3000));
    const std::size_t waited = call.CallerBytes().find("Please wait");
    // The redraw comes after the shell has ended, so the list is complete when it is read.
    ASSERT_TRUE(call.WaitFor([&] { return call.CallerBytes().find("kit demo", waited) != std::string::npos; }, 3000));
    const std::string descriptors = harness::ReadFile(list);
    // Guards the checks below, which an empty or missing list would pass.
    ASSERT_NE(descriptors.find(" 0 -> "), std::string::npos) << descriptors;
    EXPECT_EQ(descriptors.find("socket:"), std::string::npos) << descriptors;
    EXPECT_EQ(descriptors.find("pipe:"), std::string::npos) << descriptors;
    // 0, 1, 2, the listing itself (1 again) and the directory ls reads.
    EXPECT_EQ(descriptors.find(" 4 -> "), std::string::npos) << descriptors;
    call.SendCaller("q");
    EXPECT_EQ(call.WaitExit(3000), 0);
}

TEST_F(SysopFunctions, CallerHangingUpEndsWithTwo) {
    harness::Session call({kKitDemo, dir_.File("DOOR32.SYS")}, harness::Link::SocketAtFd(5));
    ASSERT_TRUE(call.WaitForCallerText("Kestrel kit demo", 3000)) << call.Caller().Dump();
    call.CloseCaller();
    EXPECT_EQ(call.WaitExit(3000), 2);
    // Read after the exit: the door must have put the console back into its normal line mode even
    // though the session ended by a hang-up.
    EXPECT_TRUE(harness::IsCooked(*call.ConsoleTermios()));
}
#endif

}   // namespace
