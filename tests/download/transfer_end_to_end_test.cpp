// The whole download with a real peer: kstread on a socket or on standard
// I/O runs tools/kstdsz, and lrzsz's receiver on the caller's side gets the
// archive.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/download/rz_receiver.h"
#include "tests/download/telnet_codec.h"
#include "tests/support/door_walks.h"
#include "tests/support/harness.h"

namespace {

constexpr std::string_view kBeginMarker = "CTRL-X several times to abort.\r\n";
constexpr int kTransferTimeoutMs = 60000;

// 8 KB of every byte value, IAC (0xFF), CR, CAN and XON/XOFF among them;
// a multiple of 1024 so that XMODEM's padding of the last block adds
// nothing.
std::string ArchiveBytes() {
    std::string data(8192, '\0');
    std::mt19937 random(1995);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>(i < 256 ? i : random());
    }
    data.replace(300, 4, "\xFF\xFF\xFF\xFF");
    return data;
}

using download_test::Receiver;
using download_test::TelnetCodec;

struct TransferCase {
    const char* name;
    bool telnet;       // socket with the telnet layer, else standard I/O
    std::string key;   // protocol key in the menu
    std::vector<std::string> receiver;
};

class DoorWithPackets : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(harness::MakePacket(dir_.File("today"), "DEC 21, 2026", {.zip = archive_}));
        ASSERT_TRUE(harness::MakePacket(dir_.File("older"), "DEC 20, 2026", {.zip = "older archive"}));
        ASSERT_TRUE(harness::MakeDirectories(dir_.File("received")));
    }

    // The door on the link of the case, at its main menu.
    std::unique_ptr<harness::Session> StartDoor(bool telnet, const harness::ConfigOptions& config) {
        EXPECT_TRUE(harness::WriteConfig(dir_.Path(), {dir_.File("today"), dir_.File("older")}, config));
        harness::DropInfo drop;
        drop.handle = telnet ? 5 : -1;
        EXPECT_TRUE(harness::WriteDoor32Sys(dir_.File("DOOR32.SYS"), drop));
        harness::SessionOptions options;
        options.workingDirectory = dir_.Path();
        if (!telnet) options.environment.push_back({"KSTREAD_LINK", "stdio"});
        auto door =
            std::make_unique<harness::Session>(std::vector<std::string>{KSTREAD_BIN, dir_.File("DOOR32.SYS")},
                                               telnet ? harness::Link::SocketAtFd(5) : harness::Link::Stdio(), options);
        EXPECT_TRUE(door->WaitForText("Read Articles", 10000)) << door->Caller().Dump();
        return door;
    }

    // Opens the download from the main menu and chooses the protocol.
    void ChooseProtocol(harness::Session& door, const std::string& key) {
        door.Send("D\r");
        ASSERT_TRUE(door.WaitForText("Select Transfer Protocol", 5000)) << door.Caller().Dump();
        door.Send(key + "\r");
    }

    // After a download the main menu comes back and the caller leaves.
    void ExpectMainMenuThenExit(harness::Session& door) {
        EXPECT_TRUE(door.WaitForText("Read Articles", 15000)) << door.Caller().Dump();
        door.Send("X\r");
        EXPECT_EQ(door.WaitExit(10000), 0) << door.StderrBytes();
    }

    std::string archive_ = ArchiveBytes();
    harness::TempDir dir_;
};

class TransferEndToEnd : public DoorWithPackets, public ::testing::WithParamInterface<TransferCase> {};

