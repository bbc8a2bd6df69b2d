// The door's files on Windows: the read marks' store under its lock, a
// reparse point at readers/, and the drop file found by a Windows path.
#include <windows.h>

#include <winioctl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "door/door_state.h"
#include "door/kit/drop_file.h"
#include "door/read_marks_record.h"
#include "door/read_marks_store.h"

// The kit's host log and output, stood in for: the store's lines are kept
// for the tests to read.
namespace kit {
std::string toldHost;
void TellHost(std::string_view text, std::string_view) { toldHost.append(text).append("\n"); }
void Present() {}
}   // namespace kit

namespace {

constexpr const char* kToday = "01/03/2027";
constexpr const char* kYesterday = "01/02/2027";

// A directory of its own under %TEMP% for each test, removed with what is
// in it (one level of folders below it).
class DoorFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* base = std::getenv("TEMP");
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::string(base != nullptr ? base : ".") + "\\kestrel-door-" + info->name() + "-" +
               std::to_string(::GetCurrentProcessId());
        ASSERT_TRUE(::CreateDirectoryA(dir_.c_str(), nullptr)) << dir_;
        packets.packetCount = 2;
        std::snprintf(packets.packetDates[0], sizeof packets.packetDates[0], "%s", kToday);
        std::snprintf(packets.packetDates[1], sizeof packets.packetDates[1], "%s", kYesterday);
    }
    void TearDown() override {
        CloseReadMarksStore();
        Remove(dir_);
    }
    static void Remove(const std::string& dir) {
        WIN32_FIND_DATAA found{};
        const HANDLE search = ::FindFirstFileA((dir + "\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::string name = found.cFileName;
                if (name == "." || name == "..") continue;
                const std::string path = dir + "\\" + name;
                if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
                    ::RemoveDirectoryA(path.c_str());
                } else if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                    Remove(path);
                } else {
                    ::DeleteFileA(path.c_str());
                }
            } while (::FindNextFileA(search, &found));
            ::FindClose(search);
        }
        ::RemoveDirectoryA(dir.c_str());
    }
    std::string Path(const std::string& name) const { return dir_ + "\\" + name; }

    static std::string Slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string dir_;
};

marks::Identity Caller() { return marks::Identity{false, 7, "Jo Caller"}; }

