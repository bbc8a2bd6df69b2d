// The child process on Windows: started through CreateProcess with only the
// handles meant for it, its exit status, a hung one stopped, the channel
// both ways, the command line's quoting, the caller's socket handed over,
// and the transfer program's line with the handle. The child is
// kestrel_test_child.exe, built beside this program (test_child.cpp).
#include <winsock2.h>

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "door/download.h"
#include "door/kit/child_process.h"
#include "door/kit/child_process_windows.h"
#include "door/kit/child_relay.h"
#include "door/kit/link.h"
#include "door/kit/wait_sources.h"

namespace {

using kit::ChildProcess;
using Words = std::vector<std::string>;

std::string ThisDirectory() {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string directory(path, n);
    return directory.substr(0, directory.find_last_of('\\'));
}

std::string TestChild() { return ThisDirectory() + "\\kestrel_test_child.exe"; }

int WaitForEnd(ChildProcess& child) {
    for (;;) {
        if (const std::optional<int> status = child.Ended()) {
            return *status;
        }
        ChildProcess::Heard heard;
        child.Wait(200, {}, heard);
    }
}

// A pipe whose read end the test keeps and whose write end is a CRT
// descriptor for the child's use.
struct CapturePipe {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    int writeFd = -1;
    CapturePipe() {
        CreatePipe(&read, &write, nullptr, 1 << 20);
        writeFd = _open_osfhandle(reinterpret_cast<intptr_t>(write), _O_BINARY);
    }
    ~CapturePipe() {
        CloseWrite();
        CloseHandle(read);
    }
    void CloseWrite() {
        if (writeFd >= 0) _close(writeFd);
        writeFd = -1;
    }
    // Everything written once every writer has gone.
    std::string Drain() {
        CloseWrite();
        std::string all;
        char buffer[4096];
        DWORD n = 0;
        while (ReadFile(read, buffer, sizeof buffer, &n, nullptr) && n > 0) all.append(buffer, n);
        return all;
    }
};

// The child on a channel: what it wrote until its end closed, with input
// fed as it takes it.
std::string TalkOnChannel(ChildProcess& child, std::string input) {
    std::string output;
    std::size_t given = 0;
    for (;;) {
        ChildProcess::Watch watch;
        watch.channel = true;
        watch.channelTakes = given < input.size();
        ChildProcess::Heard heard;
        EXPECT_TRUE(child.Wait(5000, watch, heard));
        if (given < input.size()) {
            const long n =
                child.WriteInput(reinterpret_cast<const uint8_t*>(input.data()) + given, input.size() - given);
            if (n > 0) given += static_cast<std::size_t>(n);
        }
        uint8_t buffer[8192];
        long n = 0;
        while ((n = child.ReadOutput(buffer, sizeof buffer)) > 0) output.append(reinterpret_cast<char*>(buffer), n);
        if (n < 0) return output;
    }
}

TEST(ChildProcessWindows, ExitStatusComesBack) {
    for (const int code : {0, 3, 255, 1000}) {
        ChildProcess child = ChildProcess::Start({TestChild(), "exit", std::to_string(code)}, -1, -1, -1);
        ASSERT_TRUE(child.Started()) << code;
        EXPECT_EQ(WaitForEnd(child), code);
        EXPECT_EQ(child.Ended(), std::optional<int>(-1)) << "reaped once";
    }
}

TEST(ChildProcessWindows, MissingProgramIsToldAndNotStarted) {
    CapturePipe errors;
    ChildProcess child = ChildProcess::Start({"kestrel-no-such-program"}, -1, -1, errors.writeFd);
    EXPECT_FALSE(child.Started());
    EXPECT_EQ(child.StartError(), ENOENT);
    EXPECT_NE(errors.Drain().find("kstread: cannot start kestrel-no-such-program: "), std::string::npos);
}

TEST(ChildProcessWindows, StopEndsAHungChild) {
    ChildProcess child = ChildProcess::Start({TestChild(), "hang"}, -1, -1, -1);
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.Ended(), std::nullopt);
    EXPECT_GT(child.Stop(), 0);
    EXPECT_FALSE(child.Started());
    EXPECT_EQ(child.Ended(), std::optional<int>(-1));

    ChildProcess hungUp = ChildProcess::Start({TestChild(), "hang"}, -1, -1, -1);
    ASSERT_TRUE(hungUp.Started());
    hungUp.HangUp();
    EXPECT_EQ(hungUp.Ended(), std::optional<int>(-1));
}

