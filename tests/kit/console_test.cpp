// The sysop's side in-process, on a virtual console: the sysop keys, chat,
// the shell, the status line, and a console that lags or goes away.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "door/kit/kit_signals.h"
#include "tests/kit/virtual_console.h"
#include "tests/support/memory_session.h"

namespace {

// Drives the kit's console side within the test process. The fixture installs a session, with or
// without a caller on a memory link, and a virtual console; a test queues sysop keys on the
// console and caller input on the link, then runs one or more polls. It then compares the
// console's rows, the bytes sent to the caller, the key the door gets and the exit code. Input has
// to be queued before the poll that is to see it, because chat and the shell run to their end
// inside a single poll.
constexpr uint16_t kAltC = 0x2E00, kAltD = 0x2000, kAltH = 0x2300, kAltJ = 0x2400, kAltK = 0x2500, kAltL = 0x2600;
// The high byte is the scan code and the low byte the character: 0x0D2B is key 0x0D giving '+'
// (0x2B). The Alt keys above give no character, so their low byte is zero.
constexpr uint16_t kPlus = 0x0D2B, kMinus = 0x0C2D;
constexpr uint16_t kEsc = 27;

// Set as afterChatHook where a test must still find the chat's text after the poll; with no hook
// set, the door's earlier screen comes back instead.
void NoRedraw() {}

// Base of the suites here. SetUp() opens 25 rows with a caller; a test that needs something else
// calls Open() again, which sets link_ and console_ anew, so keys and input are to be queued after
// that call.
class ConsoleSession : public kit_test::MemorySession {
protected:
    void SetUp() override { Open(25, true); }

    // A caller (or, without one, a local session) with ten minutes left and
    // a console of consoleRows rows.
    void Open(int consoleRows, bool withCaller) {
        kit_test::FreshKit();
        doorControl.secondsLeft = 600;
        std::strcpy(doorControl.callerName, "Ann Caller");
        std::strcpy(doorControl.statusKeysText, "Alt: [C]hat [J] shell [H]ang up");
        std::strcpy(doorControl.statusTitleText, "Kestrel News Reader");
        doorControl.addMinuteKey = kPlus;
        doorControl.subtractMinuteKey = kMinus;
        doorControl.lockoutKey = kAltL;
        if (withCaller) {
            auto link = std::make_unique<kit::MemoryLink>();
            // The session takes the link over in the std::move below, so the plain pointer has to
            // be taken first.
            link_ = link.get();
            link_->SetHangUpWhenDrained(false);
            kit::InstallTestSession(std::move(link), 38400, 24);
        } else {
            // Without a caller there is no link, so a test that opens a local session must not
            // feed link_.
            link_ = nullptr;
            kit::InstallTestSession(nullptr, 0, 25);
        }
        auto console = std::make_unique<VirtualConsole>(consoleRows);
        console_ = console.get();
        kit::InstallTestConsole(std::move(console));
    }
    // One pass of the kit's duties, as the door's key polling gives it.
    int Poll() { return DoorGetKey(false); }