TEST_P(TransferEndToEnd, ReceiverGetsTheArchive) {
    const TransferCase& c = GetParam();
    auto door = StartDoor(c.telnet, {.downloadEnabled = 1, .transferCommand = std::string(KSTDSZ_BIN)});

    // Everything after the door's instruction line is the sender's.
    TelnetCodec codec(c.telnet);
    std::string seen;
    bool armed = false;
    std::string forRz;
    door->OnCallerBytes([&](harness::Session&, std::string_view bytes) {
        std::string plain = codec.Decode(bytes);
        if (armed) {
            forRz += plain;
            return;
        }
        seen += plain;
        std::size_t at = seen.find(kBeginMarker);
        if (at != std::string::npos) {
            armed = true;
            forRz = seen.substr(at + kBeginMarker.size());
        }
    });
    ChooseProtocol(*door, c.key);
    ASSERT_TRUE(door->WaitFor([&] { return armed; }, 5000)) << door->Caller().Dump();

    Receiver rz(c.receiver, dir_.File("received"));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTransferTimeoutMs);
    while (!rz.Exited() && std::chrono::steady_clock::now() < deadline) {
        if (!forRz.empty()) {
            rz.Write(forRz);
            forRz.clear();
        }
        std::string reply = rz.Read(10);
        if (!reply.empty()) door->SendCaller(codec.Encode(reply));
        door->Pump(10);
    }
    ASSERT_TRUE(rz.Exited()) << "receiver still running";
    // Its last word (XMODEM's ACK of the EOT) may still be in the pipe.
    door->SendCaller(codec.Encode(rz.Read(0)));
    EXPECT_EQ(rz.Status(), 0);
    std::string received = harness::ReadFile(dir_.File("received/KESTREL.ZIP"));
    EXPECT_EQ(received.size(), archive_.size());
    EXPECT_TRUE(received == archive_) << "the archive arrived changed";

    armed = false;
    ExpectMainMenuThenExit(*door);
}

const TransferCase kTransferCases[] = {
    {"telnet_zmodem", true, "Z", {"rz", "-y"}},
    {"stdio_zmodem", false, "Z", {"rz", "-y"}},
    {"telnet_ymodem", true, "Y", {"rz", "--ymodem", "-y"}},
    {"stdio_ymodem", false, "Y", {"rz", "--ymodem", "-y"}},
    {"telnet_xmodem", true, "M", {"rz", "--xmodem", "KESTREL.ZIP"}},
    {"telnet_xmodem_1k", true, "K", {"rz", "--xmodem", "KESTREL.ZIP"}},
    {"stdio_xmodem_1k", false, "K", {"rz", "--xmodem", "KESTREL.ZIP"}},
};

INSTANTIATE_TEST_SUITE_P(Protocols, TransferEndToEnd, ::testing::ValuesIn(kTransferCases),
                         [](const auto& info) { return std::string(info.param.name); });

// fTelnet, the web callers' terminal, as far as a download goes: a CP437
// screen that wraps as soon as the last column is written, receiving with
// YMODEM (lrzsz's rb: it has no YMODEM-G, fTelnet's variant, but the end of
// the transfer is the same), and keeping its transfer box up 3 s after the
// transfer: what comes meanwhile shows only when more bytes come later.
// The menu must show without a key, and what made it show is only the
// cursor's place again: the screen is the one every other client has.
class WebCaller : public DoorWithPackets {};

