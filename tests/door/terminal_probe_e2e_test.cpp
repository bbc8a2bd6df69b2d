// kstread's terminal probe with real terminals on the caller's socket: a
// UTF-8 terminal gets Unicode box drawing, an 8-bit one today's bytes, a
// RIP terminal its status bar answer taken whole, and the text after the
// RIP query keeps its first letter on a terminal that would take it as the
// query's final byte.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "common/unique_fd.h"

#include "door/door_state.h"
#include "tests/support/harness.h"

namespace {

constexpr int kWaitMs = 5000;
constexpr int kSocketFd = 5;
constexpr const char* kPacketDateLine = "DEC 21, 2026";

class ProbeCallerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(harness::MakePacket(dir.File("today"), kPacketDateLine));
        ASSERT_TRUE(harness::WriteConfig(dir.Path(), {dir.File("today")}));
        harness::DropInfo drop;
        drop.handle = kSocketFd;
        ASSERT_TRUE(harness::WriteDoor32Sys(dir.File("DOOR32.SYS"), drop));
    }
    harness::SessionOptions Options(harness::Decoding decoding = harness::Decoding::cp437, bool answers = true) {
        harness::SessionOptions options;
        options.workingDirectory = dir.Path();
        options.callerDecoding = decoding;
        options.answerCallerQueries = answers;
        return options;
    }
    std::unique_ptr<harness::Session> Call(harness::SessionOptions options) {
        return std::make_unique<harness::Session>(std::vector<std::string>{KSTREAD_BIN, dir.File("DOOR32.SYS")},
                                                  harness::Link::SocketAtFd(kSocketFd), std::move(options));
    }
    static bool MenuDrawn(harness::Session& call) {
        return call.WaitFor([&] { return call.Caller().Text(24).find("Redraw") != std::string::npos; }, kWaitMs);
    }
    harness::TempDir dir;
};

TEST_F(ProbeCallerTest, Utf8TerminalReadsBoxCharactersInTheirCellsAndColours) {
    auto call = Call(Options(harness::Decoding::utf8));
    auto& screen = call->Caller();
    ASSERT_TRUE(MenuDrawn(*call)) << screen.Dump();

    EXPECT_EQ(screen.Cell(1, 1), "\u250C");
    EXPECT_EQ(screen.Cell(1, 2), "\u2500");
    EXPECT_EQ(screen.Cell(1, 79), "\u2500");
    EXPECT_EQ(screen.Cell(1, 80), "\u2510");
    EXPECT_EQ(screen.Cell(2, 1), "\u2502");
    EXPECT_EQ(screen.Cell(7, 1), "\u2514");
    EXPECT_EQ(screen.Attribute(2, 1), 0x7F);
    EXPECT_EQ(screen.Attribute(2, 4), 0x1F);
    std::string title;
    for (int column = 28; column < 28 + 25; ++column) title += screen.Cell(3, column);
    EXPECT_EQ(title, "Kestrel News Reader v1.00");
    EXPECT_EQ(screen.Attribute(3, 28), 0x1E);
    EXPECT_NE(screen.Text(10).find("Main Menu"), std::string::npos);
    EXPECT_EQ(screen.Attribute(12, 27), 0x1F);   // the bar on Read Articles
    EXPECT_EQ(screen.Attribute(13, 27), 0x4F);
    EXPECT_NE(screen.Text(13).find("S - Select Packet"), std::string::npos);

    // Every byte above 0x7F belongs to a UTF-8 sequence, and the probe's
    // character was put back to a blank.
    const std::string& sent = call->CallerBytes();
    EXPECT_NE(sent.find("\u250C\u2500\u2500"), std::string::npos);
    EXPECT_EQ(sent.find("\xDA\xC4"), std::string::npos);
    EXPECT_EQ(sent.find("\xC4\xC4"), std::string::npos);

    // A character the caller types is one key (here one CP437 glyph the menu
    // ignores), not two stray bytes; Enter then opens Read Articles.
    call->SendCaller("\xC3\xA9\r");
    EXPECT_TRUE(call->WaitForText("NewsLine", kWaitMs)) << screen.Dump();
}

