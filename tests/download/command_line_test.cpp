/*
 * Checks the command line made for an external transfer program, both as one text and as a list of
 * arguments, without running any program. The first tests hand program, port and archive straight
 * to the builders. The session tests instead fill the global reader configuration, session, packet
 * store and door control, and let BuildSessionTransferCommand gather the same values from there.
 * Those globals outlive a single test, so the session fixture sets the ones it needs again before
 * each test.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "door/door_state.h"
#include "door/download.h"
#include "door/kit/child_process.h"
#include "door/kit/door_kit.h"
#include "door/kit/link.h"
#include "tests/support/fixtures.h"

namespace {

using Args = std::vector<std::string>;

struct LineCase {
    const char* name;
    TransferProtocol protocol;
    uint16_t portAddress;
    int16_t portIrq;
    int16_t serialPortNumber;
    const char* text;
    Args arguments;
};

// The port words depend on portAddress: zero gives "port" and serialPortNumber plus one, so 1
// becomes "port 2". Any other address gives "portx" with lower-case hex and a decimal IRQ, so
// 0x2F8 with 3 becomes "2f8,3". An IRQ of zero is still written, and the last case shows that
// serialPortNumber 7 is ignored once an address is set.
const LineCase kLineCases[] = {
    {"portx_2f8_3_zmodem",
     TransferProtocol::zmodem,
     0x2F8,
     3,
     0,
     "/opt/dsz/kstdsz portx 2f8,3 sz /bbs/kst/today/KESTREL.ZIP",
     {"/opt/dsz/kstdsz", "portx", "2f8,3", "sz", "/bbs/kst/today/KESTREL.ZIP"}},
    {"com2_ymodem",
     TransferProtocol::ymodem,
     0,
     0,
     1,
     "/opt/dsz/kstdsz port 2 sb -k /bbs/kst/today/KESTREL.ZIP",
     {"/opt/dsz/kstdsz", "port", "2", "sb", "-k", "/bbs/kst/today/KESTREL.ZIP"}},
    {"com1_xmodem",
     TransferProtocol::xmodem,
     0,
     0,
     0,
     "/opt/dsz/kstdsz port 1 sx /bbs/kst/today/KESTREL.ZIP",
     {"/opt/dsz/kstdsz", "port", "1", "sx", "/bbs/kst/today/KESTREL.ZIP"}},
    {"portx_without_irq_xmodem1k",
     TransferProtocol::xmodem1k,
     0x3E8,
     0,
     3,
     "/opt/dsz/kstdsz portx 3e8,0 sx -k /bbs/kst/today/KESTREL.ZIP",
     {"/opt/dsz/kstdsz", "portx", "3e8,0", "sx", "-k", "/bbs/kst/today/KESTREL.ZIP"}},
    {"port_address_wins_over_com_port",
     TransferProtocol::zmodem,
     0xFFFF,
     15,
     7,
     "/opt/dsz/kstdsz portx ffff,15 sz /bbs/kst/today/KESTREL.ZIP",
     {"/opt/dsz/kstdsz", "portx", "ffff,15", "sz", "/bbs/kst/today/KESTREL.ZIP"}},
};

class CommandLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(CommandLine, ArgumentsAndText) {
    const LineCase& c = GetParam();
    TransferCommand command;
    EXPECT_TRUE(BuildTransferCommand(c.protocol, "/opt/dsz/kstdsz", c.portAddress, c.portIrq, c.serialPortNumber,
                                     "/bbs/kst/today/KESTREL.ZIP", command));
    EXPECT_EQ(command.text, c.text);
    EXPECT_EQ(command.arguments, c.arguments);
}

// GoogleTest accepts only letters, digits and underscores in these names, and they must be unique,
// so a new row's name has to keep to that.
INSTANTIATE_TEST_SUITE_P(Protocols, CommandLine, ::testing::ValuesIn(kLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A blank or a shell character in a directory stays inside its argument.
TEST(CommandLineWords, DirectoryWithBlanksAndShellCharactersIsOneArgument) {
    TransferCommand command;
    ASSERT_TRUE(
        BuildTransferCommand(TransferProtocol::zmodem, "dsz", 0, 0, 0, "/bbs/my news; rm -rf ~/KESTREL.ZIP", command));
    EXPECT_EQ(command.arguments.back(), "/bbs/my news; rm -rf ~/KESTREL.ZIP");
    // Program, "port", "1", "sz" and the path make five; splitting the path at its blanks would
    // make nine.
    EXPECT_EQ(command.arguments.size(), 5u);
}

// The longest line the door could hold goes; one character more is refused
// rather than cut (a cut line would name another file).
TEST(CommandLineWords, LimitIs161Characters) {
    const std::string tail = " port 1 sz ";   // 11 characters
    std::string program(65, 'p');
    // 65 for the program and 11 for the tail leave 85 characters for the archive, which brings the
    // text to exactly 161.
    std::string archive(161 - 65 - tail.size(), 'a');
    TransferCommand command;
    EXPECT_TRUE(BuildTransferCommand(TransferProtocol::zmodem, program, 0, 0, 0, archive, command));
    EXPECT_EQ(command.text.size(), 161u);
    archive += 'a';
    EXPECT_FALSE(BuildTransferCommand(TransferProtocol::zmodem, program, 0, 0, 0, archive, command));
    // The refused call still leaves the whole line in text, all 162 characters, which shows that
    // nothing was cut.
    EXPECT_EQ(command.text.size(), 162u);
}

// Where a program takes the caller's handle instead of a port (Windows).
TEST(CommandLineWords, HandleWhereThePortGoes) {
    TransferCommand command;
    ASSERT_TRUE(BuildHandleTransferCommand(TransferProtocol::ymodem, "sexyz", 604, "/bbs/kst/KESTREL.ZIP", command));
    // The handle is a single word in place of the two words "port" and a number, and it is written
    // in decimal.
    EXPECT_EQ(command.text, "sexyz 604 sb -k /bbs/kst/KESTREL.ZIP");
    EXPECT_EQ(command.arguments, (Args{"sexyz", "604", "sb", "-k", "/bbs/kst/KESTREL.ZIP"}));
}

// On Unix a program reaches the caller on its standard input and output,
// whatever descriptor the link has: the line keeps its port.
class LinkWithDescriptor : public kit::MemoryLink {
public:
    // A real descriptor number here makes sure that the -1 expected below does not come from a
    // link that has none.
    int ChildFd() const override { return 5; }
};

TEST(CommandLineWords, UnixGivesNoHandleOnTheLine) {
    const LinkWithDescriptor link;
    EXPECT_EQ(kit::ChildCommandLineHandle(&link), -1);
}

// The session's line: transferCommand, the port of the door's command line,
// the archive in the directory of currentPacket.
class SessionCommandLine : public ::testing::Test {
protected:
    // The configuration is zeroed before anything is copied in, because the directory copies below
    // rely on those zeros to end their strings.
    void SetUp() override {
        std::memset(&readerConfig, 0, sizeof readerConfig);
        std::strcpy(readerConfig.transferCommand, "/usr/local/bin/kstdsz");
        session = SessionState{};
        packets = PacketStore{};
        packets.packetCount = 3;
        doorControl.serialPortNumber = 0;
        for (int slot = 0; slot < 3; ++slot) {
            std::string directory = dir.File("slot" + std::to_string(slot));
            ASSERT_TRUE(harness::MakeDirectories(directory));
            std::string value = harness::DirSlot(directory);
            // std::string::copy writes no terminating zero; the byte after the value is zero only
            // because of the memset above.
            value.copy(readerConfig.packetDirs[slot], value.size());
        }
    }
    // Gives the directory in the form stored in packetDirs, separator included, so a test can
    // append the file name directly.
    std::string Slot(int slot) { return harness::DirSlot(dir.File("slot" + std::to_string(slot))); }

    harness::TempDir dir;
};

TEST_F(SessionCommandLine, OlderPacketsDirectory) {
    ASSERT_TRUE(harness::WriteFile(Slot(2) + "KESTREL.ZIP", "zip"));
    packets.currentPacket = 2;
    session.portAddress = 0x2F8;
    session.portIrq = 3;
    TransferCommand command;
    ASSERT_TRUE(BuildSessionTransferCommand(TransferProtocol::zmodem, command));
    EXPECT_EQ(command.text, "/usr/local/bin/kstdsz portx 2f8,3 sz " + Slot(2) + "KESTREL.ZIP");
    EXPECT_EQ(command.arguments, (Args{"/usr/local/bin/kstdsz", "portx", "2f8,3", "sz", Slot(2) + "KESTREL.ZIP"}));
}

// No archive is written here, and the line still names KESTREL.ZIP in upper case. With no port
// address set, port number 1 becomes "port 2".
TEST_F(SessionCommandLine, ComPortFromTheDropFile) {
    doorControl.serialPortNumber = 1;
    TransferCommand command;
    ASSERT_TRUE(BuildSessionTransferCommand(TransferProtocol::ymodem, command));
    EXPECT_EQ(command.text, "/usr/local/bin/kstdsz port 2 sb -k " + Slot(0) + "KESTREL.ZIP");
    // doorControl is global, so the port number is put back for whatever test runs next.
    doorControl.serialPortNumber = 0;
}

// Archives unpacked on POSIX often come out in lower case.
TEST_F(SessionCommandLine, LowerCaseArchiveIsFound) {
    ASSERT_TRUE(harness::WriteFile(Slot(1) + "kestrel.zip", "zip"));
    packets.currentPacket = 1;
    TransferCommand command;
    ASSERT_TRUE(BuildSessionTransferCommand(TransferProtocol::xmodem, command));
    // The argument must carry the name as it is on disk, since the upper-case name would not open
    // on a file system that tells case apart.
    EXPECT_EQ(command.arguments.back(), Slot(1) + "kestrel.zip");
}

}   // namespace
