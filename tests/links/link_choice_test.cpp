// Which link the drop file, the environment and the handed-over
// descriptors give.
#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>
#include <string>

#include "door/kit/link_choice.h"
#include "tests/links/descriptors.h"

namespace kit {
namespace {

using linktest::EnvSetting;
using linktest::SwappedFd;

DropFileInfo Door32(int type, long handle, uint32_t bps = 38400) {
    DropFileInfo info;
    info.format = DropFileFormat::door32;
    info.commType = type;
    info.handle = handle;
    info.bps = bps;
    return info;
}

DropFileInfo DoorSys(int comPort, uint32_t bps = 19200) {
    DropFileInfo info;
    info.format = DropFileFormat::doorSys;
    info.commType = bps == 0 ? 0 : 1;
    info.comPort = bps == 0 ? -1 : comPort;
    info.bps = bps;
    return info;
}

// Each test starts with no settings and stdin on an idle pipe (neither a
// socket nor a terminal), whatever the test runner was given.
class LinkChoice : public testing::Test {
protected:
    EnvSetting link{"KSTREAD_LINK", std::nullopt};
    EnvSetting device{"KSTREAD_SERIAL_DEVICE", std::nullopt};
    linktest::FdPair stdinPipe = linktest::Pipe();
    std::optional<SwappedFd> stdinSwap{std::in_place, STDIN_FILENO, stdinPipe.a.Get()};
    linktest::FdPair socket = linktest::SocketPair();
    linktest::FdPair pipe = linktest::Pipe();
    std::string error = "stale";

