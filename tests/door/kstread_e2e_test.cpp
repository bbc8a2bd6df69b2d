// kstread itself, on a pty as the sysop's console and on a socket as a
// telnet caller's link.
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "door/door_state.h"
#include "door/kit/caller_output.h"
#include "door/main_menu.h"
#include "door/screens.h"
#include "tests/support/harness.h"

namespace {

// The most a single wait may take, in milliseconds. The waits below test a condition, so a quick
// door does not use it up.
constexpr int kWaitMs = 5000;
// One date in two forms: the line written into the packet, and the form the menu shows for it.
// Change the two together.
constexpr const char* kPacketDateLine = "DEC 21, 2026";
constexpr const char* kPacketDate = "12/21/2026";

// Runs the door's own date code inside the test process and reads the result from this process's
// session, not from the kstread under test. The two processes share only the clock and the
// formatting code.
std::string TodayDate() {
    MakeTodayDate();
    return session.todayDate;
}

class KstreadTest : public ::testing::Test {
protected:
    // A failed ASSERT in SetUp keeps the test body from running, so a door is not started on a
    // half-made directory.
    void SetUp() override {
        ASSERT_TRUE(harness::MakePacket(dir.File("today"), kPacketDateLine));
        ASSERT_TRUE(harness::WriteConfig(dir.Path(), {dir.File("today")}));
    }
    // The door looks for KSTREAD.CFG in its working directory, so a session started without these
    // options would not find the one SetUp wrote.
    harness::SessionOptions InDir() {
        harness::SessionOptions options;
        options.workingDirectory = dir.Path();
        return options;
    }
    harness::TempDir dir;
};

// --- The sysop's own session -------------------------------------------

class LocalMenuTest : public KstreadTest {};

TEST_F(LocalMenuTest, MenuDrawnMovedRedrawnAndLeft) {
    harness::Session door({KSTREAD_BIN, "local"}, harness::Link::Pty(), InDir());
    auto& screen = door.Console();
    ASSERT_TRUE(door.WaitForText("Exit to BBS", kWaitMs)) << screen.Dump();
    // The menu text can be there before the bottom line is drawn. Waiting for both keeps the cell
    // checks below off a half-drawn screen.
    ASSERT_TRUE(door.WaitFor([&] { return screen.Text(25).find("Redraw") != std::string::npos; }, kWaitMs))
        << screen.Dump();

    // Rows and columns count from 1: the title box spans columns 1 to 80 and rows 1 to 7.
    EXPECT_EQ(screen.Cell(1, 1), "\u250C");
    EXPECT_EQ(screen.Cell(1, 80), "\u2510");
    EXPECT_EQ(screen.Cell(7, 1), "\u2514");
    std::string title;
    // The title has 25 characters, centred on 80 columns: (80 - 25) / 2 leaves 27 blanks, so it
    // starts in column 28 and ends in column 52.
    for (int column = 28; column < 28 + 25; ++column) title += screen.Cell(3, column);
    EXPECT_EQ(title, "Kestrel News Reader v1.00");
    EXPECT_EQ(screen.Cell(3, 27), " ");
    EXPECT_EQ(screen.Cell(3, 28), "K");
    // Attributes are PC text bytes, background in the high digit and foreground in the low one:
    // 0x1E is yellow on blue, 0x1F bright white on blue, 0x7F bright white on light grey.
    EXPECT_EQ(screen.Attribute(3, 28), 0x1E);
    EXPECT_EQ(screen.Attribute(2, 4), 0x1F);
    EXPECT_EQ(screen.Attribute(2, 1), 0x7F);

    EXPECT_EQ(screen.Text(10).substr(0, 14), "Today's Date :");
    EXPECT_EQ(screen.Attribute(10, 1), 0x0E);
    // Text gives a string indexed from 0 while Cell and Attribute count from 1, so index 1 here is
    // column 2, the column whose attribute is checked next. Likewise index 67 below is column 68,
    // one to the right of the P in column 67.
    EXPECT_EQ(screen.Text(11).substr(1, 10), TodayDate());
    EXPECT_EQ(screen.Attribute(11, 2), 0x0F);
    EXPECT_EQ(screen.Cell(10, 67), "P");
    EXPECT_EQ(screen.Attribute(10, 67), 0x0E);
    EXPECT_EQ(screen.Text(11).substr(67, 10), kPacketDate);
    EXPECT_NE(screen.Text(10).find("Main Menu"), std::string::npos);

    // Column 27 tells where the bar is: 0x1F on the chosen row, 0x4F (bright white on red) on a
    // row without it. The menu's items take rows 12 to 15.
    auto highlighted = [&](int row) { return screen.Attribute(row, 27) == 0x1F; };
    EXPECT_TRUE(highlighted(12));
    EXPECT_EQ(screen.Attribute(13, 27), 0x4F);
    EXPECT_EQ(screen.Cell(12, 31), "R");
    EXPECT_EQ(screen.Attribute(12, 31), 0x1E);   // letter yellow on the bar
    EXPECT_EQ(screen.Attribute(25, 1), 0x1E);
    // Index 64 is column 65, and the 15 characters end in column 79. Column 72 is the dash after
    // the key's name, so the two attribute checks below prove that the key is yellow and the rest
    // bright white.
    EXPECT_EQ(screen.Text(25, true).substr(64, 15), "CTRL-R - Redraw");
    EXPECT_EQ(screen.Attribute(25, 65), 0x1E);
    EXPECT_EQ(screen.Attribute(25, 72), 0x1F);

    // The bar starts on the first item, so Up has to wrap round to the last one, row 15.
    door.SendConsole("\x1b[A");   // Up on Read Articles
    EXPECT_TRUE(door.WaitFor([&] { return highlighted(15) && !highlighted(12); }, kWaitMs)) << screen.Dump();

    // A letter only moves the bar to its item. The menu still being on screen afterwards shows
    // that the item was not run; that takes Enter, as in the "x\r" used to leave.
    door.SendConsole("s");
    EXPECT_TRUE(door.WaitFor([&] { return highlighted(13) && !highlighted(15); }, kWaitMs)) << screen.Dump();
    EXPECT_TRUE(screen.Contains("Exit to BBS"));

    door.SendConsole("\x12");   // Ctrl-R
    // The condition waited for next is already true before Ctrl-R is handled. Without this pause
    // the wait could succeed on the old screen and prove nothing about the redraw.
    door.Pump(300);
    EXPECT_TRUE(door.WaitFor([&] { return highlighted(13) && screen.Cell(1, 1) == "\u250C"; }, kWaitMs))
        << screen.Dump();

    door.SendConsole("x\r");
    EXPECT_EQ(door.WaitExit(kWaitMs), 0);
    // Read after the door has exited: the sysop's shell gets this terminal back, so it must be in
    // cooked mode again.
    auto settings = door.ConsoleTermios();
    ASSERT_TRUE(settings.has_value());
    EXPECT_TRUE(harness::IsCooked(*settings));
}

// --- Start-up failures ----------------------------------------------------

struct FailureCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* config;   // nullptr: none; else the bytes of KSTREAD.CFG
    // Compared with the whole of the output, so spelling, line ends and trailing blank lines must
    // match the door's messages exactly.
    std::string stdoutText;
};

class StartupFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(StartupFailureTest, ConsoleMessageAndErrorlevelOne) {
    harness::TempDir dir;
    // A null config leaves the directory without the file, while an empty string creates a file of
    // no bytes. The door answers the two with different messages.
    if (GetParam().config) {
        ASSERT_TRUE(harness::WriteFile(dir.File("KSTREAD.CFG"), GetParam().config));
    }
    std::vector<std::string> argv{KSTREAD_BIN};
    argv.insert(argv.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    harness::SessionOptions options;
    options.workingDirectory = dir.Path();
    harness::Session run(argv, harness::Link::Stdio(), options);
    EXPECT_EQ(run.WaitExit(kWaitMs), 1);
    // Takes in what the door wrote just before it ended, so that the exact comparison sees all of
    // it.
    run.Pump(0);
    EXPECT_EQ(run.CallerBytes(), GetParam().stdoutText);
}

const std::string kShortConfig(505, '\0');

// The first case has no KSTREAD.CFG either, yet expects the usage text: the command line is
// checked before the configuration is opened.
const FailureCase kFailureCases[] = {
    {"no_argument",
     {},
     nullptr,
     "Kestrel News Reader v1.00 * Copyright (c) 2026 Kestrel Software\n\n\n"
     "Error!  Missing command line arguements, command line format is as follows -\n\n"
     "KSTREAD <drop file path> [<port address,irq>]\n\n"
     "If you want to run the Kestrel News Reader in local mode, substitute the word\n"
     "\"LOCAL\" in place of the drop file path.\n\n"
     "For more information, please consult documentation included with this package.\n"},
    {"no_config",
     {"LOCAL"},
     nullptr,
     "Error!  Couldn't open KSTREAD.CFG!\n"
     "You must run SETUP before running KESTREL.\n\n"},
    {"short_config",
     {"LOCAL"},
     "",
     "Error!  Error in reading KSTREAD.CFG!  File currupt.\n"
     "You must re-run SETUP before running KESTREL again.\n\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, StartupFailureTest, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The boundary from below: a valid file of 506 bytes cut to 505. Its contents are otherwise good,
// so only the length can cause the refusal.
TEST(StartupFailure, ConfigOneByteShort) {
    harness::TempDir dir;
    ASSERT_TRUE(harness::WriteConfig(dir.Path(), {dir.File("today")}));
    std::string bytes = harness::ReadFile(dir.File("KSTREAD.CFG"));
    ASSERT_EQ(bytes.size(), 506u);
    ASSERT_TRUE(harness::WriteFile(dir.File("KSTREAD.CFG"), bytes.substr(0, 505)));
    harness::SessionOptions options;
    options.workingDirectory = dir.Path();
    harness::Session run({KSTREAD_BIN, "LOCAL"}, harness::Link::Stdio(), options);
    EXPECT_EQ(run.WaitExit(kWaitMs), 1);
    run.Pump(0);
    EXPECT_EQ(run.CallerBytes(),
              "Error!  Error in reading KSTREAD.CFG!  File currupt.\n"
              "You must re-run SETUP before running KESTREL again.\n\n");
}

struct NoPacketCase {
    const char* name;
    int issuesKept;
    std::string dateLine;   // of slot 0's NewsLine file
};

class NoPacketTest : public ::testing::TestWithParam<NoPacketCase> {};

// Unlike the failures above, this one comes up on the console and holds the door until a key is
// pressed. Only then does it end, still with errorlevel 1.
TEST_P(NoPacketTest, MessageKeyWaitErrorlevelOne) {
    harness::TempDir dir;
    ASSERT_TRUE(harness::MakePacket(dir.File("today"), GetParam().dateLine));
    harness::ConfigOptions config;
    config.issuesKept = GetParam().issuesKept;
    ASSERT_TRUE(harness::WriteConfig(dir.Path(), {dir.File("today")}, config));
    harness::SessionOptions options;
    options.workingDirectory = dir.Path();
    harness::Session door({KSTREAD_BIN, "LOCAL"}, harness::Link::Pty(), options);
    ASSERT_TRUE(door.WaitForText("No packets found, notify sysop.  Program aborted.", kWaitMs))
        << door.Console().Dump();
    EXPECT_TRUE(door.WaitForText("Press any key.", kWaitMs)) << door.Console().Dump();
    // Gives a door that does not wait time to exit, so that the Running check means something.
    door.Pump(200);
    EXPECT_TRUE(door.Running());   // waits for the key
    door.SendConsole(" ");
    EXPECT_EQ(door.WaitExit(kWaitMs), 1);
}

// The first row keeps one issue but has a date line the door does not accept. The other two have a
// good date line and a count that leaves no slot to look at.
const NoPacketCase kNoPacketCases[] = {
    {"weekday_first", 1, "Monday, DEC 21, 2026"},
    {"issues_kept_zero", 0, kPacketDateLine},
    {"issues_kept_negative", -3, kPacketDateLine},
};

INSTANTIATE_TEST_SUITE_P(Cases, NoPacketTest, ::testing::ValuesIn(kNoPacketCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The boundary from above: 506 bytes and 94 more make 600, and the door reads what it needs and
// ignores the rest.
TEST_F(KstreadTest, LongConfigIsAccepted) {
    std::string bytes = harness::ReadFile(dir.File("KSTREAD.CFG"));
    ASSERT_TRUE(harness::WriteFile(dir.File("KSTREAD.CFG"), bytes + std::string(94, 'z')));
    harness::Session door({KSTREAD_BIN, "LOCAL"}, harness::Link::Pty(), InDir());
    ASSERT_TRUE(door.WaitForText("Exit to BBS", kWaitMs)) << door.Console().Dump();
    door.SendConsole("x\r");
    EXPECT_EQ(door.WaitExit(kWaitMs), 0);
}

// --- A telnet caller --------------------------------------------------------

constexpr int kSocketFd = 5;
// The literal is split after \x1b because a hex escape takes in as many hex digits as follow, and
// the zeros would become part of it. The same split recurs in the expected bytes below.
const std::string kRipCursorOff =
    "!|1\x1b"
    "0000$COFF$\r\n";

class CallerTest : public KstreadTest {
protected:
    // This override replaces the base SetUp, which must be called for the packet and the
    // configuration. The handle in the drop file must be the descriptor that Call passes the
    // socket on.
    void SetUp() override {
        KstreadTest::SetUp();
        harness::DropInfo drop;
        drop.handle = kSocketFd;
        ASSERT_TRUE(harness::WriteDoor32Sys(dir.File("DOOR32.SYS"), drop));
    }
    std::unique_ptr<harness::Session> Call() {
        return std::make_unique<harness::Session>(std::vector<std::string>{KSTREAD_BIN, dir.File("DOOR32.SYS")},
                                                  harness::Link::SocketAtFd(kSocketFd), InDir());
    }
    // Searches everything sent since the call began, so the bytes waited for must not occur
    // earlier in the session.
    bool WaitForBytes(harness::Session& call, const std::string& bytes) {
        return call.WaitFor([&] { return call.CallerBytes().find(bytes) != std::string::npos; }, kWaitMs);
    }
};

TEST_F(CallerTest, RipTerminalGetsRipMainMenu) {
    auto call = Call();
    // Registered before the first wait, so the answer is ready when the query arrives.
    call->AnswerQuery("\x1b[!", "RIPSCRIP015400");
    // Built with the door's own script function, so this checks that the scene is sent whole and
    // with the right dates, not what the script draws.
    const std::string scene = RipMainMenuScript(TodayDate().c_str(), kPacketDate) + kRipCursorOff;
    // The cursor-off command is also sent during the probe, so waiting for it alone would end too
    // early. Together with the end of the scene it marks the finished menu.
    ASSERT_TRUE(WaitForBytes(*call, "!|#|#|#\r\n" + kRipCursorOff)) << call->CallerBytes();
    const std::string& sent = call->CallerBytes();
    EXPECT_NE(sent.find(std::string(harness::kProbeDelayLine) + std::string(harness::kProbeQueries)),
              std::string::npos);
    // The position request behind each query: the terminal's report ends its answer.
    EXPECT_NE(sent.find(std::string(harness::kSentRipQuery) + "\r\n" + kRipCursorOff +
                        "\r\n!|1\x1b"
                        "0000$STATBAR$\r\n\x1b[6n"),
              std::string::npos);
    EXPECT_NE(sent.find(scene), std::string::npos) << sent;
    // The status bar query went unanswered here, so the door must not hide a bar, nor restore one
    // on leaving.
    EXPECT_EQ(sent.find("$SBAROFF$"), std::string::npos);
    EXPECT_EQ(sent.find("Read Articles       "), std::string::npos);   // no ANSI menu

    // Marks the end of the menu, so that the bytes sent on leaving can be compared exactly.
    std::size_t before = sent.size();
    call->SendCaller("X\r");
    EXPECT_EQ(call->WaitExit(kWaitMs), 0);
    call->Pump(100);
    EXPECT_EQ(call->CallerBytes().substr(before),
              "!|*\r\n\r\n!|1\x1b"
              "0000$CON$\r\n!|*\r\n");
}

// With "YE" as the answer the door hides the bar right after the query. On leaving, $SBARON$ must
// come before the cursor is turned on again, the one difference from the exit in the test above.
TEST_F(CallerTest, StatusBarHiddenAndRestored) {
    auto call = Call();
    call->AnswerQuery("\x1b[!", "RIPSCRIP015400");
    call->AnswerQuery("$STATBAR$\r\n", "YE");
    ASSERT_TRUE(WaitForBytes(*call, "!|#|#|#\r\n" + kRipCursorOff)) << call->CallerBytes();
    EXPECT_NE(call->CallerBytes().find("$STATBAR$\r\n\x1b[6n\r\n!|1\x1b"
                                       "0000$SBAROFF$\r\n"),
              std::string::npos);
    std::size_t before = call->CallerBytes().size();
    call->SendCaller("X\r");
    EXPECT_EQ(call->WaitExit(kWaitMs), 0);
    call->Pump(100);
    EXPECT_EQ(call->CallerBytes().substr(before),
              "!|*\r\n\r\n!|1\x1b"
              "0000$SBARON$\r\n\r\n!|1\x1b"
              "0000$CON$\r\n!|*\r\n");
}

// Six characters of the fourteen that a RIP terminal sends in the tests above: the beginning alone
// must not switch the door to RIP.
TEST_F(CallerTest, ShortAnswerStaysAnsi) {
    auto call = Call();
    call->AnswerQuery("\x1b[!", "RIPSCR");
    ASSERT_TRUE(call->WaitForText("Exit to BBS", kWaitMs)) << call->Caller().Dump();
    EXPECT_EQ(call->CallerBytes().find("!|#|#|#"), std::string::npos);
    EXPECT_EQ(call->CallerBytes().find("$COFF$"), std::string::npos);
}

TEST_F(CallerTest, LateAnswerStaysAnsi) {
    auto call = Call();
    bool answered = false;
    call->OnCallerBytes([&answered](harness::Session& s, std::string_view) {
        // Looks through all the bytes so far rather than the new ones, since the query may arrive
        // in pieces. The flag keeps the answer from being sent twice.
        if (!answered && s.CallerBytes().find("\x1b[!") != std::string::npos) {
            answered = true;
            usleep(1500 * 1000);   // well past the one-second wait
            s.SendCaller("RIPSCRIP015400");
        }
    });
    ASSERT_TRUE(call->WaitForText("Exit to BBS", kWaitMs)) << call->Caller().Dump();
    // Without this the test would also pass if the door had never sent the query.
    EXPECT_TRUE(answered);
    EXPECT_EQ(call->CallerBytes().find("$COFF$"), std::string::npos);
}

TEST_F(CallerTest, AnsiBarMovesAndCtrlRRedrawsWithBarKept) {
    auto call = Call();
    auto& screen = call->Caller();
    auto highlighted = [&](int row) { return screen.Attribute(row, 27) == 0x1F; };
    ASSERT_TRUE(call->WaitFor([&] { return screen.Text(24).find("Redraw") != std::string::npos; }, kWaitMs))
        << screen.Dump();
    EXPECT_TRUE(highlighted(12));
    EXPECT_EQ(screen.Text(11).substr(67, 10), kPacketDate);

    call->SendCaller("\x1b[A");
    ASSERT_TRUE(call->WaitFor([&] { return highlighted(15) && !highlighted(12); }, kWaitMs)) << screen.Dump();
    // Both keys go out in one write, so the door must take two escape sequences from one piece of
    // input. The first wraps from row 15 to row 12, the second goes on to row 13.
    call->SendCaller("\x1b[B\x1b[B");   // Exit to BBS -> Read Articles -> Select Packet
    ASSERT_TRUE(call->WaitFor([&] { return highlighted(13) && !highlighted(15); }, kWaitMs)) << screen.Dump();

    std::size_t before = call->CallerBytes().size();
    call->SendCaller("\x12");
    ASSERT_TRUE(call->WaitFor(
        [&] {
            // Searching from the mark demands a fresh title box and bottom line, which the old
            // screen cannot satisfy. The box is compared in the form SpellOutResets gives it, as
            // that is how it reaches a caller.
            return call->CallerBytes().find(kit::SpellOutResets(titleBox), before) != std::string::npos &&
                   call->CallerBytes().find("CTRL-R", before) != std::string::npos && highlighted(13);
        },
        kWaitMs))
        << screen.Dump();
    EXPECT_FALSE(highlighted(12));
    EXPECT_EQ(screen.Cell(1, 1), "\u250C");
    // No bell may be sent: Ctrl-R is a key the menu knows.
    EXPECT_EQ(call->CallerBytes().find("\x07", before), std::string::npos);
}

TEST_F(CallerTest, AnsiExitClearsTwice) {
    auto call = Call();
    ASSERT_TRUE(call->WaitForText("Exit to BBS", kWaitMs)) << call->Caller().Dump();
    ASSERT_TRUE(call->WaitFor([&] { return call->Caller().Text(24).find("Redraw") != std::string::npos; }, kWaitMs))
        << call->Caller().Dump();
    // A 24-row caller: the bar is row 24.
    EXPECT_EQ(call->Caller().Attribute(24, 1), 0x1E);
    std::size_t before = call->CallerBytes().size();
    call->SendCaller("x\r");
    EXPECT_EQ(call->WaitExit(kWaitMs), 0);
    call->Pump(100);
    std::string tail = call->CallerBytes().substr(before);
    // Each clear reaches the caller as a form feed. The second search starts one past the first
    // hit, so a single clear cannot count twice.
    std::size_t first = tail.find('\f');
    ASSERT_NE(first, std::string::npos) << tail;
    EXPECT_NE(tail.find('\f', first + 1), std::string::npos) << tail;
    // The caller goes back to the BBS with an empty screen in plain light grey on black, not in
    // the menu's colours.
    EXPECT_EQ(call->Caller().Attribute(1, 1), 0x07);
    EXPECT_EQ(call->Caller().Text(1), "");
}

}   // namespace