TEST_F(WebCaller, MenuShowsAfterTheTransferWithoutAKey) {
    using Clock = std::chrono::steady_clock;
    constexpr auto kHeldFor = std::chrono::seconds(3);
    auto door = StartDoor(true, {.downloadEnabled = 1, .transferCommand = std::string(KSTDSZ_BIN)});
    TelnetCodec codec(true);
    harness::TerminalScreen web(harness::Decoding::cp437);
    std::string seen;
    bool armed = false;
    bool received = false;
    Clock::time_point receivedAt;
    std::string forRz;
    std::string held;
    std::string afterHold;   // what came once the box was gone
    door->OnCallerBytes([&](harness::Session&, std::string_view bytes) {
        const std::string plain = codec.Decode(bytes);
        if (!armed) {
            seen += plain;
            web.Feed(plain);
            const std::size_t at = seen.find(kBeginMarker);
            if (at != std::string::npos) {
                armed = true;
                forRz = seen.substr(at + kBeginMarker.size());
            }
        } else if (!received) {
            forRz += plain;
        } else if (Clock::now() < receivedAt + kHeldFor) {
            held += plain;
        } else {
            afterHold += plain;
            web.Feed(held + plain);
            held.clear();
        }
    });
    ChooseProtocol(*door, "Y");
    ASSERT_TRUE(door->WaitFor([&] { return armed; }, 5000)) << door->Caller().Dump();

    Receiver rb({"rz", "--ymodem", "-y"}, dir_.File("received"));
    const auto deadline = Clock::now() + std::chrono::milliseconds(kTransferTimeoutMs);
    while (!rb.Exited() && Clock::now() < deadline) {
        if (!forRz.empty()) {
            rb.Write(forRz);
            forRz.clear();
        }
        const std::string reply = rb.Read(10);
        if (!reply.empty()) door->SendCaller(codec.Encode(reply));
        door->Pump(10);
    }
    ASSERT_TRUE(rb.Exited());
    received = true;
    receivedAt = Clock::now();
    door->SendCaller(codec.Encode(rb.Read(0)));
    EXPECT_EQ(rb.Status(), 0);
    EXPECT_TRUE(harness::ReadFile(dir_.File("received/KESTREL.ZIP")) == archive_);

    // No key: the menu comes into view by itself once the box is gone.
    EXPECT_TRUE(door->WaitFor([&] { return web.Contains("Read Articles"); }, 15000)) << web.Dump();
    EXPECT_TRUE(held.empty());
    EXPECT_EQ(afterHold, "\x1b[1;80H");
    // Drawn whole, on a terminal that wraps at once, and as the door's
    // model of an ordinary client has it.
    EXPECT_EQ(web.Cell(1, 1), "\u250C");
    EXPECT_EQ(web.Cell(7, 80), "\u2518");
    for (int row = 1; row <= 25; ++row) {
        EXPECT_EQ(web.Text(row), door->Caller().Text(row)) << "row " << row;
    }
    EXPECT_EQ(web.CursorRow(), 1);
    EXPECT_EQ(web.CursorColumn(), 80);
    door->Send("X\r");
    EXPECT_EQ(door->WaitExit(10000), 0) << door->StderrBytes();
}

// A ZMODEM receiver that missed the sender's "OO" sends its ZFIN again
// whenever anything else reaches it (lrzsz's rz does, three times). The
// sender here is gone before the receiver's first ZFIN comes: it has closed
// its end of the line, waits a little, and ends. The door answers "OO" for
// it; unanswered, the ZFIN that the menu's output sets off ends in "d" and
// CR, and the protocol menu opens again.
class ReceiverEnd : public DoorWithPackets, public ::testing::WithParamInterface<bool> {};

TEST_P(ReceiverEnd, LateZfinIsAnsweredNotTakenAsKeys) {
    const bool telnet = GetParam();
    const std::string program = dir_.File("ended-sz");
    ASSERT_TRUE(harness::WriteFile(program,
                                   "#!/bin/sh\n"
                                   "printf '**\\030B0800000000022d\\r\\212\\021'\n"
                                   "exec 0<&- 1>&-\n"
                                   ": > \"$0.closed\"\n"
                                   "sleep 0.3\n"));
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    auto door = StartDoor(telnet, {.downloadEnabled = 1, .transferCommand = program});
    TelnetCodec codec(telnet);
    std::string seen;
    door->OnCallerBytes([&](harness::Session&, std::string_view bytes) { seen += codec.Decode(bytes); });
    ChooseProtocol(*door, "Z");
    // The door's output wakes WaitFor, a file does not: look every 10 ms.
    const auto closedBy = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!harness::FileExists(program + ".closed") && std::chrono::steady_clock::now() < closedBy) {
        door->Pump(10);
    }
    ASSERT_TRUE(harness::FileExists(program + ".closed")) << door->Caller().Dump();
    // What the door and the program wrote before may still be on the way.
    ASSERT_TRUE(door->WaitFor([&] { return seen.find("022d", seen.find(kBeginMarker)) != std::string::npos; }, 5000))
        << door->Caller().Dump();
    const std::size_t begin = seen.find(kBeginMarker);

    const std::string zfin =
        "**\x18"
        "B0800000000022d\r\x8a\x11";
    bool overAndOut = false;
    for (int tries = 0; tries < 3 && !overAndOut; ++tries) {
        const std::size_t from = seen.size();
        door->SendCaller(codec.Encode(zfin));
        if (!door->WaitFor([&] { return seen.size() > from; }, 5000)) break;
        overAndOut = seen[from] == 'O';
    }
    EXPECT_TRUE(overAndOut) << seen.substr(begin);
    ExpectMainMenuThenExit(*door);
    EXPECT_EQ(seen.find("Select Transfer Protocol", begin), std::string::npos) << "the protocol menu opened again";
}