// Where the door has a console, Stop asks first: a console program that
// does not handle Ctrl-Break ends by it (STATUS_CONTROL_C_EXIT, told as
// 255), not by the job's end (137).
TEST(ChildProcessWindows, StopAsksWithCtrlBreakOnTheDoorsConsole) {
    if (GetConsoleWindow() == nullptr && !AllocConsole()) {
        GTEST_SKIP() << "no console for this process";
    }
    ChildProcess child = ChildProcess::Start({TestChild(), "hang"}, -1, -1, -1);
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.Stop(), 255);
}

// The sysop's shell runs on the console's own handles; without a console
// it is not started, and says why.
TEST(ChildProcessWindows, ConsoleChildNeedsAConsole) {
    const HANDLE console = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
    ChildProcess child = ChildProcess::StartOnConsole({TestChild(), "exit", "5"});
    if (console != INVALID_HANDLE_VALUE) {
        CloseHandle(console);
        ASSERT_TRUE(child.Started());
        EXPECT_EQ(WaitForEnd(child), 5);
    } else {
        EXPECT_FALSE(child.Started());
        EXPECT_EQ(child.StartError(), ENOTTY);
    }
}

TEST(ChildProcessWindows, ChannelCarriesBothWays) {
    ChildProcess child = ChildProcess::StartOnChannel({TestChild(), "echo"}, -1);
    ASSERT_TRUE(child.Started());
    // More than both pipes hold, so that writes wait for the child's reads
    // and its writes for ours.
    std::string input;
    for (int i = 0; i < 300000; ++i) input += static_cast<char>('a' + i % 26);
    input += '.';
    EXPECT_EQ(TalkOnChannel(child, input), input + "bye");
    EXPECT_EQ(WaitForEnd(child), 7);
}

// As the relay drains a child that has ended: everything it wrote, then
// the channel's end, without another wait.
TEST(ChildProcessWindows, LastOutputIsThereOnceEnded) {
    ChildProcess child = ChildProcess::StartOnChannel({TestChild(), "spew", "60000"}, -1);
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(WaitForEnd(child), 0);
    std::string output;
    uint8_t buffer[4096];
    long n = 0;
    while ((n = child.ReadOutput(buffer, sizeof buffer)) > 0) output.append(reinterpret_cast<char*>(buffer), n);
    EXPECT_EQ(n, -1);
    ASSERT_EQ(output.size(), 60000u);
    EXPECT_EQ(output.substr(59990), "0123456789");
}

TEST(ChildProcessWindows, StandardHandlesAreTheOnesGiven) {
    CapturePipe out;
    ChildProcess child = ChildProcess::Start({TestChild(), "args", "to", "stdout"}, -1, out.writeFd, -1);
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(WaitForEnd(child), 0);
    EXPECT_EQ(out.Drain(), std::string("to\0stdout\0", 10));
}

TEST(ChildProcessWindows, EnvironmentSetForTheChild) {
    ASSERT_TRUE(kit::SetChildEnvironment("KESTREL_CHILD_TEST", "yes"));
    ChildProcess child = ChildProcess::StartOnChannel({TestChild(), "env", "KESTREL_CHILD_TEST"}, -1);
    EXPECT_EQ(TalkOnChannel(child, ""), "yes");
    kit::UnsetChildEnvironment("KESTREL_CHILD_TEST");
    ChildProcess after = ChildProcess::StartOnChannel({TestChild(), "env", "KESTREL_CHILD_TEST"}, -1);
    EXPECT_EQ(TalkOnChannel(after, ""), "<unset>");
}

struct QuotingCase {
    const char* name;
    Words words;
    const char* line;   // the words after the program's
};