    std::unique_ptr<Link> Choose(const DropFileInfo& info) { return ChooseLink(info, error); }
};

DropFileInfo Dorinfo(int comPort, uint32_t bps = 2400) {
    DropFileInfo info = DoorSys(comPort, bps);
    info.format = DropFileFormat::dorinfo;
    return info;
}

// What Unix hosts write for the doors they run on a pty or pipes: every one
// of them is the caller on standard input and output, never "local" and
// never a serial port, even with a terminal on standard input.
TEST_F(LinkChoice, EveryHostHintForStandardIoIsTheCaller) {
    linktest::Pty pty = linktest::OpenPty();
    ASSERT_TRUE(pty.slave.Valid());
    struct Hint {
        const char* host;
        DropFileInfo info;
    };
    const Hint hints[] = {
        {"DOOR32.SYS 0 / -1 (Synchronet standard)", Door32(0, -1, 0)},
        {"DOOR32.SYS 0 / 0 (ENiGMA)", Door32(0, 0, 0)},
        {"DOOR32.SYS 1 / 0 (ENiGMA serial)", Door32(1, 0)},
        {"DOOR32.SYS 2 / -1 (ENiGMA old default)", Door32(2, -1)},
        {"DOOR32.SYS 2, baud 0", Door32(2, -1, 0)},
        {"DOOR.SYS COM0:", DoorSys(0, 0)},
        {"DOOR.SYS COM1:", DoorSys(0)},
        {"DORINFO 0", Dorinfo(0, 0)},
        {"DORINFO COM1", Dorinfo(0)},
    };
    for (bool terminalOnStdin : {false, true}) {
        std::optional<SwappedFd> onStdin;
        if (terminalOnStdin) {
            onStdin.emplace(STDIN_FILENO, pty.slave.Get());
        }
        for (const Hint& hint : hints) {
            std::unique_ptr<Link> chosen = Choose(hint.info);
            ASSERT_NE(chosen, nullptr) << hint.host << ": " << error;
            EXPECT_EQ(chosen->Kind(), LinkKind::stdio) << hint.host;
        }
    }
}

// KSTREAD_LINK wins over the drop file, a local one and a socket one too.
TEST_F(LinkChoice, KstreadLinkWinsOverTheDropFile) {
    EnvSetting set("KSTREAD_LINK", "stdio");
    for (const DropFileInfo& info : {Door32(0, -1, 0), Door32(2, socket.a.Get()), DoorSys(0, 0)}) {
        std::unique_ptr<Link> chosen = Choose(info);
        ASSERT_NE(chosen, nullptr) << error;
        EXPECT_EQ(chosen->Kind(), LinkKind::stdio);
    }
    EnvSetting raw("KSTREAD_LINK", "raw");
    std::unique_ptr<Link> chosen = Choose(Door32(0, socket.a.Get(), 0));
    ASSERT_NE(chosen, nullptr) << error;
    EXPECT_EQ(chosen->Kind(), LinkKind::rawSocket);
}

// Synchronet hands its socket doors a relay with the telnet layer already
// removed; its DOOR32.SYS says so on the BBS-name line. The command line's
// link word (Synchronet's %P) wins over that, KSTREAD_LINK over both; a
// word without a handed socket changes nothing, even with one on standard input.
TEST_F(LinkChoice, SynchronetNameAndLinkWord) {
    struct Case {
        const char* name;
        const char* bbsName;
        const char* word;      // the command line's, or nullptr
        const char* setting;   // KSTREAD_LINK, or nullptr
        bool socketHanded;
        LinkKind kind;
    };
    const Case cases[] = {
        {"synchronet_is_raw", "Synchronet 3.22a", nullptr, nullptr, true, LinkKind::rawSocket},
        {"synchronet_in_lower_case", "synchronet BBS 3.21", nullptr, nullptr, true, LinkKind::rawSocket},
        {"other_bbs_is_telnet", "Mystic BBS 1.12", nullptr, nullptr, true, LinkKind::telnet},
        {"word_raw", "Test BBS", "raw", nullptr, true, LinkKind::rawSocket},
        {"word_ssh", "Test BBS", "SSH", nullptr, true, LinkKind::rawSocket},
        {"word_rlogin", "Test BBS", "rlogin", nullptr, true, LinkKind::rawSocket},
        {"word_telnet_wins_over_the_name", "Synchronet 3.22a", "telnet", nullptr, true, LinkKind::telnet},
        {"setting_wins_over_the_word", "Test BBS", "raw", "telnet", true, LinkKind::telnet},
        {"word_without_a_socket", "Test BBS", "telnet", nullptr, false, LinkKind::stdio},
    };
    for (const Case& c : cases) {
        EnvSetting setting("KSTREAD_LINK", c.setting == nullptr ? std::nullopt : std::optional<std::string>(c.setting));
        SetLinkWord(c.word == nullptr ? "" : c.word);
        DropFileInfo info = Door32(2, c.socketHanded ? socket.a.Get() : -1);
        info.bbsName = c.bbsName;
        std::unique_ptr<Link> chosen = Choose(info);
        ASSERT_NE(chosen, nullptr) << c.name << ": " << error;
        EXPECT_EQ(chosen->Kind(), c.kind) << c.name;
    }
    // A standard I/O door's socket on standard input stays standard I/O.
    {
        SwappedFd onStdin(STDIN_FILENO, socket.a.Get());
        SetLinkWord("telnet");
        std::unique_ptr<Link> chosen = Choose(Door32(2, -1));
        ASSERT_NE(chosen, nullptr) << error;
        EXPECT_EQ(chosen->Kind(), LinkKind::stdio);
    }
    SetLinkWord("");
    EXPECT_TRUE(IsLinkWord("Telnet"));
    EXPECT_FALSE(IsLinkWord("2F8,3"));
    EXPECT_FALSE(IsLinkWord("stdio"));
}

TEST_F(LinkChoice, Door32SocketHandleIsTelnet) {
    std::unique_ptr<Link> chosen = Choose(Door32(2, socket.a.Get()));
    ASSERT_NE(chosen, nullptr) << error;
    EXPECT_EQ(chosen->Kind(), LinkKind::telnet);
    EXPECT_EQ(chosen->PollFd(), socket.a.Get());
}

TEST_F(LinkChoice, HandleThatIsNoSocketHereMeansStandardIo) {
    for (long handle : {-1L, static_cast<long>(pipe.a.Get())}) {
        std::unique_ptr<Link> chosen = Choose(Door32(2, handle));
        ASSERT_NE(chosen, nullptr) << error;
        EXPECT_EQ(chosen->Kind(), LinkKind::stdio) << "handle " << handle;
    }
    // A socket handle under another comm type is not taken either.
    std::unique_ptr<Link> chosen = Choose(Door32(1, socket.a.Get()));
    ASSERT_NE(chosen, nullptr) << error;
    EXPECT_EQ(chosen->Kind(), LinkKind::stdio);
}

// A socket door whose socket was not handed over would read /dev/null: the
// door says why instead of ending as on a dropped line.
TEST_F(LinkChoice, SocketHandleNotOpenHereSaysTheBbsMustHandItOver) {
    int closed = dup(pipe.a.Get());
    close(closed);
    EXPECT_EQ(Choose(Door32(2, closed)), nullptr);
    EXPECT_NE(error.find("the BBS must hand the socket over"), std::string::npos) << error;
}

TEST_F(LinkChoice, SerialOnlyWhenAskedFor) {
    linktest::Pty console = linktest::OpenPty();
    linktest::Pty line = linktest::OpenPty();
    ASSERT_TRUE(console.slave.Valid() && line.slave.Valid());
    SwappedFd onStdin(STDIN_FILENO, console.slave.Get());
    EnvSetting set("KSTREAD_SERIAL_DEVICE", line.slavePath);
    std::unique_ptr<Link> chosen = Choose(DoorSys(1));
    ASSERT_NE(chosen, nullptr) << error;
    EXPECT_EQ(chosen->Kind(), LinkKind::stdio);

    EnvSetting asked("KSTREAD_LINK", "serial");
    chosen = Choose(DoorSys(1));
    ASSERT_NE(chosen, nullptr) << error;
    EXPECT_EQ(chosen->Kind(), LinkKind::serial);
    ASSERT_TRUE(chosen->Write(reinterpret_cast<const uint8_t*>("L"), 1));
    char c = 0;
    EXPECT_EQ(read(line.master.Get(), &c, 1), 1);
    EXPECT_EQ(c, 'L');
}

TEST_F(LinkChoice, SerialAskedForWithoutADeviceSaysWhatToSet) {
    EnvSetting asked("KSTREAD_LINK", "serial");
    EXPECT_EQ(Choose(Door32(1, -1)), nullptr);
    EXPECT_NE(error.find("KSTREAD_SERIAL_DEVICE"), std::string::npos) << error;
}

// The door's own standard input is where a stdio caller is, never a line.
TEST_F(LinkChoice, Door32SerialHandleOnStandardIoIsStandardIo) {
    linktest::Pty line = linktest::OpenPty();
    SwappedFd onStdin(STDIN_FILENO, line.slave.Get());
    std::unique_ptr<Link> chosen = Choose(Door32(1, STDIN_FILENO));
    ASSERT_NE(chosen, nullptr) << error;
    EXPECT_EQ(chosen->Kind(), LinkKind::stdio);
}

TEST_F(LinkChoice, Door32HandleThatIsATerminalIsTheSerialLine) {
    linktest::Pty line = linktest::OpenPty();
    std::unique_ptr<Link> chosen = Choose(Door32(1, line.slave.Get()));
    ASSERT_NE(chosen, nullptr) << error;
    EXPECT_EQ(chosen->Kind(), LinkKind::serial);
    EXPECT_EQ(chosen->PollFd(), line.slave.Get());
}

struct OverrideCase {
    const char* setting;
    bool socketHandle;
    std::optional<LinkKind> kind;   // nullopt: an error
    const char* error;
};

TEST_F(LinkChoice, KstreadLinkOverrides) {
    const OverrideCase cases[] = {
        {"", true, LinkKind::telnet, ""},
        {"telnet", true, LinkKind::telnet, ""},
        {"raw", true, LinkKind::rawSocket, ""},
        {"stdio", true, LinkKind::stdio, ""},
        {"stdio", false, LinkKind::stdio, ""},
        {"telnet", false, std::nullopt,
         "KSTREAD_LINK=telnet, but no socket was handed over (neither the DOOR32.SYS handle "
         "nor standard input is a connected socket)"},
        {"raw", false, std::nullopt,
         "KSTREAD_LINK=raw, but no socket was handed over (neither the DOOR32.SYS handle nor "
         "standard input is a connected socket)"},
        {"serial:/dev/null", true, std::nullopt, "The serial line /dev/null is not a terminal device"},
        {"Telnet", true, std::nullopt,
         "KSTREAD_LINK=\"Telnet\" is not one of telnet, raw, stdio, serial or serial:DEVICE"},
        {"serial:", true, std::nullopt,
         "KSTREAD_LINK=\"serial:\" is not one of telnet, raw, stdio, serial or serial:DEVICE"},
    };
    for (const OverrideCase& c : cases) {
        EnvSetting set("KSTREAD_LINK", c.setting);
        std::unique_ptr<Link> chosen = Choose(Door32(2, c.socketHandle ? socket.a.Get() : -1));
        if (c.kind) {
            ASSERT_NE(chosen, nullptr) << c.setting << ": " << error;
            EXPECT_EQ(chosen->Kind(), *c.kind) << c.setting;
            EXPECT_EQ(error, "") << c.setting;
        } else {
            EXPECT_EQ(chosen, nullptr) << c.setting;
            EXPECT_EQ(error, c.error);
        }
    }
}

TEST_F(LinkChoice, RawOverrideGivesTheSocketToAChild) {
    EnvSetting set("KSTREAD_LINK", "raw");
    std::unique_ptr<Link> chosen = Choose(DoorSys(0));
    EXPECT_EQ(chosen, nullptr) << "no socket anywhere";
    SwappedFd onStdin(STDIN_FILENO, socket.a.Get());
    chosen = Choose(DoorSys(0));
    ASSERT_NE(chosen, nullptr) << error;
    EXPECT_EQ(chosen->Kind(), LinkKind::rawSocket);
    EXPECT_EQ(chosen->ChildFd(), STDIN_FILENO);
}

TEST_F(LinkChoice, SerialOverrideNamesTheDevice) {
    linktest::Pty line = linktest::OpenPty();
    EnvSetting set("KSTREAD_LINK", "serial:" + line.slavePath);
    std::unique_ptr<Link> chosen = Choose(Door32(2, socket.a.Get()));
    ASSERT_NE(chosen, nullptr) << error;
    EXPECT_EQ(chosen->Kind(), LinkKind::serial);
}

TEST_F(LinkChoice, UnknownSettingIsAnErrorEvenForALocalCaller) {
    EnvSetting set("KSTREAD_LINK", "modem");
    EXPECT_EQ(Choose(DoorSys(0, 0)), nullptr);
    EXPECT_EQ(error, "KSTREAD_LINK=\"modem\" is not one of telnet, raw, stdio, serial or serial:DEVICE");
}

}   // namespace
}   // namespace kit