    // Borrowed: Open() hands the console itself to the kit. After HangUp() the tests ask
    // kit::HasLocalConsole() and leave this pointer alone.
    VirtualConsole* console_ = nullptr;
};

// ---- the sysop keys, typed on the console ----------------------------------

struct SysopKeyCase {
    const char* name;
    std::vector<uint16_t> keys;
    int errorlevel;          // -1: the session goes on
    int doorGets;            // the key the door reads next (the caller sent 'x')
    const char* statusHas;   // on the first status row
    // Needs some text when the session goes on: find() reports an empty one at position 0, not
    // npos, and the check would fail. "~" serves where there is nothing to rule out.
    const char* statusLacks;
};

class SysopKeys : public ConsoleSession, public ::testing::WithParamInterface<SysopKeyCase> {};

TEST_P(SysopKeys, ActOnTheSessionAndShowOnTheStatusLine) {
    const SysopKeyCase& c = GetParam();
    for (uint16_t key : c.keys) {
        console_->Key(key);
    }
    // The caller's key tells a keyboard that is off from one that is on: after one Alt-K the door
    // reads 0, after two it reads 'x'. A sysop's 'q' is read ahead of it.
    link_->Feed("x");
    int key = -1;
    EXPECT_EQ(ExitOf([&] { key = Poll(); }), c.errorlevel) << c.name;
    // When the session ended, the poll never returned a key, so the checks below hold only for a
    // session that goes on.
    if (c.errorlevel >= 0) {
        return;
    }
    EXPECT_EQ(key, c.doorGets) << c.name;
    EXPECT_NE(console_->Row(24).find(c.statusHas), std::string::npos) << c.name << ": " << console_->Row(24);
    EXPECT_EQ(console_->Row(24).find(c.statusLacks), std::string::npos) << c.name << ": " << console_->Row(24);
}

// Open() leaves 600 seconds, ten minutes: one plus key makes it 11, two minus keys make it 8.
INSTANTIATE_TEST_SUITE_P(
    Table, SysopKeys,
    ::testing::Values(SysopKeyCase{"Alt-H hangs up", {kAltH}, kExitSysopHangup, 0, "", ""},
                      SysopKeyCase{"Alt-D drops to the BBS", {kAltD}, kExitSysopDrop, 0, "", ""},
                      SysopKeyCase{"the lockout key hangs up", {kAltL}, kExitSysopHangup, 0, "", ""},
                      SysopKeyCase{"Alt-K turns the caller's keyboard off", {kAltK}, -1, 0, "[Keyboard off]", "~"},
                      SysopKeyCase{"Alt-K again turns it on", {kAltK, kAltK}, -1, 'x', "Ann Caller", "[Keyboard off]"},
                      SysopKeyCase{"the minute-up key", {kPlus}, -1, 'x', "Time left:  11 min", "~"},
                      SysopKeyCase{"the minute-down key", {kMinus, kMinus}, -1, 'x', "Time left:   8 min", "~"},
                      SysopKeyCase{"any other key is the door's", {'q'}, -1, 'q', "Time left:  10 min", "~"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// ---- the status line -------------------------------------------------------

struct StatusCase {
    const char* name;
    int consoleRows;
    int16_t statusLine;   // DoorSetStatusLine
    // The upper of two status rows at the foot of the console, so consoleRows - 1: 24 on 25 rows,
    // 26 on 27.
    int firstRow;         // where the status rows are, 0: none
    const char* firstText;
};

class StatusLine : public ConsoleSession, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusLine, RowsAndTexts) {
    const StatusCase& c = GetParam();
    Open(c.consoleRows, true);
    DoorSetStatusLine(c.statusLine);
    // Row 24 is the last of the caller's 24 rows. On a 25-row console the status rows lie over it
    // and the text is hidden; on 27 rows it stays in view.
    DoorSetCursor(24, 1);
    DoorDisplay("picture row 24");
    Poll();
    if (c.firstRow == 0) {
        EXPECT_EQ(console_->Row(24), "picture row 24") << c.name;
        EXPECT_EQ(console_->FindRow("Alt: [C]hat"), 0) << c.name;
        return;
    }
    EXPECT_EQ(console_->Row(c.firstRow).rfind(c.firstText, 0), 0u) << c.name << ": " << console_->Row(c.firstRow);
    EXPECT_EQ(console_->Row(c.firstRow + 1), "Alt: [C]hat [J] shell [H]ang up") << c.name;
    for (int row : {c.firstRow, c.firstRow + 1}) {
        // Columns 1 and 80 together show that the status colour reaches both edges, past the end
        // of the text.
        EXPECT_EQ(console_->At(row, 1).attribute, kit::kStatusAttribute) << c.name;
        EXPECT_EQ(console_->At(row, 80).attribute, kit::kStatusAttribute) << c.name;
    }
    // The picture's rows above the status rows are the caller's, the
    // cursor is never on a status row.
    EXPECT_EQ(console_->FindRow("picture row 24"), c.firstRow > 24 ? 24 : 0) << c.name;
    EXPECT_LT(console_->cursorRow, c.firstRow) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, StatusLine,
                         ::testing::Values(StatusCase{"over the last two rows of 25", 25, 0, 24, "  Ann Caller"},
                                           StatusCase{"under the picture on 27 rows", 27, 0, 26, "  Ann Caller"},
                                           StatusCase{"the title row first", 27, 1, 26, "Kestrel News Reader"},
                                           StatusCase{"none", 25, 8, 0, ""}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(ConsoleSession, TheCallersRowShowsNameAndTimeLeft) {
    Poll();
    EXPECT_EQ(console_->Row(24), "  Ann Caller                               Time left:  10 min");
}

TEST_F(ConsoleSession, ALocalSessionHasNoStatusLine) {
    Open(25, false);
    // A local session is installed with 25 picture rows, so row 25 belongs to the door and must
    // not be covered.
    DoorSetCursor(25, 1);
    DoorDisplay("last row");
    Poll();
    EXPECT_EQ(console_->Row(25), "last row");
    EXPECT_EQ(console_->FindRow("Local"), 0);
}

TEST_F(ConsoleSession, TheStatusLineIsRedrawnWhenTheDoorAsks) {
    Poll();
    std::strcpy(doorControl.callerName, "Bob Other");
    Poll();
    EXPECT_NE(console_->Row(24).find("Ann Caller"), std::string::npos);
    // A new callerName alone leaves the drawn row as it was. The flag asks for the redraw, and the
    // poll that does it sets the flag back to 0.
    doorControl.statusLineRefresh = 1;
    Poll();
    EXPECT_NE(console_->Row(24).find("Bob Other"), std::string::npos) << console_->Row(24);
    EXPECT_EQ(doorControl.statusLineRefresh, 0);
}

TEST_F(ConsoleSession, AWarningShowsOverTheCallersLastRow) {
    doorControl.inactivityTimeout = 5;   // under the warning's lead: due at once
    DoorWaitForKey(0);
    const int row = console_->FindRow("Are you still there?");
    EXPECT_EQ(row, 24);
    EXPECT_EQ(console_->At(row, 2).attribute, 0x4F);
}

TEST_F(ConsoleSession, TheBellRingsOnTheConsoleOnce) {
    DoorPutChar(7);
    Poll();
    // The second poll would ring again if the bell were still pending after the first.
    Poll();
    EXPECT_EQ(console_->bells, 1);
}

// ---- chat --------------------------------------------------------------------

TEST_F(ConsoleSession, ChatShowsBothSidesEachInItsColour) {
    doorControl.afterChatHook = NoRedraw;   // the chat stays on the screens
    // The whole chat is queued ahead, since the poll returns only once it is over: Alt-C opens it
    // and Esc ends it.
    console_->Key(kAltC).Pause().Type("hello caller\r").Pause().Key(kEsc);
    link_->Feed("hi sysop");
    EXPECT_EQ(Poll(), 0);
    const std::string sent = Sent();
    EXPECT_NE(sent.find("The sysop would like a word with you."), std::string::npos);
    EXPECT_NE(sent.find("hi sysop"), std::string::npos);
    EXPECT_NE(sent.find("hello caller"), std::string::npos);
    EXPECT_NE(sent.find("Chat ended."), std::string::npos);
    const int callerRow = console_->FindRow("hi sysop");
    const int sysopRow = console_->FindRow("hello caller");
    // FindRow() gives 0 for text that is not there, and 0 is no row to look up below, so the test
    // stops here.
    ASSERT_GT(callerRow, 0);
    ASSERT_GT(sysopRow, 0);
    // find() counts from 0 and At() counts columns from 1, hence the + 1: text at index 0 starts
    // in column 1.
    EXPECT_EQ(console_->At(callerRow, console_->Row(callerRow).find("hi sysop") + 1).attribute, 0x0B);
    EXPECT_EQ(console_->At(sysopRow, console_->Row(sysopRow).find("hello caller") + 1).attribute, 0x0E);
    EXPECT_GT(console_->FindRow("Chat ended."), 0);
}

TEST_F(ConsoleSession, TheEndOfChatPutsBothScreensBack) {
    DoorSetCursor(3, 1);
    DoorDisplay("the door's screen");
    Poll();
    // Takes out what the caller was sent so far, so that the last check is met by the redraw and
    // not by the first display.
    Sent();
    console_->Key(kAltC).Pause().Type("typed").Pause().Key(kEsc);
    Poll();
    EXPECT_EQ(console_->FindRow("typed"), 0);
    EXPECT_EQ(console_->Row(3), "the door's screen");
    EXPECT_EQ(Local().RowText(3).rfind("the door's screen", 0), 0u);
    EXPECT_NE(Sent().find("the door's screen"), std::string::npos);   // redrawn for the caller
}

struct ChatEndCase {
    const char* name;
    uint16_t key;
    int errorlevel;
};

class ChatSysopKeys : public ConsoleSession, public ::testing::WithParamInterface<ChatEndCase> {};

TEST_P(ChatSysopKeys, EndTheSessionFromChat) {
    console_->Key(kAltC).Pause().Key(GetParam().key);
    EXPECT_EQ(ExitOf([&] { Poll(); }), GetParam().errorlevel) << GetParam().name;
}

// Test names may not hold a hyphen, so substr(4) cuts "Alt-" away: "Alt-H" becomes "H".
INSTANTIATE_TEST_SUITE_P(Table, ChatSysopKeys,
                         ::testing::Values(ChatEndCase{"Alt-H", kAltH, kExitSysopHangup},
                                           ChatEndCase{"Alt-D", kAltD, kExitSysopDrop}),
                         [](const auto& info) { return std::string(info.param.name).substr(4); });

TEST_F(ConsoleSession, ChatEndsWhenTheConsoleGoesAndTheCallerStays) {
    console_->Key(kAltC).Pause().HangUp();
    // -1 means the poll came back without ending the session; the caller is told that the chat is
    // over and can type to the door again.
    EXPECT_EQ(ExitOf([&] { Poll(); }), -1);
    EXPECT_FALSE(kit::HasLocalConsole());
    EXPECT_NE(Sent().find("Chat ended."), std::string::npos);
    link_->Feed("k");
    EXPECT_EQ(Poll(), 'k');
}

#ifdef __linux__
// The console's terminal hangs up (a SIGHUP from the system) while the
// chat's text goes out beside a socket caller: the chat ends on a console
// that is no more, and the caller's session goes on.
TEST_F(ConsoleSession, ChatEndsWhenTheConsoleHangsUpWhileItsTextGoesOut) {
    // Signal handlers belong to the whole process, so the ones in place are saved here and put
    // back at the end, or later tests would run with the kit's.
    const int numbers[] = {SIGHUP, SIGTERM, SIGINT, SIGCHLD};
    struct sigaction before[4];
    for (int i = 0; i < 4; ++i) sigaction(numbers[i], nullptr, &before[i]);
    kit::InstallSignalHandlers();
    link_->SetKind(kit::LinkKind::telnet);
    // raise() is sent by no process (a thread kill), as a terminal's hang-up is.
    doorControl.beforeChatHook = [] { raise(SIGHUP); };
    console_->Key(kAltC).Pause().Key(kEsc);
    EXPECT_EQ(ExitOf([&] { Poll(); }), -1);
    EXPECT_FALSE(kit::HasLocalConsole());
    EXPECT_NE(Sent().find("Chat ended."), std::string::npos);
    link_->Feed("k");
    EXPECT_EQ(Poll(), 'k');
    for (int i = 0; i < 4; ++i) sigaction(numbers[i], &before[i], nullptr);
}
#endif

TEST_F(ConsoleSession, AltCAndAltJDoNothingInALocalSession) {
    Open(25, false);
    // The 'a' behind the two Alt keys is what the door reads, which shows that both were taken and
    // neither was passed on.
    console_->Key(kAltC).Key(kAltJ).Key('a');
    EXPECT_EQ(Poll(), 'a');
    EXPECT_EQ(console_->suspends, 0);
    EXPECT_EQ(console_->FindRow("The sysop would like"), 0);
}

// ---- the shell ---------------------------------------------------------------

TEST_F(ConsoleSession, AltJHandsTheConsoleToTheShellAndTakesItBack) {
    const char* saved = std::getenv("SHELL");
    // Copied because setenv() may make the pointer from getenv() invalid. The pointer itself is
    // later only compared with null, to tell an unset SHELL from a set one.
    const std::string oldShell = saved != nullptr ? saved : "";
    // /bin/true exits at once, so the poll comes back without anyone at the shell.
    setenv("SHELL", "/bin/true", 1);
    DoorSetCursor(3, 1);
    DoorDisplay("the door's screen");
    console_->Key(kAltJ);
    EXPECT_EQ(Poll(), 0);
    if (saved != nullptr) {
        setenv("SHELL", oldShell.c_str(), 1);
    } else {
        unsetenv("SHELL");
    }
    EXPECT_EQ(console_->suspends, 1);
    EXPECT_EQ(console_->resumes, 1);
    EXPECT_FALSE(console_->Suspended());
    EXPECT_NE(Sent().find("Please wait..."), std::string::npos);
    EXPECT_EQ(console_->Row(3), "the door's screen");
}

// ---- a console that lags or goes away ---------------------------------------

TEST_F(ConsoleSession, FramesTheTerminalCannotTakeAreDroppedAndTheCallerGoesOn) {
    // Draws the first screen before the frames are counted, so that the count below concerns only
    // the new text.
    Poll();
    console_->takesFrames = false;
    const int framesBefore = console_->frames;
    DoorDisplay("while behind");
    link_->Feed("k");
    EXPECT_EQ(Poll(), 'k');
    EXPECT_NE(Sent().find("while behind"), std::string::npos);
    EXPECT_EQ(console_->frames, framesBefore);
    EXPECT_EQ(console_->FindRow("while behind"), 0);
    console_->takesFrames = true;
    // Nothing new is displayed before this poll, yet one frame is drawn: the change the console
    // missed is still owed to it, and a single frame brings it up to date.
    Poll();
    EXPECT_EQ(console_->frames, framesBefore + 1);
    EXPECT_GT(console_->FindRow("while behind"), 0);
}

struct GoneCase {
    const char* name;
    bool withCaller;
    int errorlevel;   // -1: the session goes on without the console
};

class ConsoleGoes : public ConsoleSession, public ::testing::WithParamInterface<GoneCase> {};

TEST_P(ConsoleGoes, ALocalSessionEndsACallersGoesOn) {
    Open(25, GetParam().withCaller);
    console_->HangUp();
    EXPECT_EQ(ExitOf([&] { Poll(); }), GetParam().errorlevel) << GetParam().name;
    EXPECT_FALSE(kit::HasLocalConsole());
    // link_ is null in the local case, and that session has ended anyway.
    if (GetParam().withCaller) {
        link_->Feed("k");
        EXPECT_EQ(Poll(), 'k');
    }
}

// In a local session the console is the only line to the user, so losing it counts as a lost
// carrier; a caller has a line of their own and goes on.
INSTANTIATE_TEST_SUITE_P(Table, ConsoleGoes,
                         ::testing::Values(GoneCase{"local", false, kExitCarrierLost}, GoneCase{"caller", true, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

}   // namespace