const QuotingCase kQuotingCases[] = {
    {"plain", {"sz", "C:\\KST\\KESTREL.ZIP"}, "sz C:\\KST\\KESTREL.ZIP"},
    {"blank", {"C:\\Program Files\\KST\\KESTREL.ZIP"}, "\"C:\\Program Files\\KST\\KESTREL.ZIP\""},
    {"empty", {"", "x"}, "\"\" x"},
    {"quote", {"say \"hi\""}, "\"say \\\"hi\\\"\""},
    {"lone_quote", {"\""}, "\"\\\"\""},
    {"backslashes_inside", {"a\\\\b"}, "a\\\\b"},
    {"backslash_before_quote", {"a\\\"b"}, "\"a\\\\\\\"b\""},
    {"trailing_backslash_with_blank", {"C:\\Program Files\\"}, "\"C:\\Program Files\\\\\""},
    {"trailing_backslashes_without_blank", {"C:\\dir\\\\"}, "C:\\dir\\\\"},
    {"tab", {"a\tb"}, "\"a\tb\""},
    {"shell_characters", {"&|<>^%x%"}, "&|<>^%x%"},
};

class CommandLineQuoting : public ::testing::TestWithParam<QuotingCase> {};

std::vector<std::string> SplitAsTheRuntimeDoes(const std::string& line) {
    const int wideSize = MultiByteToWideChar(CP_ACP, 0, line.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(wideSize), L'\0');
    MultiByteToWideChar(CP_ACP, 0, line.c_str(), -1, wide.data(), wideSize);
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(wide.c_str(), &count);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        const int n = WideCharToMultiByte(CP_ACP, 0, words[i], -1, nullptr, 0, nullptr, nullptr);
        std::string word(static_cast<std::size_t>(n), '\0');
        WideCharToMultiByte(CP_ACP, 0, words[i], -1, word.data(), n, nullptr, nullptr);
        word.resize(word.size() - 1);
        out.push_back(word);
    }
    LocalFree(words);
    return out;
}