TEST_F(ProbeCallerTest, EightBitTerminalGetsTodaysBytesAfterTheMeasure) {
    auto answering = Call(Options());
    auto silent = Call(Options(harness::Decoding::cp437, false));
    ASSERT_TRUE(MenuDrawn(*answering)) << answering->Caller().Dump();
    ASSERT_TRUE(MenuDrawn(*silent)) << silent->Caller().Dump();
    // The rest of each screen in its own time (a loaded machine), then a
    // little longer for anything that would still differ.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (answering->CallerBytes() != silent->CallerBytes() && std::chrono::steady_clock::now() < until) {
        answering->Pump(10);
        silent->Pump(10);
    }
    answering->Pump(200);
    silent->Pump(200);

    // The same probe goes to both; only what comes back differs, and an
    // 8-bit terminal's answers change nothing the caller then sees.
    const std::string probe = std::string(harness::kProbeDelayLine) + std::string(harness::kProbeQueries);
    EXPECT_NE(answering->CallerBytes().find(probe), std::string::npos);
    EXPECT_EQ(answering->CallerBytes(), silent->CallerBytes());
    EXPECT_EQ(answering->Caller().Dump(), silent->Caller().Dump());
}

TEST_F(ProbeCallerTest, CharsetSettingOverridesTheMeasure) {
    struct Case {
        const char* setting;
        harness::Decoding decoding;
        bool measured;
        bool utf8Out;
    };
    const Case cases[] = {
        {"cp437", harness::Decoding::utf8, false, false},
        {"utf8", harness::Decoding::cp437, false, true},
        {"auto", harness::Decoding::utf8, true, true},
    };
    for (const Case& c : cases) {
        harness::SessionOptions options = Options(c.decoding);
        options.environment.push_back({"KSTREAD_CHARSET", c.setting});
        auto call = Call(options);
        ASSERT_TRUE(MenuDrawn(*call)) << c.setting << "\n" << call->Caller().Dump();
        const std::string& sent = call->CallerBytes();
        EXPECT_EQ(sent.find("\xC3\xA9\x1b[6n") != std::string::npos, c.measured) << c.setting;
        EXPECT_EQ(sent.find("\u250C\u2500") != std::string::npos, c.utf8Out) << c.setting;
        EXPECT_EQ(sent.find("\xDA\xC4") != std::string::npos, !c.utf8Out) << c.setting;
    }
}

// A RIP terminal answering "YES": the first Enter acts on Read Articles, as
// Enter before any letter does in the RIP main menu, with and without
// position reports.
TEST_F(ProbeCallerTest, RipStatusBarYesLeavesNoKeyBehind) {
    for (bool reports : {true, false}) {
        auto call = Call(Options(harness::Decoding::cp437, reports));
        call->AnswerQuery("\x1b[!", "RIPSCRIP015400");
        call->AnswerQuery("$STATBAR$\r\n", "YES");
        ASSERT_TRUE(call->WaitFor([&] { return call->CallerBytes().find("!|#|#|#") != std::string::npos; }, kWaitMs))
            << call->CallerBytes();
        EXPECT_NE(call->CallerBytes().find("$SBAROFF$"), std::string::npos);
        const std::size_t before = call->CallerBytes().size();
        call->SendCaller("\r");
        ASSERT_TRUE(
            call->WaitFor([&] { return call->CallerBytes().find("NewsLine", before) != std::string::npos; }, kWaitMs))
            << "reports " << reports << ": " << call->CallerBytes().substr(before);
        EXPECT_EQ(call->CallerBytes().find("Packet Selection", before), std::string::npos) << reports;
        // A RIP caller's bytes are never translated (the probe's own test
        // character goes out before the face is known).
        const std::size_t probed = call->CallerBytes().find(harness::kSentRipQuery);
        ASSERT_NE(probed, std::string::npos);
        EXPECT_EQ(call->CallerBytes().find("\xC3\xA9", probed), std::string::npos);
    }
}

// SyncTERM answers the status bar query after its position report, in one
// read ("ESC [ 4 ; 1 R YES"): the bar still goes off, and nothing of the
// answer is left as keys; a key typed at connect stays a key.
TEST_F(ProbeCallerTest, RipStatusBarAnswerAfterTheReport) {
    auto call = Call(Options(harness::Decoding::cp437, false));
    // The terminal's answers in their order, typed keys among them.
    call->AnswerQuery(std::string(harness::kProbeQueries), "\x1b[2;1R\x1b[2;3R\x1b[2;80RxRIPSCRIP015400\x1b[2;1R");
    call->AnswerQuery("$STATBAR$\r\n\x1b[6n", "\x1b[4;1RYES");
    ASSERT_TRUE(call->WaitFor([&] { return call->CallerBytes().find("!|#|#|#") != std::string::npos; }, kWaitMs))
        << call->CallerBytes();
    EXPECT_NE(call->CallerBytes().find("$SBAROFF$"), std::string::npos);
    // "x" (typed at connect) picked Exit to BBS; Enter leaves. Had "YES"
    // stayed in the keys, its S would have picked Select Packet (a beep
    // here); had the x gone, Enter would open Read Articles.
    call->SendCaller("\r");
    EXPECT_EQ(call->WaitExit(kWaitMs), 0) << call->CallerBytes();
    EXPECT_EQ(call->CallerBytes().find("NewsLine"), std::string::npos);
}

