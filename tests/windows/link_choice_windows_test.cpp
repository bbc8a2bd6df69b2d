// Which link a Windows host's drop file gives: the socket for DOOR32.SYS
// type 2 (the telnet layer unless the host or the sysop says otherwise), a
// local session for type 0 without a socket, and a clear refusal for the
// serial lines and standard I/O that only Unix hosts give their doors.
#include <gtest/gtest.h>

#include <winsock2.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "door/kit/drop_file.h"
#include "door/kit/link_choice.h"
#include "door/kit/socket_link_windows.h"
#include "tests/windows/socket_pair_windows.h"

namespace kit {
namespace {

// Stands where the door socket's handle number goes: the drop files below are built before any
// socket pair exists, so the test body puts in the number of its own pair.
constexpr const char* kSocketHandle = "<socket>";

// The pointers are borrowed: dropFile points into the string constants further down, which must
// outlive the tests. Where opens is false, kind is not compared, and those rows just carry
// LinkKind::memory.
struct ChoiceCase {
    const char* name;
    const char* dropFile;   // DOOR32.SYS unless it starts with COM (DOOR.SYS)
    const char* linkSetting;
    const char* linkWord;
    bool opens;            // a link comes back
    LinkKind kind;         // when it does
    const char* errorHas;  // when it does not: "" for a local session
};

class LinkChoiceWindowsTest : public ::testing::TestWithParam<ChoiceCase> {
protected:
    // The environment variable and the link word both outlast a test, so they are cleared here,
    // also after a failed assertion. Otherwise one row's "raw" could decide the next test's link.
    // An empty value makes _putenv_s remove the variable.
    void TearDown() override {
        _putenv_s("KSTREAD_LINK", "");
        SetLinkWord("");
    }
};

std::string Door32(const std::string& type, const std::string& handle, const std::string& bbs) {
    return type + "\r\n" + handle + "\r\n38400\r\n" + bbs + "\r\n7\r\nJohn Smith\r\nJS\r\n100\r\n45\r\n1\r\n3\r\n";
}

TEST_P(LinkChoiceWindowsTest, Chooses) {
    const ChoiceCase& c = GetParam();
    testing::SocketPair pair;
    ASSERT_TRUE(pair.Valid());
    std::string text = c.dropFile;
    const std::string handle = std::to_string(static_cast<unsigned long long>(pair.door));
    // The loop ends because the decimal digits put in never contain the placeholder. A text
    // without it, such as the one with handle 4242, goes through unchanged.
    for (std::size_t at; (at = text.find(kSocketHandle)) != std::string::npos;) {
        text.replace(at, std::string(kSocketHandle).size(), handle);
    }
    DropFileInfo info;
    std::string error;
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // text begins with COM: "COM1:" goes to ParseDoorSys, "2" to ParseDoor32.
    const bool doorSys = text.rfind("COM", 0) == 0;
    ASSERT_TRUE(doorSys ? ParseDoorSys(text, info, error) : ParseDoor32(text, info, error)) << error;
    // Both overrides are set for each row, even to "", and before ChooseLink runs. SettingRawWins
    // has them disagree, "raw" here and "telnet" as the word, and expects the raw socket.
    _putenv_s("KSTREAD_LINK", c.linkSetting);
    SetLinkWord(c.linkWord);

    std::unique_ptr<Link> link = ChooseLink(info, error);
    if (c.opens) {
        ASSERT_NE(link, nullptr) << error;
        EXPECT_EQ(link->Kind(), c.kind);
        EXPECT_EQ(link->ChildFd(), static_cast<int>(pair.door));
        // The link is the handed socket: what the caller sends arrives.
        ASSERT_TRUE(pair.CallerSends("k"));
        uint8_t byte = 0;
        long n = 0;
        // A read of 0 means nothing has arrived yet, so it is tried up to 100 times, 10 ms apart,
        // about a second in all. A negative result ends the loop at once and fails the check on n.
        for (int i = 0; i < 100 && n == 0; ++i) {
            n = link->Read(&byte, 1);
            if (n == 0) Sleep(10);
        }
        EXPECT_EQ(n, 1);
        EXPECT_EQ(byte, 'k');
    } else {
        EXPECT_EQ(link, nullptr);
        // No link has two meanings, and only the error text tells them apart: empty for a local
        // session, filled for a refusal. The empty case needs its own comparison, because a search
        // for "" succeeds in any text.
        if (*c.errorHas == '\0') {
            EXPECT_EQ(error, "") << "a local session";
        } else {
            EXPECT_NE(error.find(c.errorHas), std::string::npos) << error;
        }
    }
}

std::string Door32Text(const char* type, const char* handle, const char* bbs = "Mystic 1.12") {
    return Door32(type, handle, bbs);
}

// These are named constants and not temporaries because the table below keeps their c_str()
// pointers until the tests run.
const std::string kType2 = Door32Text("2", kSocketHandle);
const std::string kType2Synchronet = Door32Text("2", kSocketHandle, "Synchronet 3.20");
// Has no placeholder, so 4242 reaches ChooseLink as it stands, and the refusal is expected to name
// that number.
const std::string kType2Bogus = Door32Text("2", "4242");
const std::string kType1 = Door32Text("1", "1");
const std::string kType0Local = Door32Text("0", "0");
const std::string kType0Socket = Door32Text("0", kSocketHandle, "WWIV 5.7");
// Differs from kDoorSysLocal in its first two lines only: COM1 at 38400 is to be refused as a
// serial line, COM0 at 0 is to be a local session.
const std::string kDoorSysCom1 =
    "COM1:\r\n38400\r\n8\r\n1\r\n38400\r\nY\r\nY\r\nY\r\nY\r\nJohn Smith\r\nTown\r\n\r\n\r\n\r\n100\r\n1\r\n"
    "01/01/27\r\n2700\r\n45\r\nGR\r\n24\r\n";
const std::string kDoorSysLocal =
    "COM0:\r\n0\r\n8\r\n1\r\n38400\r\nY\r\nY\r\nY\r\nY\r\nJohn Smith\r\nTown\r\n\r\n\r\n\r\n100\r\n1\r\n"
    "01/01/27\r\n2700\r\n45\r\nGR\r\n24\r\n";

// Each row's name becomes part of the test's name, so it must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    DropFiles, LinkChoiceWindowsTest,
    ::testing::Values(
        ChoiceCase{"Type2IsTelnet", kType2.c_str(), "", "", true, LinkKind::telnet, ""},
        ChoiceCase{"Type2OfSynchronetIsRaw", kType2Synchronet.c_str(), "", "", true, LinkKind::rawSocket, ""},
        ChoiceCase{"LinkWordRaw", kType2.c_str(), "", "raw", true, LinkKind::rawSocket, ""},
        ChoiceCase{"LinkWordTelnet", kType2Synchronet.c_str(), "", "telnet", true, LinkKind::telnet, ""},
        ChoiceCase{"SettingRawWins", kType2.c_str(), "raw", "telnet", true, LinkKind::rawSocket, ""},
        ChoiceCase{"SettingTelnetOnType0", kType0Socket.c_str(), "telnet", "", true, LinkKind::telnet, ""},
        ChoiceCase{"Type0WithWwivSocket", kType0Socket.c_str(), "", "", true, LinkKind::telnet, ""},
        ChoiceCase{"Type0IsLocal", kType0Local.c_str(), "", "", false, LinkKind::memory, ""},
        ChoiceCase{"DoorSysLocal", kDoorSysLocal.c_str(), "", "", false, LinkKind::memory, ""},
        ChoiceCase{"Type2WithoutSocket", kType2Bogus.c_str(), "", "", false, LinkKind::memory, "4242"},
        ChoiceCase{"SettingRawWithoutSocket", kType2Bogus.c_str(), "raw", "", false, LinkKind::memory,
                   "KSTREAD_LINK=raw"},
        ChoiceCase{"Type1IsRefused", kType1.c_str(), "", "", false, LinkKind::memory,
                   "serial lines are not supported on Windows"},
        ChoiceCase{"DoorSysComPortIsRefused", kDoorSysCom1.c_str(), "", "", false, LinkKind::memory,
                   "serial lines are not supported on Windows"},
        ChoiceCase{"SettingSerialIsRefused", kType2.c_str(), "serial", "", false, LinkKind::memory,
                   "serial lines are not supported on Windows"},
        ChoiceCase{"SettingStdioIsRefused", kType2.c_str(), "stdio", "", false, LinkKind::memory,
                   "standard I/O links are Unix's"},
        ChoiceCase{"MisspeltSetting", kType2.c_str(), "telent", "", false, LinkKind::memory,
                   "is not one of telnet, raw"}),
    [](const ::testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });

// Expects the variable to be looked up at each call: the answer must change within one process
// once it is cleared. Clearing it also keeps "off" from reaching later tests.
TEST(ConsoleChoiceWindowsTest, SwitchedOffMeansNoConsole) {
    _putenv_s("KSTREAD_CONSOLE", "off");
    EXPECT_TRUE(ConsoleSwitchedOff());
    EXPECT_FALSE(ConsoleMayOpen(nullptr));
    _putenv_s("KSTREAD_CONSOLE", "");
    EXPECT_FALSE(ConsoleSwitchedOff());
}

}   // namespace
}   // namespace kit