TEST_P(CommandLineQuoting, LineAndRoundTrip) {
    const QuotingCase& c = GetParam();
    Words words{"C:\\Program Files\\BBS\\sexyz.exe"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    std::string line;
    ASSERT_TRUE(kit::BuildWindowsCommandLine(words, line));
    EXPECT_EQ(line, std::string("\"C:\\Program Files\\BBS\\sexyz.exe\" ") + c.line);
    EXPECT_EQ(SplitAsTheRuntimeDoes(line), words);
    // And as the child's own C runtime splits what it was given.
    Words toChild{TestChild(), "args"};
    toChild.insert(toChild.end(), c.words.begin(), c.words.end());
    ChildProcess child = ChildProcess::StartOnChannel(toChild, -1);
    ASSERT_TRUE(child.Started());
    std::string expected;
    for (const std::string& word : c.words) expected += word + '\0';
    EXPECT_EQ(TalkOnChannel(child, ""), expected);
}

INSTANTIATE_TEST_SUITE_P(Words, CommandLineQuoting, ::testing::ValuesIn(kQuotingCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLineQuotingRefused, QuoteInProgramOrNulInWord) {
    std::string line;
    EXPECT_FALSE(kit::BuildWindowsCommandLine({"C:\\a\"b.exe"}, line));
    EXPECT_FALSE(kit::BuildWindowsCommandLine({"x.exe", std::string("a\0b", 3)}, line));
    EXPECT_FALSE(kit::BuildWindowsCommandLine({}, line));
}

// PATH as the test gives it, put back afterwards.
class PathSetTo {
public:
    explicit PathSetTo(const std::string& value) {
        char old[32768];
        const DWORD n = GetEnvironmentVariableA("PATH", old, sizeof old);
        old_.assign(old, n);
        SetEnvironmentVariableA("PATH", value.c_str());
    }
    ~PathSetTo() { SetEnvironmentVariableA("PATH", old_.c_str()); }

private:
    std::string old_;
};

TEST(ChildProgram, FoundAlongPathOnlyWithExeAdded) {
    std::string path;
    {
        const PathSetTo along("C:\\kestrel-nowhere;" + ThisDirectory());
        EXPECT_EQ(kit::FindChildProgram("kestrel_test_child", path), 0);
        EXPECT_EQ(path, TestChild());
        EXPECT_TRUE(kit::ChildProgramFound("kestrel_test_child.exe"));
    }
    // Not from the current directory when PATH does not name it.
    char old[MAX_PATH];
    GetCurrentDirectoryA(sizeof old, old);
    SetCurrentDirectoryA(ThisDirectory().c_str());
    {
        const PathSetTo along("C:\\kestrel-nowhere");
        EXPECT_EQ(kit::FindChildProgram("kestrel_test_child", path), ENOENT);
        EXPECT_EQ(kit::FindChildProgram(".\\kestrel_test_child", path), 0) << "a directory part is used as it stands";
    }
    SetCurrentDirectoryA(old);
    EXPECT_EQ(kit::FindChildProgram(ThisDirectory() + "\\kestrel_test_child", path), 0);
    EXPECT_EQ(path, TestChild());
    EXPECT_EQ(kit::FindChildProgram(ThisDirectory(), path), ENOENT) << "a directory";
}

// The door's part in the test below, run by it as a program of its own
// with KESTREL_DOOR_HOLDS set: a transfer program that holds a file, and a
// door that waits until it is ended from outside.
TEST(ChildJob, DoorRole) {
    const char* held = std::getenv("KESTREL_DOOR_HOLDS");
    if (held == nullptr) {
        GTEST_SKIP() << "run only as the door of ChildJob.EndsWithTheDoor";
    }
    ChildProcess child = ChildProcess::Start({TestChild(), "hold", held}, -1, -1, -1);
    ASSERT_TRUE(child.Started());
    Sleep(INFINITE);
}

// A door its host ends (TerminateProcess: no destructor runs) takes its
// transfer program with it instead of leaving it on the caller's line.
TEST(ChildJob, EndsWithTheDoor) {
    const std::string held = ThisDirectory() + "\\kestrel-held-" + std::to_string(GetCurrentProcessId());
    char self[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(nullptr, self, sizeof self), 0u);
    std::string command = std::string("\"") + self + "\" --gtest_filter=ChildJob.DoorRole";
    SetEnvironmentVariableA("KESTREL_DOOR_HOLDS", held.c_str());
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION door{};
    const BOOL started =
        CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &door);
    SetEnvironmentVariableA("KESTREL_DOOR_HOLDS", nullptr);
    ASSERT_TRUE(started);
    CloseHandle(door.hThread);
    // Opening the file for nobody else tells whether someone holds it.
    auto heldNow = [&held] {
        const HANDLE h = CreateFileA(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            return 0;   // free
        }
        return GetLastError() == ERROR_SHARING_VIOLATION ? 1 : -1;   // held, or not there yet
    };
    int state = -1;
    for (int i = 0; i < 1000 && state != 1; ++i) {
        state = heldNow();
        if (state != 1) Sleep(10);
    }
    ASSERT_EQ(state, 1) << "the transfer program never took the file";
    TerminateProcess(door.hProcess, 9);
    WaitForSingleObject(door.hProcess, 10000);
    CloseHandle(door.hProcess);
    for (int i = 0; i < 1000 && state == 1; ++i) {
        state = heldNow();
        if (state == 1) Sleep(10);
    }
    EXPECT_EQ(state, 0) << "the transfer program outlived its door";
    DeleteFileA(held.c_str());
}

TEST(ChildProgram, BatchFileIsRefused) {
    const std::string batch = ThisDirectory() + "\\kestrel-test.cmd";
    const HANDLE file = CreateFileA(batch.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    std::string path;
    // Windows opens the same file by a name with trailing dots or blanks,
    // and in any case.
    for (const std::string& name : {batch, batch + ".", batch + " . ", ThisDirectory() + "\\KESTREL-TEST.CMD"}) {
        EXPECT_EQ(kit::FindChildProgram(name, path), ENOEXEC) << name;
    }
    ChildProcess child = ChildProcess::Start({batch, "x"}, -1, -1, -1);
    EXPECT_FALSE(child.Started());
    EXPECT_EQ(child.StartError(), ENOEXEC);
    DeleteFileA(batch.c_str());
}

bool Inheritable(HANDLE handle) {
    DWORD flags = 0;
    return GetHandleInformation(handle, &flags) && (flags & HANDLE_FLAG_INHERIT) != 0;
}

TEST(ChildHandles, InheritedOnlyWhenListed) {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    ASSERT_TRUE(CreatePipe(&read, &write, nullptr, 0));
    const std::string number = std::to_string(reinterpret_cast<intptr_t>(write));
    // Inheritable, but not on the child's list: it does not get it.
    SetHandleInformation(write, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    ChildProcess unlisted = ChildProcess::Start({TestChild(), "write", number, "leaked"}, -1, -1, -1);
    ASSERT_TRUE(unlisted.Started());
    WaitForEnd(unlisted);
    // Listed (as the caller's handle is): it does, and the handle's own
    // flag is as it was after the start.
    SetHandleInformation(write, HANDLE_FLAG_INHERIT, 0);
    ChildProcess listed = ChildProcess::StartOnLinkHandle({TestChild(), "write", number, "given"},
                                                          static_cast<int>(reinterpret_cast<intptr_t>(write)), -1);
    ASSERT_TRUE(listed.Started());
    EXPECT_FALSE(Inheritable(write));
    EXPECT_EQ(WaitForEnd(listed), 0);
    CloseHandle(write);
    std::string all;
    char buffer[64];
    DWORD n = 0;
    while (ReadFile(read, buffer, sizeof buffer, &n, nullptr) && n > 0) all.append(buffer, n);
    CloseHandle(read);
    EXPECT_EQ(all, "given");
}

// A connected pair of loopback TCP sockets.
struct SocketPair {
    SOCKET door = INVALID_SOCKET;   // the caller's socket as the door has it
    SOCKET caller = INVALID_SOCKET;
    SocketPair() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int size = sizeof address;
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener, 1);
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
        caller = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        connect(caller, reinterpret_cast<sockaddr*>(&address), sizeof address);
        door = accept(listener, nullptr, nullptr);
        closesocket(listener);
        // No inheritance of its own: only the child's start gives it one.
        SetHandleInformation(reinterpret_cast<HANDLE>(door), HANDLE_FLAG_INHERIT, 0);
        const DWORD limitMs = 20000;   // a broken child fails the test, never hangs it
        setsockopt(caller, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limitMs), sizeof limitMs);
    }
    ~SocketPair() {
        closesocket(door);
        closesocket(caller);
        WSACleanup();
    }
};

