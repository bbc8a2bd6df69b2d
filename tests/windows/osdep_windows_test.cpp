// The Windows system calls behind common/osdep.h: the clocks agree with
// the system's, the pipe neither blocks nor leaks into a child, a socket
// whose peer has gone says so, and a rename never replaces a name.
#include "common/osdep.h"

// Winsock first: windows.h would bring in the old winsock.h.
#include <winsock2.h>

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

namespace {

// A directory of its own under the system's temporary one, removed with
// what is in it.
class ScratchDir {
public:
    ScratchDir() {
        // GetTempPathA ends its result with a backslash, so the directory's name can follow
        // directly.
        char base[MAX_PATH + 1] = {};
        ::GetTempPathA(sizeof base, base);
        // CreateDirectoryA fails on a name that exists, so the number counts up until one is free:
        // process 4711 tries kestrel-4711, then kestrel-4712. A directory left by an earlier run
        // is therefore never shared.
        for (unsigned n = ::GetCurrentProcessId();; ++n) {
            path_ = std::string(base) + "kestrel-" + std::to_string(n);
            if (::CreateDirectoryA(path_.c_str(), nullptr)) {
                break;
            }
        }
    }
    // Clears one level only. The entries "." and ".." come up too, and deleting them simply fails.
    // RemoveDirectoryA takes only an empty directory, so tests must close their files before this
    // runs, and the search handle is closed first as well.
    ~ScratchDir() {
        WIN32_FIND_DATAA entry{};
        const HANDLE find = ::FindFirstFileA((path_ + "\\*").c_str(), &entry);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                ::DeleteFileA(File(entry.cFileName).c_str());
            } while (::FindNextFileA(find, &entry));
            ::FindClose(find);
        }
        ::RemoveDirectoryA(path_.c_str());
    }
    std::string File(const std::string& name) const { return path_ + "\\" + name; }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// The "wb" mode keeps line ends as given. A failed open is recorded as a test failure but returns
// from this helper only, so the calling test goes on.
void WriteFile(const std::string& path, const std::string& bytes) {
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
}

// A file that cannot be opened gives "(missing)", so a test can check for absence with the same
// comparison as for contents. No test may write that text itself.
std::string ReadFile(const std::string& path) {
    FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) {
        return "(missing)";
    }
    std::string bytes;
    char chunk[256];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;) {
        bytes.append(chunk, n);
    }
    std::fclose(in);
    return bytes;
}

// A CRT descriptor on the directory, as the renames take one.
int OpenDirectory(const std::string& path) {
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileA open a directory at all. Sharing
    // everything keeps this handle from blocking the work done inside the directory.
    const HANDLE handle =
        ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return -1;
    }
    // The descriptor now owns the handle: _close on it closes both, and a CloseHandle besides
    // would be one too many.
    return ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY);
}

TEST(OsdepWindows, MonotonicClockRunsWithTheSystemsAndSleepsReachTheDeadline) {
    const int64_t startNs = osdep::MonotonicNs();
    const ULONGLONG startTick = ::GetTickCount64();
    // SleepUntil takes a point on the monotonic clock, not a length: here 120,000,000 ns, or 120
    // ms, after the start. Waking late is allowed within the tolerance below, waking early is not.
    const int64_t deadline = startNs + 120'000'000;
    osdep::SleepUntil(deadline);
    const int64_t endNs = osdep::MonotonicNs();
    const auto tickMs = static_cast<int64_t>(::GetTickCount64() - startTick);
    EXPECT_GE(endNs, deadline);
    // Both clocks saw the same sleep (GetTickCount64 steps in up to 16 ms).
    EXPECT_NEAR((endNs - startNs) / 1'000'000, tickMs, 40);
    EXPECT_EQ(osdep::MonotonicMs(), osdep::MonotonicNs() / 1'000'000);

    const int64_t before = osdep::MonotonicNs();
    osdep::SleepMs(30);
    EXPECT_GE(osdep::MonotonicNs() - before, 30'000'000);
}