// A window wider than 80 columns (the width measured): every title box row
// is put at its own start, so the box stands as in 80 columns.
TEST_F(ProbeCallerTest, WideWindowKeepsTheTitleBoxWhole) {
    for (int columns : {100, 132}) {
        harness::SessionOptions options = Options(harness::Decoding::utf8);
        options.callerColumns = columns;
        auto call = Call(options);
        auto& screen = call->Caller();
        ASSERT_TRUE(MenuDrawn(*call)) << screen.Dump();
        EXPECT_EQ(screen.Cell(1, 1), "\u250C") << columns;
        EXPECT_EQ(screen.Cell(1, 80), "\u2510");
        EXPECT_EQ(screen.Cell(1, 81), " ");
        for (int row = 2; row <= 6; ++row) {
            EXPECT_EQ(screen.Cell(row, 1), "\u2502") << row;
            EXPECT_EQ(screen.Cell(row, 80), "\u2502") << row;
        }
        EXPECT_EQ(screen.Cell(7, 1), "\u2514");
        EXPECT_EQ(screen.Cell(7, 80), "\u2518");
        EXPECT_NE(screen.Text(3).find("Kestrel News Reader v1.00"), std::string::npos);
        EXPECT_NE(call->CallerBytes().find("\x1b[7;1H"), std::string::npos);
    }
}

// The title box stands whole at the window's width: each row at its start
// from column 1 to 80, nothing beyond.
void ExpectBoxWhole(harness::TerminalScreen& screen, const std::string& what) {
    EXPECT_EQ(screen.Cell(1, 1), "\u250C") << what << screen.Dump();
    EXPECT_EQ(screen.Cell(1, 80), "\u2510") << what;
    for (int row = 2; row <= 6; ++row) {
        EXPECT_EQ(screen.Cell(row, 1), "\u2502") << what << " row " << row;
        EXPECT_EQ(screen.Cell(row, 80), "\u2502") << what << " row " << row;
    }
    EXPECT_EQ(screen.Cell(7, 1), "\u2514") << what;
    EXPECT_EQ(screen.Cell(7, 80), "\u2518") << what;
    if (screen.Columns() > 80) {
        EXPECT_EQ(screen.Cell(1, 81), " ") << what;
    }
    EXPECT_NE(screen.Text(3).find("Kestrel News Reader v1.00"), std::string::npos) << what;
}

// Telnet NAWS: IAC SB NAWS width height IAC SE, 0xFF doubled.
std::string Naws(int columns, int rows) {
    std::string bytes = "\xFF\xFA\x1F";
    for (int value : {columns, rows}) {
        for (int byte : {value >> 8, value & 0xFF}) {
            bytes += static_cast<char>(byte);
            if (byte == 0xFF) bytes += '\xFF';
        }
    }
    return bytes + "\xFF\xF0";
}

// A window resized during the call, grown to 100 columns, back to 80, then
// to a real 200-column screen:
// the next Ctrl-R draws the box right at either width, whether the client
// tells the size (NAWS) or the door measures it again.
TEST_F(ProbeCallerTest, WindowResizedMidCallIsDrawnRightOnTheNextRedraw) {
    for (bool naws : {true, false}) {
        auto call = Call(Options(harness::Decoding::utf8));
        auto& screen = call->Caller();
        ASSERT_TRUE(MenuDrawn(*call)) << screen.Dump();
        for (int columns : {100, 80, 200}) {
            screen.Resize(25, columns);
            if (naws) call->SendCaller(Naws(columns, 25));
            const std::size_t before = call->CallerBytes().size();
            call->SendCaller("\x12");
            ASSERT_TRUE(call->WaitFor(
                [&] {
                    return call->CallerBytes().find("Redraw", before) != std::string::npos &&
                           screen.Text(24).find("Redraw") != std::string::npos;
                },
                kWaitMs));
            call->Pump(100);
            ExpectBoxWhole(screen, (naws ? "NAWS " : "measured ") + std::to_string(columns));
            // A box row by row only where the window is wider.
            EXPECT_EQ(call->CallerBytes().find("\x1b[2;1H", before) != std::string::npos, columns > 80);
        }
        call->SendCaller("x\r");
        EXPECT_EQ(call->WaitExit(kWaitMs), 0);
    }
}