TEST(ChildHandles, CallersSocketPassedAndUsed) {
    SocketPair pair;
    ASSERT_NE(pair.door, INVALID_SOCKET);
    const int handle = static_cast<int>(pair.door);
    CapturePipe errors;
    ChildProcess child =
        ChildProcess::StartOnLinkHandle({TestChild(), "socket", std::to_string(handle)}, handle, errors.writeFd);
    ASSERT_TRUE(child.Started());
    EXPECT_FALSE(Inheritable(reinterpret_cast<HANDLE>(pair.door)));
    ASSERT_EQ(send(pair.caller, "ping\n", 5, 0), 5);
    std::string answer;
    char buffer[64];
    int n = 0;
    while ((answer.empty() || answer.back() != '\n') && (n = recv(pair.caller, buffer, sizeof buffer, 0)) > 0) {
        answer.append(buffer, n);
    }
    EXPECT_EQ(answer, "got:ping\n");
    EXPECT_EQ(WaitForEnd(child), 0);
    EXPECT_EQ(errors.Drain(), "");
}

// A link with the caller's socket for a child, and one the kit relays for it.
class LinkWithHandle : public kit::MemoryLink {
public:
    explicit LinkWithHandle(int handle) : handle_(handle) {}
    int ChildFd() const override { return handle_; }

private:
    int handle_;
};

// The relay's two ways on Windows: a link without a handle for the child
// (telnet done by the door, standard I/O) has its bytes relayed through the
// channel; a link with one has the child on it directly.
TEST(ChildRelay, LinkWithoutHandleIsRelayed) {
    kit::MemoryLink link;
    link.SetHangUpWhenDrained(false);
    link.Feed("abc.");
    const kit::ChildRun run = kit::RunChildOnLink({TestChild(), "echo"}, &link, -1);
    EXPECT_EQ(run.status, 7);
    EXPECT_FALSE(run.carrierLost);
    EXPECT_EQ(link.Output(), "abc.bye");
}

TEST(ChildRelay, LinkWithHandleHasTheChildOnIt) {
    SocketPair pair;
    ASSERT_NE(pair.door, INVALID_SOCKET);
    const int handle = static_cast<int>(pair.door);
    LinkWithHandle link(handle);
    ASSERT_EQ(send(pair.caller, "ping\n", 5, 0), 5);
    const kit::ChildRun run = kit::RunChildOnLink({TestChild(), "socket", std::to_string(handle)}, &link, -1);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(link.Output(), "") << "nothing went through the door's link";
    char buffer[64];
    const int n = recv(pair.caller, buffer, sizeof buffer, 0);
    EXPECT_EQ(std::string(buffer, n > 0 ? n : 0), "got:ping\n");
}