// Another node of the same caller writing its record as the door does:
// under the record's lock, through a temporary moved over it.
class OtherNode {
public:
    explicit OtherNode(const std::string& readers) : readers_(readers), name_(marks::RecordFileName(Caller())) {
        lock_ = ::CreateFileA((readers_ + "\\" + name_ + ".lock").c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS, 0, nullptr);
    }
    ~OtherNode() {
        if (lock_ != INVALID_HANDLE_VALUE) ::CloseHandle(lock_);
    }
    bool Lock() {
        OVERLAPPED at{};
        return ::LockFileEx(lock_, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &at) != 0;
    }
    void Unlock() {
        OVERLAPPED at{};
        ::UnlockFileEx(lock_, 0, MAXDWORD, MAXDWORD, &at);
    }
    bool Write(const marks::Record& record) {
        const std::string bytes = marks::EncodeRecord(record);
        const std::string temporary = readers_ + "\\other.new";
        std::FILE* out = std::fopen(temporary.c_str(), "wb");
        if (out == nullptr) return false;
        const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
        if (std::fclose(out) != 0 || !ok) return false;
        return ::MoveFileExA(temporary.c_str(), (readers_ + "\\" + name_).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    }

private:
    std::string readers_;
    std::string name_;
    HANDLE lock_ = INVALID_HANDLE_VALUE;
};

marks::Record Decode(const std::string& bytes) {
    marks::Record record;
    EXPECT_TRUE(marks::DecodeRecord(bytes, record)) << bytes.size();
    return record;
}

// A second writer that holds the lock while the door's save comes: the
// save waits for it, then merges what it wrote, so neither loses a mark.
TEST_F(DoorFilesTest, TwoWritersUnderTheLockLoseNothing) {
    const std::string readers = Path("readers");
    ASSERT_TRUE(OpenReadMarksStore(Caller(), readers));
    ReadMarksRecord().AddDay(kToday).AddSeen(0x1111);
    ReadMarksChanged();

    OtherNode other(readers);
    ASSERT_TRUE(other.Lock());
    std::atomic<bool> saved{false};
    std::thread door([&saved] { saved = SaveReadMarks(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    marks::Record theirs;
    theirs.AddDay(kYesterday).AddSeen(0x2222);
    theirs.AddDay(kToday).AddSeen(0x3333);
    ASSERT_TRUE(other.Write(theirs));
    other.Unlock();
    door.join();
    ASSERT_TRUE(saved);

    const marks::Record onDisk = Decode(Slurp(readers + "\\" + marks::RecordFileName(Caller())));
    ASSERT_NE(onDisk.Day(kToday), nullptr);
    ASSERT_NE(onDisk.Day(kYesterday), nullptr);
    EXPECT_TRUE(onDisk.Day(kToday)->Saw(0x1111));
    EXPECT_TRUE(onDisk.Day(kToday)->Saw(0x3333));
    EXPECT_TRUE(onDisk.Day(kYesterday)->Saw(0x2222));
}

// A lock that is never let go fails the save within its wait; the marks
// stay and go out with the next save.
TEST_F(DoorFilesTest, ALockHeldForeverFailsTheSaveAndKeepsTheMarks) {
    const std::string readers = Path("readers");
    ASSERT_TRUE(OpenReadMarksStore(Caller(), readers));
    ReadMarksRecord().AddDay(kToday).AddSeen(0x4444);
    ReadMarksChanged();
    {
        OtherNode other(readers);
        ASSERT_TRUE(other.Lock());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(SaveReadMarks());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    }
    ASSERT_TRUE(SaveReadMarks());
    const marks::Record onDisk = Decode(Slurp(readers + "\\" + marks::RecordFileName(Caller())));
    ASSERT_NE(onDisk.Day(kToday), nullptr);
    EXPECT_TRUE(onDisk.Day(kToday)->Saw(0x4444));
}

// A record written by an earlier call is read back, and a reader holding
// it open only delays the save's move.
TEST_F(DoorFilesTest, TheRecordIsReadBackAndAnOpenReaderOnlyDelaysTheMove) {
    const std::string readers = Path("readers");
    ASSERT_TRUE(OpenReadMarksStore(Caller(), readers));
    ReadMarksRecord().AddDay(kYesterday).AddSeen(0x5555);
    ReadMarksChanged();
    ASSERT_TRUE(SaveReadMarks());
    CloseReadMarksStore();

    ASSERT_TRUE(OpenReadMarksStore(Caller(), readers));
    ASSERT_NE(ReadMarksRecord().Day(kYesterday), nullptr);
    EXPECT_TRUE(ReadMarksRecord().Day(kYesterday)->Saw(0x5555));
    ReadMarksRecord().AddDay(kToday).AddSeen(0x6666);
    ReadMarksChanged();
    const std::string record = readers + "\\" + marks::RecordFileName(Caller());
    HANDLE reader = ::CreateFileA(record.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    std::thread closer([reader] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::CloseHandle(reader);
    });
    const bool saved = SaveReadMarks();
    closer.join();
    ASSERT_TRUE(saved);
    const marks::Record onDisk = Decode(Slurp(record));
    ASSERT_NE(onDisk.Day(kToday), nullptr);
    EXPECT_TRUE(onDisk.Day(kToday)->Saw(0x6666));
    EXPECT_TRUE(onDisk.Day(kYesterday)->Saw(0x5555));
}

// Another program holding the record without sharing it (a backup, an
// editor) while the save comes, and letting go soon after: the save fails
// and keeps the marks rather than writing over what another node saved,
// and the next one has both.
TEST_F(DoorFilesTest, ARecordHeldUnsharedIsNotWrittenOver) {
    const std::string readers = Path("readers");
    ASSERT_TRUE(OpenReadMarksStore(Caller(), readers));
    marks::Record theirs;
    theirs.AddDay(kYesterday).AddSeen(0x7777);
    OtherNode other(readers);
    ASSERT_TRUE(other.Lock());
    ASSERT_TRUE(other.Write(theirs));
    other.Unlock();
    ReadMarksRecord().AddDay(kToday).AddSeen(0x8888);
    ReadMarksChanged();

    const std::string record = readers + "\\" + marks::RecordFileName(Caller());
    HANDLE holder = ::CreateFileA(record.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    std::thread closer([holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::CloseHandle(holder);
    });
    kit::toldHost.clear();
    const bool saved = SaveReadMarks();
    closer.join();
    EXPECT_FALSE(saved);
    EXPECT_EQ(kit::toldHost.find("damaged"), std::string::npos) << kit::toldHost;
    const marks::Record held = Decode(Slurp(record));
    ASSERT_NE(held.Day(kYesterday), nullptr);
    EXPECT_TRUE(held.Day(kYesterday)->Saw(0x7777));

    ASSERT_TRUE(SaveReadMarks());
    const marks::Record onDisk = Decode(Slurp(record));
    ASSERT_NE(onDisk.Day(kToday), nullptr);
    ASSERT_NE(onDisk.Day(kYesterday), nullptr);
    EXPECT_TRUE(onDisk.Day(kToday)->Saw(0x8888));
    EXPECT_TRUE(onDisk.Day(kYesterday)->Saw(0x7777));
}

// readers/ as a directory junction to a folder elsewhere: the marks are
// off, nothing is written there. Wine may not make junctions: then the
// test says so and skips.
bool MakeJunction(const std::string& at, const std::string& target) {
    if (!::CreateDirectoryA(at.c_str(), nullptr)) return false;
    HANDLE dir = ::CreateFileA(at.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (dir == INVALID_HANDLE_VALUE) return false;
    std::wstring substitute = L"\\??\\";
    for (char c : target) substitute.push_back(static_cast<wchar_t>(c));
    const USHORT substituteBytes = static_cast<USHORT>(substitute.size() * sizeof(wchar_t));
    // REPARSE_DATA_BUFFER's mount point form: tag, sizes, the substitute
    // name and an empty print name, each ended by a NUL.
    std::string buffer(8 + 8 + substituteBytes + 2 + 2, '\0');
    auto put16 = [&buffer](std::size_t at, USHORT value) { std::memcpy(&buffer[at], &value, 2); };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(&buffer[0], &tag, 4);
    put16(4, static_cast<USHORT>(buffer.size() - 8));
    put16(8, 0);                                           // substitute name offset
    put16(10, substituteBytes);                            // and length
    put16(12, static_cast<USHORT>(substituteBytes + 2));   // print name offset
    put16(14, 0);
    std::memcpy(&buffer[16], substitute.data(), substituteBytes);
    DWORD returned = 0;
    const bool made = ::DeviceIoControl(dir, FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()),
                                        nullptr, 0, &returned, nullptr) != 0;
    ::CloseHandle(dir);
    const DWORD attributes = ::GetFileAttributesA(at.c_str());
    return made && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

TEST_F(DoorFilesTest, AReparsePointAtReadersTurnsTheMarksOff) {
    const std::string elsewhere = Path("elsewhere");
    ASSERT_TRUE(::CreateDirectoryA(elsewhere.c_str(), nullptr));
    const std::string readers = Path("readers");
    if (!MakeJunction(readers, elsewhere)) {
        GTEST_SKIP() << "this system made no junction at " << readers;
    }
    kit::toldHost.clear();
    EXPECT_FALSE(OpenReadMarksStore(Caller(), readers));
    EXPECT_FALSE(ReadMarksOn());
    EXPECT_NE(kit::toldHost.find("is a link, not a directory of its own"), std::string::npos) << kit::toldHost;
    EXPECT_EQ(::GetFileAttributesA((elsewhere + "\\" + marks::RecordFileName(Caller())).c_str()),
              INVALID_FILE_ATTRIBUTES);
}

// A plain file where readers/ goes: no directory, the marks off.
TEST_F(DoorFilesTest, AFileAtReadersTurnsTheMarksOff) {
    const std::string readers = Path("readers");
    std::FILE* file = std::fopen(readers.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    kit::toldHost.clear();
    EXPECT_FALSE(OpenReadMarksStore(Caller(), readers));
    EXPECT_FALSE(ReadMarksOn());
    EXPECT_NE(kit::toldHost.find("read marks are off for this call"), std::string::npos) << kit::toldHost;
}

constexpr const char* kDoor32 =
    "2\r\n424\r\n38400\r\nMystic 1.12\r\n7\r\nJohn Smith\r\nJS\r\n100\r\n45\r\n1\r\n3\r\n\x1a";

// The drop file named by a Windows path, as a host hands it over: its
// name is what follows the last backslash, in any case, and a directory
// given with backslashes is searched.
TEST_F(DoorFilesTest, TheDropFileIsFoundByAWindowsPath) {
    const std::string node = Path("NODE3");
    ASSERT_TRUE(::CreateDirectoryA(node.c_str(), nullptr));
    std::FILE* file = std::fopen((node + "\\DOOR32.SYS").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs(kDoor32, file);
    std::fclose(file);
    for (const std::string& given : {node + "\\DOOR32.SYS", node + "\\door32.sys", node + "\\", node}) {
        kit::DropFileInfo info;
        std::string error;
        ASSERT_TRUE(kit::ReadDropFile(given.c_str(), info, error)) << given << ": " << error;
        EXPECT_EQ(info.commType, 2) << given;
        EXPECT_EQ(info.handle, 424) << given;
        EXPECT_EQ(info.node, 3) << given;
    }
}

}   // namespace
