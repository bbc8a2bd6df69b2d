/*
 * Drives DownloadPacket with fed keys and lets it start a real child process, a small shell script
 * that stores its arguments in a file beside itself. The tests then compare three results: the
 * arguments the script received, the bytes sent to the caller, and the caller's and local screens.
 * Fixtures build on each other: the packet session supplies directories and configuration,
 * ProtocolMenuTest adds the script, and LongLineTest stretches both paths to their limit. The RIP
 * menu is compared as a whole script with kept bytes.
 */
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "door/download.h"
#include "tests/download/download_session.h"
#include "tests/support/kept_bytes.h"

namespace download_test {
namespace {

// Tests look for this line to tell the two outcomes apart: it is sent when the program is run and
// must be absent when the program is missing or the line is refused.
constexpr std::string_view kBegin = "Begin your file transfer process now, CTRL-X several times to abort.\r\n";

// A transfer program that writes down its arguments, one a line.
class ProtocolMenuTest : public PacketSession {
protected:
    void SetUp() override {
        PacketSession::SetUp();
        recorder_ = dir_.File("rec.sh");
        // "$@" in quotes keeps an argument with blanks on one line, and ">" replaces the record of
        // an earlier run. Since $0 is the path used to start the script, the record lands beside
        // it even when that path is padded, as in LongLineTest.
        ASSERT_TRUE(harness::WriteFile(recorder_, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n"));
        // Without the execute permission the script could not be started as a program.
        ASSERT_EQ(chmod(recorder_.c_str(), 0755), 0);
        SetTransferCommand(recorder_);
    }
    void SetTransferCommand(const std::string& command) {
        // Strictly less, so that one zero byte remains after the longest command. The field is
        // cleared first because copy adds no terminator and a shorter command would keep the tail
        // of the old one.
        ASSERT_LT(command.size(), sizeof readerConfig.transferCommand);
        std::memset(readerConfig.transferCommand, 0, sizeof readerConfig.transferCommand);
        command.copy(readerConfig.transferCommand, command.size());
    }
    // The arguments the program got, after its own name; empty when it
    // did not run.
    std::vector<std::string> Recorded() {
        std::vector<std::string> words;
        std::string text = harness::ReadFile(recorder_ + ".args");
        // Each argument ends in a newline, on which the step past end relies. For "sb\n-k\n" the
        // words are cut at 0 to 2 and 3 to 5, and the loop stops at 6.
        for (std::size_t at = 0; at < text.size();) {
            std::size_t end = text.find('\n', at);
            words.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return words;
    }
    // Puts the protocol's words between the port and the archive: {"sb", "-k"} becomes port, 1,
    // sb, -k and the archive path. It fits only sessions without a port address, as those with one
    // get "portx" instead.
    std::vector<std::string> Expected(std::vector<std::string> words, int slot = 0) {
        std::vector<std::string> all{"port", "1"};
        all.insert(all.end(), words.begin(), words.end());
        all.push_back(Slot(slot) + "KESTREL.ZIP");
        return all;
    }

    std::string recorder_;
};

struct ProtocolCase {
    const char* name;
    int16_t ripMode;
    std::string keys;
    std::vector<std::string> words;
};

// The choices run Zmodem, Ymodem, Xmodem, Xmodem-1k and wrap at both ends. A letter only moves the
// selection and Enter starts the transfer, which is why "K", Down, Enter ends at Zmodem. Page keys
// act like the arrows in ANSI mode, while RIP mode ignores both but still takes letters.
const ProtocolCase kProtocolCases[] = {
    {"enter_at_once_is_zmodem", 0, "\r", {"sz"}},
    {"y_is_ymodem", 0, "Y\r", {"sb", "-k"}},
    {"m_is_xmodem", 0, "M\r", {"sx"}},
    {"k_is_xmodem_1k", 0, "K\r", {"sx", "-k"}},
    {"lower_case_letters", 0, "k\r", {"sx", "-k"}},
    {"up_on_zmodem_wraps_to_xmodem_1k", 0, std::string(kUp) + "\r", {"sx", "-k"}},
    {"left_on_zmodem_wraps_to_xmodem_1k", 0, std::string(kLeft) + "\r", {"sx", "-k"}},
    {"down_twice_is_xmodem", 0, std::string(kDown) + kDown + "\r", {"sx"}},
    {"down_on_xmodem_1k_wraps_to_zmodem", 0, std::string("K") + kDown + "\r", {"sz"}},
    {"other_keys_ignored", 0, "Q7\r", {"sz"}},
    {"page_up_on_zmodem_wraps_to_xmodem_1k", 0, "\x1b[5~\r", {"sx", "-k"}},
    {"bbs_page_down_twice_is_xmodem", 0, "\x1b[U\x1b[U\r", {"sx"}},
    {"page_down_then_bbs_page_up_is_zmodem", 0, "\x1b[6~\x1b[V\r", {"sz"}},
    {"home_and_end_ignored", 0, "\x1b[1~\x1b[4~\x1b[H\x1b[F\r", {"sz"}},
    {"rip_page_keys_ignored", 1, "\x1b[5~\x1b[U\r", {"sz"}},
    {"rip_enter_at_once_is_zmodem", 1, "\r", {"sz"}},
    {"rip_letter_then_enter", 1, "Y\r", {"sb", "-k"}},
    {"rip_arrows_ignored", 1, std::string(kUp) + kRight + "\r", {"sz"}},
};

// WithParamInterface adds only the parameter; TestWithParam would bring in a second
// ::testing::Test base beside the fixture's own.
class ProtocolKeys : public ProtocolMenuTest, public ::testing::WithParamInterface<ProtocolCase> {};

TEST_P(ProtocolKeys, RunsTheTransferProgram) {
    const ProtocolCase& c = GetParam();
    session.ripMode = c.ripMode;
    ASSERT_TRUE(Run(c.keys, DownloadPacket));
    EXPECT_EQ(Recorded(), Expected(c.words));
    EXPECT_EQ(doorControl.statusLineRefresh, 1);
    std::string out = Output();
    std::size_t clear = out.find("\x1b[2J");
    // The position must be valid before it serves as the start of the next search, which proves
    // that the screen is cleared before the instruction line is sent.
    ASSERT_NE(clear, std::string::npos);
    EXPECT_NE(out.find(kBegin, clear), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Keys, ProtocolKeys, ::testing::ValuesIn(kProtocolCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Unlike the protocol letters, X acts at once without Enter, in ANSI and in RIP mode alike.
TEST_F(ProtocolMenuTest, XReturnsWithoutRunningOrClearing) {
    for (int16_t rip : {0, 1}) {
        session.ripMode = rip;
        Sent();
        ASSERT_TRUE(Run("x", DownloadPacket));
        EXPECT_TRUE(Recorded().empty());
        EXPECT_EQ(Output().find("\x1b[2J"), std::string::npos);
        EXPECT_EQ(doorControl.statusLineRefresh, 0);
    }
}

TEST_F(ProtocolMenuTest, OlderPacketAndPortAddress) {
    packets.currentPacket = 1;
    session.portAddress = 0x2F8;
    session.portIrq = 3;
    ASSERT_TRUE(Run("\r", DownloadPacket));
    // Written out in full because Expected() starts with "port 1", which the port address replaces
    // here.
    EXPECT_EQ(Recorded(), (std::vector<std::string>{"portx", "2f8,3", "sz", Slot(1) + "KESTREL.ZIP"}));
}

// Swapping or not, the caller sees the same and the same program runs.
TEST_F(ProtocolMenuTest, SwapEnabledRunsTheSame) {
    ASSERT_TRUE(Run("M\r", DownloadPacket));
    std::string plain = Sent();
    StartSession(25);
    readerConfig.swapEnabled = 1;
    ASSERT_TRUE(Run("M\r", DownloadPacket));
    EXPECT_EQ(Sent(), plain);
    EXPECT_EQ(Recorded(), Expected({"sx"}));
}

// Nothing is run: the caller is told, and a key (or a few seconds) later
// the menu comes back.
TEST_F(ProtocolMenuTest, MissingProgramTellsTheCaller) {
    SetTransferCommand(dir_.File("no-such-program"));
    // Enter chooses Zmodem, and the blank after it answers the wait for a key that follows the
    // message.
    ASSERT_TRUE(Run("\r ", DownloadPacket));
    EXPECT_EQ(Output().find(kBegin), std::string::npos);
    EXPECT_NE(Output().find("\x1b[2J\x1b[HThe file transfer program is missing; please tell the sysop.\r\n"),
              std::string::npos)
        << Output();
    EXPECT_TRUE(Recorded().empty());
}

// The instruction line starts at the left edge on a terminal that keeps the
// cursor where the menu parked it (row 1, column 80).
TEST_F(ProtocolMenuTest, InstructionLineStartsAtTheLeftEdge) {
    // With deferred wrap the cursor stays in column 80 after a character is written there, so text
    // sent without moving the cursor first would begin at the right edge.
    caller_->SetWrap(harness::Wrap::deferred);
    ASSERT_TRUE(Run("\r", DownloadPacket));
    EXPECT_EQ(Caller().Text(1), "Begin your file transfer process now, CTRL-X several times to abort.")
        << Caller().Dump();
    EXPECT_EQ(Local().RowText(1).substr(0, 5), "Begin");
}

// What the child writes on its stdout reaches the caller.
TEST_F(ProtocolMenuTest, ChildOutputGoesToTheCaller) {
    // The new script depends on the execute permission given in SetUp, and it leaves no record of
    // its arguments.
    ASSERT_TRUE(harness::WriteFile(recorder_, "#!/bin/sh\necho 'sent by the program'\n"));
    ASSERT_TRUE(Run("\r", DownloadPacket));
    // The bare newline is part of the check: the child's output arrives with no carriage return
    // put before it.
    EXPECT_NE(Output().find("sent by the program\n"), std::string::npos);
}

// Both fields at their 65 characters: "portx 3e8,10 sx -k" makes exactly 161
// characters and runs; one IRQ digit more is refused, not cut.
class LongLineTest : public ProtocolMenuTest {
protected:
    // Lengthens both paths without changing what they name, since "/." and repeated slashes mean
    // nothing extra to a POSIX path. Pairs are added up to 64 or 65 characters, then one slash
    // fills an odd gap. The paths must start at 65 characters or fewer, because the remaining
    // length is an unsigned subtraction.
    void SetUp() override {
        ProtocolMenuTest::SetUp();
        std::string padded = recorder_;
        std::size_t slash = padded.rfind('/');
        while (padded.size() + 2 <= 65) padded.insert(slash, "/.");
        padded.insert(slash, std::string(65 - padded.size(), '/'));
        ASSERT_EQ(padded.size(), 65u);
        SetTransferCommand(padded);
        std::string slot = Slot(0);
        // The slashes go in before the final separator, so the directory still ends in one and the
        // file name can follow.
        slot.insert(slot.size() - 1, std::string(65 - slot.size(), '/'));
        ASSERT_EQ(slot.size(), 65u);
        std::memset(readerConfig.packetDirs[0], 0, sizeof readerConfig.packetDirs[0]);
        slot.copy(readerConfig.packetDirs[0], slot.size());
        session.portAddress = 0x3E8;
    }
};

TEST_F(LongLineTest, LineOf161CharactersRuns) {
    // 65 for the program, 20 for " portx 3e8,10 sx -k " and 76 for the directory with KESTREL.ZIP
    // add up to 161.
    session.portIrq = 10;
    ASSERT_TRUE(Run("K\r", DownloadPacket));
    // The five are portx, "3e8,10", sx, -k and the archive; the program's own name is not
    // recorded.
    EXPECT_EQ(Recorded().size(), 5u);
    EXPECT_NE(Output().find(kBegin), std::string::npos);
}

TEST_F(LongLineTest, LongerLineIsRefused) {
    // A three-digit IRQ turns "3e8,10" into "3e8,100" and the line into 162 characters.
    session.portIrq = 100;
    ASSERT_TRUE(Run("K\r ", DownloadPacket));
    EXPECT_TRUE(Recorded().empty());
    std::string out = Output();
    EXPECT_NE(out.find("too long"), std::string::npos);
    EXPECT_NE(out.find("-- Press any key --"), std::string::npos);
    EXPECT_EQ(out.find(kBegin), std::string::npos);
}

TEST_F(ProtocolMenuTest, AnsiBodyAndBar) {
    ASSERT_TRUE(Run(std::string(kUp) + "X", DownloadPacket));
    EXPECT_TRUE(
        Caller().Contains(harness::Cp437ToUtf8("\xC4\xC4\xC4\xC4\xC4 Select Transfer Protocol \xC4\xC4\xC4\xC4\xC4")))
        << Caller().Dump();
    EXPECT_EQ(Caller().Text(12), std::string(34, ' ') + "Z - Zmodem");
    EXPECT_EQ(Caller().Text(15), std::string(34, ' ') + "K - Xmodem-1k");
    EXPECT_EQ(Caller().Text(17), std::string(22, ' ') + harness::Cp437ToUtf8(std::string(36, '\xC4')));
    EXPECT_EQ(Caller().Text(25), std::string(55, ' ') + "X - Exit/CTRL-R - Redraw");
    // Up has moved the bar from Zmodem on row 12 to Xmodem-1k on row 15, so row 15 has the bar's
    // colour 0x1F and the others 0x4F. The bar covers columns 23 to 58, the same 36 columns as the
    // rule on row 17.
    EXPECT_EQ(AttributeAt(12, 23), 0x4F);
    EXPECT_EQ(AttributeAt(15, 23), 0x1F);
    EXPECT_EQ(AttributeAt(15, 58), 0x1F);
    EXPECT_EQ(AttributeAt(13, 58), 0x4F);
    EXPECT_EQ(Local().CursorRow(), 1);
    EXPECT_EQ(Local().CursorColumn(), 80);
    // Checked first because two null hooks would also compare equal on the next line.
    ASSERT_NE(doorControl.afterChatHook, nullptr);
    EXPECT_EQ(doorControl.afterChatHook, doorControl.afterShellHook);
}

TEST_F(ProtocolMenuTest, AnsiRedrawKeepsTheSelection) {
    // M moves the bar to row 14, \x12 is Ctrl-R, and X leaves. The redraw must not send the bar
    // back to Zmodem on row 12.
    ASSERT_TRUE(Run("M\x12X", DownloadPacket));
    EXPECT_TRUE(Caller().Contains("Kestrel News Reader v1.00")) << Caller().Dump();
    EXPECT_EQ(AttributeAt(12, 30), 0x4F);
    EXPECT_EQ(AttributeAt(14, 30), 0x1F);
}

// The protocol menu's RIP script, kept in menu_bytes/<name>.txt; a Ctrl-R
// sends the same script again.
void ExpectProtocolScripts(const char* name, const std::string& sent, int times) {
    // The output can consist of equal scripts only if its length divides evenly; each later part
    // is then compared with the first, and just that one with the kept bytes.
    ASSERT_EQ(sent.size() % static_cast<std::size_t>(times), 0U);
    const std::size_t one = sent.size() / static_cast<std::size_t>(times);
    for (int t = 1; t < times; ++t) EXPECT_EQ(sent.substr(one * static_cast<std::size_t>(t), one), sent.substr(0, one));
    // Today's date is taken out first, or the kept bytes would match on one day only.
    harness::ExpectKeptBytes(name, harness::WithoutToday(harness::Escaped(sent.substr(0, one)), session.todayDate));
}

TEST_F(ProtocolMenuTest, RipScriptByteForByte) {
    session.ripMode = 1;
    packets.currentPacket = 1;
    ASSERT_TRUE(Run("X", DownloadPacket));
    ExpectProtocolScripts("protocol_rip_script_second_packet", Output(), 1);
}

TEST_F(ProtocolMenuTest, RipCtrlRResendsTheScript) {
    session.ripMode = 1;
    // Two identical halves also show that K sends nothing by itself in RIP mode and that the
    // script does not depend on the selection.
    ASSERT_TRUE(Run("K\x12X", DownloadPacket));
    ExpectProtocolScripts("protocol_rip_script_first_packet", Output(), 2);
    EXPECT_TRUE(Recorded().empty());
}

}   // namespace
}   // namespace download_test