// A caller that claims a huge width (NAWS 65535, or a position report of
// 9999 at the right margin) as GNU screen, whose erased cells the door
// paints with blanks: the door draws no wider than 255 columns, so the
// first screen and a redraw cost what they cost a 255-column caller.
TEST_F(ProbeCallerTest, ClaimedWidthIsBounded) {
    struct Measured {
        std::size_t firstScreen = 0;
        std::size_t key = 0;
    };
    auto measure = [&](const std::string& naws, const char* report) {
        auto call = Call(Options(harness::Decoding::utf8, report == nullptr));
        call->AnswerQuery("\x1b[>c", "\x1b[>83;40900;0c");
        if (report != nullptr) {
            call->AnswerQuery(std::string(harness::kProbeQueries),
                              std::string("\x1b[2;1R\x1b[2;2R") + report + "\x1b[2;1R\x1b[>83;40900;0c");
        }
        if (!naws.empty()) call->SendCaller(naws);
        Measured m;
        EXPECT_TRUE(call->WaitFor([&] { return call->CallerBytes().find("Redraw") != std::string::npos; }, kWaitMs));
        call->Pump(300);
        m.firstScreen = call->CallerBytes().size();
        call->SendCaller("\x12");
        EXPECT_TRUE(call->WaitFor(
            [&] { return call->CallerBytes().find("Redraw", m.firstScreen) != std::string::npos; }, kWaitMs));
        call->Pump(300);
        m.key = call->CallerBytes().size() - m.firstScreen;
        call->SendCaller("x\r");
        EXPECT_EQ(call->WaitExit(kWaitMs), 0);
        return m;
    };
    const Measured wide = measure(Naws(255, 25), nullptr);
    const Measured flood = measure(Naws(65535, 25), nullptr);
    const Measured report = measure("", "\x1b[2;9999R");
    // Each of the 24 rows painted at most twice (the clear, then the
    // menu's own erase) with 255 blanks, and the screen itself: about
    // 12 KB, where 65535 columns made 2.5 MB.
    constexpr std::size_t kAtMost = 2u * 24u * 255u + 3000u;
    EXPECT_LT(wide.firstScreen, kAtMost);
    EXPECT_EQ(flood.firstScreen, wide.firstScreen);
    EXPECT_EQ(flood.key, wide.key);
    EXPECT_LT(report.firstScreen, kAtMost);
    EXPECT_LT(report.key, kAtMost);
}

// GNU screen (its identity 83) does not paint erased cells: the erased rows
// are drawn with blanks in their colour too; the status bar shows blue to
// its end. Other terminals get the erase alone.
TEST_F(ProbeCallerTest, ScreenWithoutEraseInColourGetsBlanks) {
    for (bool gnuScreen : {true, false}) {
        auto call = Call(Options(harness::Decoding::utf8));
        if (gnuScreen) call->AnswerQuery("\x1b[>c", "\x1b[>83;40900;0c");
        auto& screen = call->Caller();
        ASSERT_TRUE(MenuDrawn(*call)) << screen.Dump();
        const std::string& sent = call->CallerBytes();
        const std::string bar = "\x1b[K" + std::string(80, ' ') + "\x1b[24;1H";
        EXPECT_EQ(sent.find(bar) != std::string::npos, gnuScreen) << gnuScreen;
        EXPECT_EQ(screen.Attribute(24, 80), 0x1E);
        EXPECT_EQ(screen.Attribute(24, 1), 0x1E);
        EXPECT_NE(screen.Text(24).find("CTRL-R - Redraw"), std::string::npos) << screen.Dump();
        call->SendCaller("x\r");
        EXPECT_EQ(call->WaitExit(kWaitMs), 0);
    }
}