TEST(OsdepWindows, WallClockIsTheTimeOfDay) {
    const std::time_t crt = std::time(nullptr);
    const timespec now = osdep::WallClock();
    // Two seconds of leeway cover the second turning between the two reads, while a wrong epoch
    // would be off by far more.
    EXPECT_NEAR(static_cast<double>(now.tv_sec), static_cast<double>(crt), 2.0);
    EXPECT_GE(now.tv_nsec, 0);
    EXPECT_LT(now.tv_nsec, 1'000'000'000);
}

TEST(OsdepWindows, PipeCarriesBytesNeverBlocksAndIsNotInherited) {
    int fds[2] = {-1, -1};
    ASSERT_TRUE(osdep::OpenPipe(fds)) << errno;
    // Inheritance is a flag of the Windows handle, not of the descriptor, so each end is turned
    // back into its handle and asked separately.
    for (const int fd : fds) {
        DWORD flags = 0;
        ASSERT_TRUE(::GetHandleInformation(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)), &flags));
        EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
    }
    char byte = 0;
    // Empty: the read comes back at once instead of waiting for a writer.
    EXPECT_LE(::_read(fds[0], &byte, 1), 0);
    ASSERT_EQ(::_write(fds[1], "K\xff", 2), 2);
    char got[2] = {};
    ASSERT_EQ(::_read(fds[0], got, 2), 2);
    EXPECT_EQ(std::string(got, 2), "K\xff");   // binary: no byte changed
    // Asks for 1,048,576 bytes and expects 0 back, the answer when the pipe is not grown.
    EXPECT_EQ(osdep::GrowPipe(fds[1], 1 << 20), 0);
    ::_close(fds[0]);
    ::_close(fds[1]);
}