INSTANTIATE_TEST_SUITE_P(Links, ReceiverEnd, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "telnet" : "stdio"); });

class DownloadFailures : public DoorWithPackets {};

// A transfer that cannot begin leaves the caller a word on the line, and the
// main menu is not drawn over it until the caller has had time to read it
// (a key, or a few seconds).
struct FailureCase {
    const char* name;
    bool telnet;
    bool removeArchive;
    bool transferProgramThere;
    std::string path;   // PATH for the door and the front; empty: the test's
    const char* callerLine;
    const char* sysopDetail;   // what the host's log (the door's stderr) gets
};

class TransferFailure : public DoorWithPackets, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(TransferFailure, CallerReadsWhyBeforeTheMainMenu) {
    const FailureCase& c = GetParam();
    if (c.removeArchive) std::remove(dir_.File("today/KESTREL.ZIP").c_str());
    harness::ConfigOptions config{
        .downloadEnabled = 1,
        .transferCommand = c.transferProgramThere ? std::string(KSTDSZ_BIN) : dir_.File("no-such-dsz")};
    EXPECT_TRUE(harness::WriteConfig(dir_.Path(), {dir_.File("today"), dir_.File("older")}, config));
    harness::DropInfo drop;
    drop.handle = c.telnet ? 5 : -1;
    ASSERT_TRUE(harness::WriteDoor32Sys(dir_.File("DOOR32.SYS"), drop));
    harness::SessionOptions options;
    options.workingDirectory = dir_.Path();
    if (!c.telnet) options.environment.push_back({"KSTREAD_LINK", "stdio"});
    if (!c.path.empty()) options.environment.push_back({"PATH", c.path});
    harness::Session door({KSTREAD_BIN, dir_.File("DOOR32.SYS")},
                          // No console: the door's stderr is the host's log.
                          c.telnet ? harness::Link::SocketAtFd(5, false) : harness::Link::Stdio(), options);
    ASSERT_TRUE(door.WaitForText("Read Articles", 10000)) << door.Caller().Dump();
    ChooseProtocol(door, "Z");

    ASSERT_TRUE(door.WaitForText(c.callerLine, 5000)) << door.Caller().Dump();
    // The line is the caller's own: at the left edge, the screen otherwise
    // clear.
    const int row = door.Caller().FindRow(c.callerLine);
    EXPECT_EQ(door.Caller().Text(row).find(c.callerLine), 0u) << door.Caller().Dump();
    door.Pump(1000);
    EXPECT_TRUE(door.Caller().Contains(c.callerLine)) << door.Caller().Dump();
    EXPECT_FALSE(door.Caller().Contains("Read Articles")) << door.Caller().Dump();
    // A key ends the wait at once.
    door.Send(" ");
    EXPECT_TRUE(door.WaitForText("Read Articles", 3000)) << door.Caller().Dump();
    door.Send("X\r");
    EXPECT_EQ(door.WaitExit(10000), 0) << door.StderrBytes();
    // The sysop's detail goes to the host's log, never on the line.
    EXPECT_NE(door.StderrBytes().find(c.sysopDetail), std::string::npos) << door.StderrBytes();
    EXPECT_FALSE(door.Caller().Contains(c.sysopDetail)) << door.Caller().Dump();
}