// libvterm takes "ESC [ !" as unfinished; the position request behind it
// ends it, so the no-packets message keeps its "N", answered or not.
TEST_F(ProbeCallerTest, NoPacketsMessageKeepsItsFirstLetter) {
    harness::ConfigOptions config;
    config.issuesKept = 0;
    ASSERT_TRUE(harness::WriteConfig(dir.Path(), {dir.File("today")}, config));
    for (bool answers : {true, false}) {
        auto call = Call(Options(harness::Decoding::utf8, answers));
        EXPECT_TRUE(call->WaitForText("No packets found, notify sysop.  Program aborted.", kWaitMs))
            << answers << "\n"
            << call->Caller().Dump();
    }
}

// The same measure and the same translation on every link the door has:
// the telnet and the raw socket, standard I/O, and a serial line (a pty
// pair stands in for it, the test holding the modem's side).
enum class CallerLink { telnet, raw, stdio, serial };

struct LinkCase {
    const char* name;
    CallerLink link;
    harness::Decoding decoding;
};

// A serial caller: the test's end of a pty pair, read by its own screen.
class SerialCaller {
public:
    explicit SerialCaller(harness::Decoding decoding) : screen_(decoding) {
        master_ = UniqueFd(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (master_.Get() >= 0 && grantpt(master_.Get()) == 0 && unlockpt(master_.Get()) == 0) {
            device_ = ptsname(master_.Get());
        }
    }
    const std::string& Device() const { return device_; }
    harness::TerminalScreen& Screen() { return screen_; }
    const std::string& Bytes() const { return bytes_; }
    // Reads for up to ms, answering the terminal's queries as it goes.
    void Pump(int ms) {
        pollfd p{master_.Get(), POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return;
        char buffer[4096];
        const ssize_t n = read(master_.Get(), buffer, sizeof buffer);
        if (n <= 0) return;
        bytes_.append(buffer, static_cast<std::size_t>(n));
        screen_.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
        Send(screen_.TakeReplies());
    }
    void Send(std::string_view bytes) {
        if (!bytes.empty() && write(master_.Get(), bytes.data(), bytes.size()) < 0) {
            ADD_FAILURE() << "write to the serial caller";
        }
    }

private:
    UniqueFd master_;
    std::string device_;
    harness::TerminalScreen screen_;
    std::string bytes_;
};

void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.name; }

class ProbeLinkTable : public ProbeCallerTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(ProbeLinkTable, MeasuredAndServedOnEveryLink) {
    const LinkCase& c = GetParam();
    harness::SessionOptions options = Options(c.decoding);
    std::unique_ptr<SerialCaller> serial;
    harness::Link link = harness::Link::SocketAtFd(kSocketFd);
    switch (c.link) {
        case CallerLink::telnet:
            break;
        case CallerLink::raw:
            options.environment.push_back({"KSTREAD_LINK", "raw"});
            break;
        case CallerLink::stdio:
            options.environment.push_back({"KSTREAD_LINK", "stdio"});
            link = harness::Link::Stdio();
            break;
        case CallerLink::serial: {
            serial = std::make_unique<SerialCaller>(c.decoding);
            ASSERT_FALSE(serial->Device().empty());
            harness::DropInfo drop;
            drop.commType = 1;
            ASSERT_TRUE(harness::WriteDoor32Sys(dir.File("DOOR32.SYS"), drop));
            options.environment.push_back({"KSTREAD_LINK", "serial:" + serial->Device()});
            link = harness::Link::Pty();
            break;
        }
    }
    harness::Session call({KSTREAD_BIN, dir.File("DOOR32.SYS")}, link, options);
    harness::TerminalScreen& screen = serial ? serial->Screen() : call.Caller();
    const auto drawn = [&] { return screen.Text(24).find("Redraw") != std::string::npos; };
    if (serial) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (!drawn() && std::chrono::steady_clock::now() < deadline && call.Running()) {
            call.Pump(0);   // the sysop's console, kept drained
            serial->Pump(20);
        }
    } else {
        call.WaitFor(drawn, kWaitMs);
    }
    ASSERT_TRUE(drawn()) << screen.Dump();

