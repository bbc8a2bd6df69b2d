// The caller's socket on Windows, both ways the link reaches it: Winsock's
// send and recv on a socket this process knows, and overlapped ReadFile and
// WriteFile on the same kind of handle (what the link falls back to where
// Winsock does not know an inherited socket, as under wine). A child run of
// this program takes an inherited socket up the way a door does.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "door/kit/drop_file.h"
#include "door/kit/fd_io.h"
#include "door/kit/link_choice.h"
#include "door/kit/poll_set.h"
#include "door/kit/socket_link_windows.h"
#include "tests/windows/socket_pair_windows.h"

namespace kit {
namespace {

using testing::SocketPair;

// Reads from link until want bytes came or the link is gone, waiting on
// its PollFd between reads (never for ever: the wait gives up after a
// generous ten seconds so a broken link fails the test instead of hanging).
std::string ReadUntil(SocketLink& link, std::size_t want, bool* gone = nullptr) {
    std::string got;
    uint8_t buffer[256];
    for (int rounds = 0; got.size() < want && rounds < 1000; ++rounds) {
        const long n = link.Read(buffer, sizeof buffer);
        if (n < 0) {
            if (gone != nullptr) *gone = true;
            break;
        }
        if (n > 0) {
            got.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
            continue;
        }
        PollSet set;
        set.Add(link.PollFd());
        if (set.Wait(10'000) <= 0) break;
    }
    return got;
}

bool Send(SocketLink& link, const std::string& bytes) {
    return link.Write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

class SocketLinkIoTest : public ::testing::TestWithParam<SocketIo> {
protected:
    void SetUp() override { ASSERT_TRUE(pair.Valid()); }
    SocketPair pair;
};

TEST_P(SocketLinkIoTest, RawBytesBothWays) {
    SocketLink link(pair.door, false, GetParam());
    EXPECT_EQ(link.Io(), GetParam());
    EXPECT_EQ(link.Kind(), LinkKind::rawSocket);
    EXPECT_GE(link.PollFd(), 0);
    EXPECT_EQ(link.ChildFd(), static_cast<int>(pair.door));

    const std::string in("abc\xff\x00\r\nxyz", 10);
    ASSERT_TRUE(pair.CallerSends(in));
    EXPECT_EQ(ReadUntil(link, in.size()), in);

    std::string out;
    for (int i = 0; i < 20'000; ++i) out += static_cast<char>(i * 7);
    ASSERT_TRUE(Send(link, out));
    EXPECT_EQ(pair.CallerReceives(out.size()), out);
    EXPECT_TRUE(link.CarrierPresent());
}

TEST_P(SocketLinkIoTest, TelnetLayerStripsAndEscapes) {
    SocketLink link(pair.door, true, GetParam());
    EXPECT_EQ(link.Kind(), LinkKind::telnet);
    // The child speaks to the socket itself on Windows, telnet or not.
    EXPECT_EQ(link.ChildFd(), static_cast<int>(pair.door));
    // IAC DO ECHO, a doubled IAC, CR NUL, NAWS 100 x 30, then a key.
    const std::string in("a\xff\xfd\x01" "b\xff\xff" "c\r\x00" "d\xff\xfa\x1f\x00\x64\x00\x1e\xff\xf0" "e", 21);
    ASSERT_TRUE(pair.CallerSends(in));
    EXPECT_EQ(ReadUntil(link, 7), std::string("ab\xff" "c\rde"));
    EXPECT_EQ(link.ReportedColumns(), 100);

    ASSERT_TRUE(Send(link, std::string("x\xffy")));
    EXPECT_EQ(pair.CallerReceives(4), std::string("x\xff\xffy"));
}

TEST_P(SocketLinkIoTest, HangUpIsCarrierGone) {
    SocketLink link(pair.door, true, GetParam());
    ASSERT_TRUE(pair.CallerSends("bye"));
    pair.CloseCaller();
    bool gone = false;
    // What came before the hang-up is read first, then the end.
    EXPECT_EQ(ReadUntil(link, 100, &gone), "bye");
    EXPECT_TRUE(gone);
    EXPECT_FALSE(link.CarrierPresent());
    uint8_t byte;
    EXPECT_EQ(link.Read(&byte, 1), -1);
    EXPECT_FALSE(Send(link, "more"));
}

TEST_P(SocketLinkIoTest, WaitWakesOnlyForInput) {
    SocketLink link(pair.door, false, GetParam());
    PollSet quiet;
    const int slot = quiet.Add(link.PollFd());
    EXPECT_EQ(quiet.Wait(50), 0);
    EXPECT_EQ(quiet.Events(slot), 0);

    ASSERT_TRUE(pair.CallerSends("k"));
    PollSet woken;
    const int again = woken.Add(link.PollFd());
    EXPECT_EQ(woken.Wait(10'000), 1);
    EXPECT_TRUE(woken.Events(again) & POLLIN);
    EXPECT_EQ(ReadUntil(link, 1), "k");
}

// A caller who reads nothing: the write waits, asks the session's check,
// and gives up as on a lost carrier when it says the session is over.
TEST_P(SocketLinkIoTest, WriteToACallerWhoStopsReadingGivesUp) {
    SocketLink link(pair.door, false, GetParam());
    static int asked;
    asked = 0;
    SetLinkHangUpCheck([] { return ++asked > 2; });
    const std::string flood(64 << 20, 'x');
    EXPECT_FALSE(Send(link, flood));
    SetLinkHangUpCheck(nullptr);
    EXPECT_GT(asked, 2);
    EXPECT_FALSE(link.CarrierPresent());
}

// Restore hands the socket back (as before a child gets it): no read of
// the link's is left outstanding to take the child's bytes, and the link
// takes the socket up again at its next read.
TEST_P(SocketLinkIoTest, RestoreLeavesTheSocketToOthers) {
    SocketLink link(pair.door, false, GetParam());
    link.Restore();
    ASSERT_TRUE(pair.CallerSends("child"));
    char buffer[16];
    u_long blocking = 0;
    ioctlsocket(pair.door, FIONBIO, &blocking);
    const int r = recv(pair.door, buffer, sizeof buffer, 0);
    EXPECT_EQ(std::string(buffer, r > 0 ? static_cast<std::size_t>(r) : 0), "child");

    ASSERT_TRUE(pair.CallerSends("door"));
    EXPECT_EQ(ReadUntil(link, 4), "door");
}

INSTANTIATE_TEST_SUITE_P(BothWays, SocketLinkIoTest, ::testing::Values(SocketIo::winsock, SocketIo::fileIo),
                         [](const ::testing::TestParamInfo<SocketIo>& info) {
                             return info.param == SocketIo::winsock ? std::string("Winsock") : std::string("FileIo");
                         });

TEST(SocketLinkTest, KnowsItsOwnSocketsAndNothingElse) {
    SocketPair pair;
    ASSERT_TRUE(pair.Valid());
    EXPECT_TRUE(WinsockKnows(pair.door));
    EXPECT_TRUE(IsCallerSocket(pair.door));
    SocketLink link(pair.door, true);
    EXPECT_EQ(link.Io(), SocketIo::winsock);

    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    EXPECT_FALSE(IsCallerSocket(listener));
    closesocket(listener);

    const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_FALSE(IsCallerSocket(reinterpret_cast<uintptr_t>(event)));
    CloseHandle(event);
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
    EXPECT_FALSE(IsCallerSocket(reinterpret_cast<uintptr_t>(readEnd)));
    CloseHandle(readEnd);
    CloseHandle(writeEnd);
    EXPECT_FALSE(IsCallerSocket(0));
    EXPECT_FALSE(IsCallerSocket(0x7ffc));
}

// The inherited socket as a host hands it over: this program again, as a
// child with the door's end of a pair inherited and its handle's value in
// the environment. Under wine the child's Winsock does not know it, and
// the link reads and writes it with ReadFile and WriteFile.
constexpr const char* kInheritedSetting = "KESTREL_TEST_INHERITED_SOCKET";

TEST(InheritedSocketChild, TakesTheSocketUp) {
    const char* value = std::getenv(kInheritedSetting);
    if (value == nullptr) {
        GTEST_SKIP() << "run by InheritedSocketTest only";
    }
    // "TYPE HANDLE": the DOOR32.SYS the host wrote.
    const std::string setting(value);
    const std::string text = setting.substr(0, 1) + "\r\n" + setting.substr(2) +
                             "\r\n38400\r\nWWIV 5.7\r\n7\r\nJohn Smith\r\nJS\r\n100\r\n45\r\n1\r\n3\r\n";
    DropFileInfo info;
    std::string error;
    ASSERT_TRUE(ParseDoor32(text, info, error)) << error;
    ASSERT_TRUE(IsCallerSocket(static_cast<uintptr_t>(info.handle)));
    std::unique_ptr<Link> chosen = ChooseLink(info, error);
    ASSERT_NE(chosen, nullptr) << error;
    ASSERT_EQ(chosen->Kind(), LinkKind::telnet);
    auto& link = static_cast<SocketLink&>(*chosen);
    std::printf("io=%s\n", link.Io() == SocketIo::winsock ? "winsock" : "file");
    EXPECT_EQ(ReadUntil(link, 5), "hello");
    ASSERT_TRUE(Send(link, std::string("w\xffrld")));
    link.Restore();
}

class InheritedSocketTest : public ::testing::TestWithParam<const char*> {};

TEST_P(InheritedSocketTest, ChildTakesTheHandedSocketUp) {
    SocketPair pair;
    ASSERT_TRUE(pair.Valid());
    ASSERT_TRUE(SetHandleInformation(reinterpret_cast<HANDLE>(pair.door), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT));
    wchar_t self[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    std::wstring command = std::wstring(L"\"") + self + L"\" --gtest_brief=1 --gtest_filter=InheritedSocketChild.*";
    const std::string setting = std::string(GetParam()) + " " + std::to_string(static_cast<uint64_t>(pair.door));
    SetEnvironmentVariableA(kInheritedSetting, setting.c_str());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const BOOL started =
        CreateProcessW(self, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    SetEnvironmentVariableA(kInheritedSetting, nullptr);
    ASSERT_TRUE(started);
    ASSERT_TRUE(pair.CallerSends("hello"));
    EXPECT_EQ(pair.CallerReceives(6), std::string("w\xff\xffrld"));
    ASSERT_EQ(WaitForSingleObject(process.hProcess, 60'000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

// Type 2 as every Windows host writes it for a socket door; type 0 as WWIV
// writes it.
INSTANTIATE_TEST_SUITE_P(Door32Types, InheritedSocketTest, ::testing::Values("2", "0"));

}   // namespace
}   // namespace kit