const FailureCase kFailureCases[] = {
    {"archive_missing_telnet", true, true, true, "", "The archive of this packet is missing; please tell the sysop.",
     "kstdsz: cannot read"},
    {"archive_missing_stdio", false, true, true, "", "The archive of this packet is missing; please tell the sysop.",
     "kstdsz: cannot read"},
    {"lrzsz_missing", true, false, true, "/nonexistent",
     "The file transfer program is not installed; please tell the sysop.", "kstdsz: lrzsz is not installed"},
    {"transfer_program_missing", false, false, false, "",
     "The file transfer program is missing; please tell the sysop.", "kstread: transfer program not found: "},
};

INSTANTIATE_TEST_SUITE_P(Cases, TransferFailure, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a key the menu comes back by itself a few seconds later.
TEST_F(DownloadFailures, MenuReturnsWithoutAKey) {
    std::remove(dir_.File("today/KESTREL.ZIP").c_str());
    auto door = StartDoor(true, {.downloadEnabled = 1, .transferCommand = std::string(KSTDSZ_BIN)});
    ChooseProtocol(*door, "Z");
    ASSERT_TRUE(door->WaitForText("The archive of this packet is missing", 5000)) << door->Caller().Dump();
    ExpectMainMenuThenExit(*door);
}

// The transfer program's complaints go to the host's log on standard error,
// never to the caller.
TEST_F(DownloadFailures, TransferProgramsErrorsReachTheHostsLog) {
    const std::string program = dir_.File("failing-dsz");
    ASSERT_TRUE(harness::WriteFile(program, "#!/bin/sh\necho 'dsz: no carrier detect' >&2\nexit 1\n"));
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    auto door = StartDoor(false, {.downloadEnabled = 1, .transferCommand = program});
    ChooseProtocol(*door, "Z");
    EXPECT_TRUE(
        door->WaitFor([&] { return door->StderrBytes().find("dsz: no carrier detect") != std::string::npos; }, 5000))
        << door->StderrBytes();
    EXPECT_EQ(door->CallerBytes().find("no carrier detect"), std::string::npos);
    ExpectMainMenuThenExit(*door);
}

TEST_F(DownloadFailures, DownloadDisabledOnlyBeeps) {
    auto door = StartDoor(true, {.downloadEnabled = 0, .transferCommand = std::string(KSTDSZ_BIN)});
    int bells = door->Caller().Bells();
    door->Send("D\r");
    EXPECT_TRUE(door->WaitFor([&] { return door->Caller().Bells() > bells; }, 3000));
    door->Pump(200);
    EXPECT_FALSE(door->Caller().Contains("Select Transfer Protocol"));
    door->Send("X\r");
    EXPECT_EQ(door->WaitExit(10000), 0);
}

// The packet chosen in the packet menu is the one whose archive is sent.
TEST_F(DownloadFailures, OlderPacketsArchiveIsSent) {
    auto door = StartDoor(true, {.downloadEnabled = 1, .transferCommand = std::string(KSTDSZ_BIN)});
    door->Send("S\r");
    ASSERT_TRUE(door->WaitForText("Select Packet", 5000)) << door->Caller().Dump();
    door->Send("2\r");
    ASSERT_TRUE(door->WaitFor([&] { return door->Caller().FindRow("12/20/2026") == 11; }, 5000))
        << door->Caller().Dump();

    TelnetCodec codec(true);
    std::string seen;
    door->OnCallerBytes([&](harness::Session&, std::string_view bytes) { seen += codec.Decode(bytes); });
    ChooseProtocol(*door, "Z");
    ASSERT_TRUE(door->WaitFor([&] { return seen.find(kBeginMarker) != std::string::npos; }, 5000));
    Receiver rz({"rz", "-y"}, dir_.File("received"));
    std::size_t fed = seen.find(kBeginMarker) + kBeginMarker.size();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTransferTimeoutMs);
    while (!rz.Exited() && std::chrono::steady_clock::now() < deadline) {
        if (fed < seen.size()) {
            rz.Write(std::string_view(seen).substr(fed));
            fed = seen.size();
        }
        std::string reply = rz.Read(10);
        if (!reply.empty()) door->SendCaller(codec.Encode(reply));
        door->Pump(10);
    }
    door->SendCaller(codec.Encode(rz.Read(0)));
    EXPECT_EQ(harness::ReadFile(dir_.File("received/KESTREL.ZIP")), "older archive");
    ExpectMainMenuThenExit(*door);
}