    const std::string& sent = serial ? serial->Bytes() : call.CallerBytes();
    const bool utf8 = c.decoding == harness::Decoding::utf8;
    // The measure ran (the test character went out) and was put back.
    EXPECT_NE(sent.find(harness::kSentRipQuery), std::string::npos);
    EXPECT_NE(sent.find("\xC3\xA9\x1b[6n"), std::string::npos);
    EXPECT_EQ(sent.find("\u250C\u2500\u2500") != std::string::npos, utf8);
    EXPECT_EQ(sent.find("\xDA\xC4\xC4") != std::string::npos, !utf8);
    EXPECT_EQ(screen.Cell(1, 1), "\u250C");
    EXPECT_EQ(screen.Cell(7, 80), "\u2518");
    EXPECT_EQ(screen.Cell(2, 2), " ");
    EXPECT_NE(screen.Text(12).find("R - Read Articles"), std::string::npos) << screen.Dump();
    EXPECT_EQ(screen.Attribute(12, 27), 0x1F);
    EXPECT_FALSE(screen.Contains("\u00E9"));
    EXPECT_FALSE(screen.Contains("\u251C\u2310"));

    if (serial) {
        serial->Send("x\r");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (call.Running() && std::chrono::steady_clock::now() < deadline) {
            call.Pump(0);
            serial->Pump(20);
        }
    } else {
        call.SendCaller("x\r");
    }
    EXPECT_EQ(call.WaitExit(kWaitMs), 0);
}

// Keys that are not keys, on the links a caller's bytes come in raw: a
// cursor report split across reads and a modified function key pick no
// section, CR NUL is one Enter, and a stray NUL does not swallow the X.
class KeysLinkTable : public ProbeCallerTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(KeysLinkTable, OnlyKeysAreKeys) {
    const LinkCase& c = GetParam();
    harness::SessionOptions options = Options(c.decoding);
    harness::Link link = harness::Link::SocketAtFd(kSocketFd);
    if (c.link == CallerLink::raw) options.environment.push_back({"KSTREAD_LINK", "raw"});
    if (c.link == CallerLink::stdio) {
        options.environment.push_back({"KSTREAD_LINK", "stdio"});
        link = harness::Link::Stdio();
    }
    harness::Session call({KSTREAD_BIN, dir.File("DOOR32.SYS")}, link, options);
    auto& screen = call.Caller();
    ASSERT_TRUE(MenuDrawn(call)) << screen.Dump();
    call.SendCaller("\r");
    ASSERT_TRUE(call.WaitForText("Select Article", kWaitMs)) << screen.Dump();
    call.SendCaller("\x1b[12;");
    call.Pump(300);
    call.SendCaller("40R");
    call.SendCaller("\x1b[12;5~\x1b[13;3~");
    call.Pump(100);
    call.SendCaller(std::string("\r\0", 2));
    ASSERT_TRUE(call.WaitFor([&] { return screen.Text(1).find("NewsLine") != std::string::npos; }, kWaitMs))
        << screen.Dump();
    call.SendCaller("X");
    ASSERT_TRUE(call.WaitForText("Select Article", kWaitMs)) << screen.Dump();
    call.SendCaller("X");
    ASSERT_TRUE(call.WaitFor([&] { return screen.Text(10).find("Main Menu") != std::string::npos; }, kWaitMs))
        << screen.Dump();
    call.SendCaller(std::string("\0x\r", 3));
    EXPECT_EQ(call.WaitExit(kWaitMs), 0) << screen.Dump();
}

INSTANTIATE_TEST_SUITE_P(Links, KeysLinkTable,
                         ::testing::Values(LinkCase{"telnet", CallerLink::telnet, harness::Decoding::cp437},
                                           LinkCase{"raw", CallerLink::raw, harness::Decoding::utf8},
                                           LinkCase{"stdio", CallerLink::stdio, harness::Decoding::cp437}),
                         [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Links, ProbeLinkTable,
                         ::testing::Values(LinkCase{"telnet_utf8", CallerLink::telnet, harness::Decoding::utf8},
                                           LinkCase{"telnet_8bit", CallerLink::telnet, harness::Decoding::cp437},
                                           LinkCase{"raw_utf8", CallerLink::raw, harness::Decoding::utf8},
                                           LinkCase{"raw_8bit", CallerLink::raw, harness::Decoding::cp437},
                                           LinkCase{"stdio_utf8", CallerLink::stdio, harness::Decoding::utf8},
                                           LinkCase{"stdio_8bit", CallerLink::stdio, harness::Decoding::cp437},
                                           LinkCase{"serial_utf8", CallerLink::serial, harness::Decoding::utf8},
                                           LinkCase{"serial_8bit", CallerLink::serial, harness::Decoding::cp437}),
                         [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

}   // namespace