TEST(ChildRelay, MissingProgramIs127) {
    kit::MemoryLink link;
    const kit::ChildRun run = kit::RunChildOnLink({"kestrel-no-such-program"}, &link, -1);
    EXPECT_EQ(run.status, 127);
    EXPECT_EQ(run.startError, ENOENT);
}

struct Flagged {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    bool ready = false;
    ~Flagged() { CloseHandle(event); }
};

short CheckFlagged(void* context, short events) {
    return static_cast<Flagged*>(context)->ready ? static_cast<short>(events & POLLIN) : 0;
}

TEST(ChildWait, HearsTheLinksWaitSourceByItsCheck) {
    ChildProcess child = ChildProcess::Start({TestChild(), "hang"}, -1, -1, -1);
    ASSERT_TRUE(child.Started());
    Flagged link;
    const int number = kit::AddWaitSource({link.event, CheckFlagged, &link});
    ChildProcess::Watch watch;
    watch.linkFd = number;
    ChildProcess::Heard heard;
    // Signalled, but its check finds nothing: the wait goes back to sleep.
    SetEvent(link.event);
    ASSERT_TRUE(child.Wait(300, watch, heard));
    EXPECT_FALSE(heard.link);
    link.ready = true;
    ASSERT_TRUE(child.Wait(-1, watch, heard));
    EXPECT_TRUE(heard.link);
    kit::RemoveWaitSource(number);
    child.Stop();
}

struct HandleLineCase {
    const char* name;
    TransferProtocol protocol;
    int handle;
    const char* text;
    Words arguments;
};

const HandleLineCase kHandleLines[] = {
    {"zmodem",
     TransferProtocol::zmodem,
     604,
     "C:\\BBS\\sexyz.exe 604 sz C:\\KST\\TODAY\\KESTREL.ZIP",
     {"C:\\BBS\\sexyz.exe", "604", "sz", "C:\\KST\\TODAY\\KESTREL.ZIP"}},
    {"ymodem",
     TransferProtocol::ymodem,
     1234567,
     "C:\\BBS\\sexyz.exe 1234567 sb -k C:\\KST\\TODAY\\KESTREL.ZIP",
     {"C:\\BBS\\sexyz.exe", "1234567", "sb", "-k", "C:\\KST\\TODAY\\KESTREL.ZIP"}},
    {"xmodem1k",
     TransferProtocol::xmodem1k,
     8,
     "C:\\BBS\\sexyz.exe 8 sx -k C:\\KST\\TODAY\\KESTREL.ZIP",
     {"C:\\BBS\\sexyz.exe", "8", "sx", "-k", "C:\\KST\\TODAY\\KESTREL.ZIP"}},
};

class HandleTransferLine : public ::testing::TestWithParam<HandleLineCase> {};

TEST_P(HandleTransferLine, HandleWhereThePortGoes) {
    const HandleLineCase& c = GetParam();
    TransferCommand command;
    EXPECT_TRUE(
        BuildHandleTransferCommand(c.protocol, "C:\\BBS\\sexyz.exe", c.handle, "C:\\KST\\TODAY\\KESTREL.ZIP", command));
    EXPECT_EQ(command.text, c.text);
    EXPECT_EQ(command.arguments, c.arguments);
}

INSTANTIATE_TEST_SUITE_P(Protocols, HandleTransferLine, ::testing::ValuesIn(kHandleLines),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HandleTransferLineLimit, TooLongIsRefused) {
    TransferCommand command;
    const std::string program(65, 'p');
    const std::string archive(90, 'a');
    EXPECT_FALSE(BuildHandleTransferCommand(TransferProtocol::zmodem, program, 604, archive, command));
    EXPECT_EQ(command.text.size(), 65 + 4 + 3 + 1 + 90u);
}

TEST(HandleTransferLineLink, TheLinksHandleOrNone) {
    EXPECT_EQ(kit::ChildCommandLineHandle(nullptr), -1);
    const LinkWithHandle socket(604);
    EXPECT_EQ(kit::ChildCommandLineHandle(&socket), 604);
    const LinkWithHandle relayed(-1);
    EXPECT_EQ(kit::ChildCommandLineHandle(&relayed), -1);
    const LinkWithHandle doorStdio(kit::kChildUsesDoorStdio);
    EXPECT_EQ(kit::ChildCommandLineHandle(&doorStdio), -1);
}

}   // namespace