TEST(OsdepWindows, SendReachesThePeerAndAPeerGoneIsAnErrorNotASignal) {
    WSADATA data{};
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
    const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    // The port stays 0, so the system picks a free one. getsockname then writes it into the same
    // address, which connect uses below.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    int length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    const SOCKET door = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // The connection completes against the listener's backlog, so one thread can connect first and
    // accept afterwards.
    ASSERT_EQ(::connect(door, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const SOCKET caller = ::accept(listener, nullptr, nullptr);
    ASSERT_NE(caller, INVALID_SOCKET);
    // Only the door's end stops blocking. The caller's end still blocks, so the recv below waits
    // for the bytes to arrive.
    u_long nonBlocking = 1;
    ASSERT_EQ(::ioctlsocket(door, FIONBIO, &nonBlocking), 0);

    // Windows socket handles fit in 32 bits, so narrowing to the int that SendNoSignal takes loses
    // nothing.
    const int fd = static_cast<int>(door);
    ASSERT_EQ(osdep::SendNoSignal(fd, "menu", 4), 4);
    char got[8] = {};
    ASSERT_EQ(::recv(caller, got, sizeof got, 0), 4);
    EXPECT_EQ(std::string(got, 4), "menu");

    // The caller hangs up with a reset: sooner or later a send says so.
    const linger abort{1, 0};
    ::setsockopt(caller, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort);
    ::closesocket(caller);
    // Sends may still succeed until the reset has arrived, so up to 200 are made, 5 ms apart,
    // about a second in all. The first negative result ends the loop and is what the checks below
    // look at.
    ssize_t sent = 0;
    for (int i = 0; i < 200 && sent >= 0; ++i) {
        sent = osdep::SendNoSignal(fd, "more", 4);
        ::Sleep(5);
    }
    EXPECT_EQ(sent, -1);
    EXPECT_TRUE(errno == ECONNRESET || errno == EPIPE) << errno;
    ::closesocket(door);
    ::closesocket(listener);
}

TEST(OsdepWindows, SendOnWhatIsNoSocketSaysSo) {
    ScratchDir dir;
    // Share mode 0 keeps everyone else out, so the handle must be closed before dir is destroyed,
    // or the file could not be deleted.
    const HANDLE file =
        ::CreateFileA(dir.File("plain").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // A real, open handle that is no socket: the call must fail with ENOTSOCK in errno, not merely
    // fail.
    EXPECT_EQ(osdep::SendNoSignal(static_cast<int>(reinterpret_cast<intptr_t>(file)), "x", 1), -1);
    EXPECT_EQ(errno, ENOTSOCK);
    ::CloseHandle(file);
}

// Both renames: into a free name, and refused (both files as they were)
// where the name exists.
class RenameTest : public ::testing::TestWithParam<bool> {
protected:
    // The parameter picks the call, true for the one by link and false for the other, so both must
    // meet the same expectations, errno included.
    bool Rename(int fromDir, const char* from, int toDir, const char* to) {
        return GetParam() ? osdep::RenameNoReplaceByLink(fromDir, from, toDir, to)
                          : osdep::RenameNoReplace(fromDir, from, toDir, to);
    }
};

TEST_P(RenameTest, TakesAFreeNameAndNeverReplacesOne) {
    ScratchDir dir;
    WriteFile(dir.File("CLAIM"), "new");
    WriteFile(dir.File("KESTREL.ZIP"), "old");
    const int fd = OpenDirectory(dir.Path());
    ASSERT_GE(fd, 0);

    // Cleared first so that the EEXIST checked below can only come from this call and not from an
    // earlier failure.
    errno = 0;
    EXPECT_FALSE(Rename(fd, "CLAIM", fd, "KESTREL.ZIP"));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(ReadFile(dir.File("CLAIM")), "new");
    EXPECT_EQ(ReadFile(dir.File("KESTREL.ZIP")), "old");

    // The refused file is still there to be moved. Its contents must turn up under the new name
    // and the old name must be gone, which the variant by link has to meet too.
    EXPECT_TRUE(Rename(fd, "CLAIM", fd, "NEWSLINE.KST")) << errno;
    EXPECT_EQ(ReadFile(dir.File("NEWSLINE.KST")), "new");
    EXPECT_EQ(ReadFile(dir.File("CLAIM")), "(missing)");

    // CLAIM was moved away just above, so now the source is missing, and the error must be ENOENT,
    // not EEXIST.
    errno = 0;
    EXPECT_FALSE(Rename(fd, "CLAIM", fd, "OTHER"));
    EXPECT_EQ(errno, ENOENT);
    ::_close(fd);
}

INSTANTIATE_TEST_SUITE_P(MoveAndLink, RenameTest, ::testing::Values(false, true));

TEST(OsdepWindows, ModifiedNsIsTheModificationTimeInWholeSeconds) {
    ScratchDir dir;
    WriteFile(dir.File("DOOR.SYS"), "x");
    struct stat info {};
    ASSERT_EQ(::stat(dir.File("DOOR.SYS").c_str(), &info), 0);
    // The seconds are widened to 64 bits before the multiplication: 1,700,000,000 s becomes 1.7e18
    // ns, which still fits below the limit of about 9.2e18.
    EXPECT_EQ(osdep::ModifiedNs(info), static_cast<int64_t>(info.st_mtime) * 1'000'000'000);
    EXPECT_NEAR(static_cast<double>(info.st_mtime), static_cast<double>(std::time(nullptr)), 5.0);
}

TEST(OsdepWindows, CloseFromClosesThatDescriptorAndTheOnesAbove) {
    ScratchDir dir;
    WriteFile(dir.File("a"), "a");
    // The runtime hands out the lowest free descriptor, so the second open gets the higher number;
    // the assertion makes sure of it, since the test rests on that order.
    const int low = ::_open(dir.File("a").c_str(), _O_RDONLY | _O_BINARY);
    const int high = ::_open(dir.File("a").c_str(), _O_RDONLY | _O_BINARY);
    ASSERT_GE(low, 0);
    ASSERT_GT(high, low);
    // Closes whatever else the program has open from high upwards too, so nothing needed later may
    // sit there.
    osdep::CloseFrom(high);
    EXPECT_EQ(::_get_osfhandle(high), -1);
    char byte = 0;
    // Reading the file's one byte shows that low, just under the limit, was left open and usable.
    EXPECT_EQ(::_read(low, &byte, 1), 1);
    ::_close(low);
}

}   // namespace