// A caller who hangs up in the middle of a transfer ends the session as a
// lost carrier; the transfer program does not stay behind.
TEST_F(DownloadFailures, HangUpDuringTransferEndsTheSession) {
    for (bool telnet : {true, false}) {
        auto door = StartDoor(telnet, {.downloadEnabled = 1, .transferCommand = std::string(KSTDSZ_BIN)});
        ChooseProtocol(*door, "Z");
        ASSERT_TRUE(door->WaitForText("several times to abort", 5000)) << door->Caller().Dump();
        door->Pump(300);   // sz is waiting for a receiver now
        // The door waits on its child without spinning.
        long cpuBefore = door->CpuTimeMs();
        door->Pump(1000);
        EXPECT_LT(door->CpuTimeMs() - cpuBefore, 200) << (telnet ? "telnet" : "stdio");
        door->CloseCaller();
        EXPECT_EQ(door->WaitExit(10000), 2) << (telnet ? "telnet" : "stdio");
        // sz shares the door's process group in the harness; none is left.
        EXPECT_NE(kill(-door->Pid(), 0), 0) << (telnet ? "telnet" : "stdio");
    }
}

// After another packet is chosen, the main menu shows its date and the
// section menu offers its optional sections.
TEST_F(DownloadFailures, ChosenPacketFollowsIntoTheOtherScreens) {
    ASSERT_TRUE(harness::MakePacket(dir_.File("older"), "DEC 20, 2026", {.movies = "Film\r\n", .boxoff = "Top\r\n"}));
    auto door = StartDoor(true, {.downloadEnabled = 1});
    door->Send("R\r");
    ASSERT_TRUE(door->WaitForText("WeatherLine", 5000)) << door->Caller().Dump();
    EXPECT_FALSE(door->Caller().Contains("Movies"));
    door->Send("X");
    ASSERT_TRUE(door->WaitForText("Read Articles", 5000)) << door->Caller().Dump();

    door->Send("S\r");
    ASSERT_TRUE(door->WaitForText("Select Packet", 5000)) << door->Caller().Dump();
    door->Send("2\r");
    ASSERT_TRUE(door->WaitFor([&] { return door->Caller().Text(11).find("12/20/2026") != std::string::npos; }, 5000))
        << door->Caller().Dump();
    door->Send("R\r");
    ASSERT_TRUE(door->WaitForText("Boxoffice", 5000)) << door->Caller().Dump();
    EXPECT_TRUE(door->Caller().Contains("Movies"));
    door->Send("X");
    ASSERT_TRUE(door->WaitForText("Read Articles", 5000)) << door->Caller().Dump();
    door->Send("X\r");
    EXPECT_EQ(door->WaitExit(10000), 0);
}

// At the sysop's own console there is nobody to send to.
TEST_F(DownloadFailures, LocalSessionOnlyBeeps) {
    ASSERT_TRUE(harness::WriteConfig(dir_.Path(), {dir_.File("today")},
                                     {.downloadEnabled = 1, .transferCommand = std::string(KSTDSZ_BIN)}));
    harness::Session door = harness::LocalDoor(dir_.Path());
    ASSERT_TRUE(harness::MainMenuShown(door, 10000));
    int bells = door.Console().Bells();
    door.SendConsole("D\r");
    // The console may be a frame behind on a busy machine; the bell comes
    // with the frame that catches up.
    EXPECT_TRUE(door.WaitFor([&] { return door.Console().Bells() > bells; }, 10000)) << door.Console().Dump();
    door.Pump(200);
    EXPECT_FALSE(door.Console().Contains("Select Transfer Protocol"));
    door.SendConsole("X\r");
    EXPECT_EQ(door.WaitExit(10000), 0);
}

}   // namespace
