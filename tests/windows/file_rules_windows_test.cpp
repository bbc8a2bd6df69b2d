// The file rules on Windows: the shared open's share modes and retries,
// the temporaries, and the record's loads and save through them.
#include <windows.h>

#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/reader_config.h"
#include "common/share_open_windows.h"
#include "common/temp_files.h"
#include "common/unique_fd.h"

namespace {

// Exercises the file layer on a real Windows file system, from the single open up to whole saves
// of the reader's configuration record. The fixture gives a test an empty directory plus helpers
// that write, read, list and identify files without going through the code under test. The tests
// climb in layers: OpenWithRetry with its share modes, then the temporaries, then saves and loads.
// LastOpenAttempts tells about the latest open, so it is read before another one is made; this
// constant is the count it must give when a held file was never let go.
constexpr int kAllAttempts = 51;

// A directory of its own under %TEMP% for each test, removed with what is in it.
class FileRulesTest : public ::testing::Test {
protected:
    // The test's name and the process id together keep tests apart when several processes run them
    // at once. CreateDirectoryA fails on an existing directory, so a test cannot start among
    // leftovers. Without TEMP the directory goes under the current one.
    void SetUp() override {
        const char* base = std::getenv("TEMP");
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::string(base != nullptr ? base : ".") + "\\kestrel-" + info->name() + "-" +
               std::to_string(::GetCurrentProcessId());
        ASSERT_TRUE(::CreateDirectoryA(dir_.c_str(), nullptr)) << dir_;
    }
    // Runs after the test body has returned, so descriptors local to the body are closed and no
    // longer block deletion. Attributes are reset first because DeleteFileA refuses a read-only
    // file. Only one level is cleared: a subdirectory that a test creates must be empty again by
    // now, or it and dir_ both stay.
    void TearDown() override {
        WIN32_FIND_DATAA found{};
        const HANDLE search = ::FindFirstFileA((dir_ + "\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::string name = found.cFileName;
                if (name == "." || name == "..") {
                    continue;
                }
                const std::string path = dir_ + "\\" + name;
                ::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                    ::RemoveDirectoryA(path.c_str());
                } else {
                    ::DeleteFileA(path.c_str());
                }
            } while (::FindNextFileA(search, &found));
            ::FindClose(search);
        }
        ::RemoveDirectoryA(dir_.c_str());
    }
    std::string Path(const char* name) const { return dir_ + "\\" + name; }

    // A failed ASSERT here leaves only this helper, not the calling test, which goes on without
    // the file.
    static void Write(const std::string& path, const std::string& bytes) {
        FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr) << path;
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
    }
    // The marker keeps a file that cannot be opened apart from an empty one, which gives "".
    static std::string Read(const std::string& path) {
        std::string bytes;
        FILE* in = std::fopen(path.c_str(), "rb");
        if (in == nullptr) {
            return "<missing>";
        }
        // The int keeps a 0xFF byte distinct from EOF; with a char the loop could stop in the
        // middle of a binary record.
        for (int c; (c = std::fgetc(in)) != EOF;) {
            bytes += char(c);
        }
        std::fclose(in);
        return bytes;
    }
    // The names in the directory, but the ones given.
    std::vector<std::string> Others(std::initializer_list<const char*> known) const {
        // Names come in whatever order the file system lists them, so a caller comparing more than
        // emptiness has to sort. Hidden files are listed too.
        std::vector<std::string> names;
        WIN32_FIND_DATAA found{};
        const HANDLE search = ::FindFirstFileA((dir_ + "\\*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) {
            return names;
        }
        do {
            std::string name = found.cFileName;
            bool skip = name == "." || name == "..";
            for (const char* k : known) {
                skip = skip || name == k;
            }
            if (!skip) {
                names.push_back(name);
            }
        } while (::FindNextFileA(search, &found));
        ::FindClose(search);
        return names;
    }
    // The file's volume and index: whether a save moved a new file in.
    static std::pair<DWORD, uint64_t> Identity(const std::string& path) {
        // Asking for no access reads only metadata, and sharing everything keeps this handle from
        // standing in the way of others. The backup flag lets a directory be opened as well.
        const HANDLE handle = ::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        BY_HANDLE_FILE_INFORMATION info{};
        if (handle != INVALID_HANDLE_VALUE) {
            ::GetFileInformationByHandle(handle, &info);
            ::CloseHandle(handle);
        }
        // The two 32-bit halves make one index: high 1 and low 2 give 0x100000002. The volume
        // number belongs to it because an index is unique only within its volume. A file that
        // could not be opened gives {0, 0}.
        return {info.dwVolumeSerialNumber, (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
    }
    // A symbolic link, or false where this system will not make one. Wine 8
    // says it made it and makes nothing, so the link is looked for.
    static bool MakeLink(const std::string& link, const std::string& target) {
        constexpr DWORD kUnprivileged = 0x2;   // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
        // The first try needs no privilege where the system permits that; a system that does not
        // know the flag rejects the call, and the second try then relies on the privilege to
        // create links.
        if (!::CreateSymbolicLinkA(link.c_str(), target.c_str(), kUnprivileged) &&
            !::CreateSymbolicLinkA(link.c_str(), target.c_str(), 0)) {
            return false;
        }
        // GetFileAttributesA describes the link itself and not its target, so the reparse bit
        // proves that a link is there and not an ordinary file.
        const DWORD attributes = ::GetFileAttributesA(link.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    }

    std::string dir_;
};

// The kept count serves as a fingerprint: a test gives its old and new records different counts,
// so the bytes on disk show which save they came from.
ReaderConfig ConfigWithRecords(int16_t kept) {
    ReaderConfig config{};
    NewReaderConfig(config);
    config.issuesKept = kept;
    return config;
}

// The exact file content a save must produce. Comparing whole strings also catches a leftover tail
// or a partly written record, which loading the record alone might not show.
std::string RecordBytes(const ReaderConfig& config) {
    const auto bytes = EncodeReaderConfig(config);
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// ---- The shared open ----

TEST_F(FileRulesTest, DenyAllHeldGivesUpAfter51Attempts) {
    const std::string path = Path("PACKET.DAT");
    Write(path, "held");
    // A descriptor opened for reading and writing shuts out readers and writers alike, so both
    // accesses below must use up all their attempts.
    UniqueFd holder(OpenWithRetry(path.c_str(), O_RDWR));
    ASSERT_TRUE(holder.Valid());
    for (const int access : {O_RDONLY, O_RDWR}) {
        // Cleared so that a value left by an earlier call cannot pass for the one expected here.
        errno = 0;
        EXPECT_EQ(OpenWithRetry(path.c_str(), access), -1);
        EXPECT_EQ(errno, EACCES);
        EXPECT_EQ(LastOpenAttempts(), kAllAttempts);
    }
}

TEST_F(FileRulesTest, ReleasedDuringTheRetriesIsOpenedLater) {
    const std::string path = Path("PACKET.DAT");
    Write(path, "held");
    UniqueFd holder(OpenWithRetry(path.c_str(), O_RDWR));
    ASSERT_TRUE(holder.Valid());
    // The thread lets go after 500 ms, while the open below is still retrying. The bounds show
    // both halves: more than 11 attempts means it really waited, fewer than 51 that it got in
    // before giving up.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        holder.Reset();
    });
    UniqueFd fd(OpenWithRetry(path.c_str(), O_RDONLY));
    // Joined before anything is checked, since the thread works on holder by reference and must be
    // done before holder goes out of scope.
    release.join();
    EXPECT_TRUE(fd.Valid());
    EXPECT_GT(LastOpenAttempts(), 11);
    EXPECT_LT(LastOpenAttempts(), kAllAttempts);
}

TEST_F(FileRulesTest, SharedReaderLetsReadersInAndKeepsWritersOut) {
    const std::string path = Path("PACKET.DAT");
    Write(path, "read");
    UniqueFd reader(OpenWithRetry(path.c_str(), O_RDONLY));
    ASSERT_TRUE(reader.Valid());
    {
        UniqueFd second(OpenWithRetry(path.c_str(), O_RDONLY));
        EXPECT_TRUE(second.Valid());
        EXPECT_EQ(LastOpenAttempts(), 1);
    }
    // O_TRUNC makes this the harmful case: if the file were emptied before the share mode was
    // granted, a refused writer would still have destroyed what the reader is reading.
    EXPECT_EQ(OpenWithRetry(path.c_str(), O_WRONLY | O_TRUNC), -1);
    EXPECT_EQ(LastOpenAttempts(), kAllAttempts);
    EXPECT_EQ(Read(path), "read");   // the truncation waits for the share mode
}

TEST_F(FileRulesTest, OtherFailuresGiveUpAtOnce) {
    Write(Path("THERE"), "x");
    ASSERT_TRUE(::CreateDirectoryA(Path("DIR").c_str(), nullptr));
    // Failures that waiting cannot cure, so one attempt has to be enough. The second case shows
    // that O_CREAT makes the file but not its missing parent directory; the last needs THERE to
    // exist beforehand.
    const struct {
        std::string path;
        int flags;
        int error;
    } cases[] = {
        {Path("MISSING"), O_RDONLY, ENOENT},
        {Path("NO\\SUCH"), O_RDWR | O_CREAT, ENOENT},
        {Path("DIR"), O_RDONLY, EISDIR},
        {Path("THERE"), O_RDWR | O_CREAT | O_EXCL, EEXIST},
    };
    for (const auto& c : cases) {
        errno = 0;
        EXPECT_EQ(OpenWithRetry(c.path.c_str(), c.flags), -1) << c.path;
        EXPECT_EQ(errno, c.error) << c.path;
        EXPECT_EQ(LastOpenAttempts(), 1) << c.path;
    }
}

TEST_F(FileRulesTest, CreatesAndTruncatesOnceHeld) {
    const std::string path = Path("NEW.DAT");
    {
        UniqueFd fd(OpenWithRetry(path.c_str(), O_WRONLY | O_CREAT));
        ASSERT_TRUE(fd.Valid());
        ASSERT_EQ(::_write(fd.Get(), "a\nb", 3), 3);
    }
    EXPECT_EQ(Read(path), "a\nb");   // binary: no CR added
    {
        // The scope above has closed the first descriptor, so nothing holds the file now. The
        // three bytes written there must be gone after this open, although nothing is written
        // through it.
        UniqueFd fd(OpenWithRetry(path.c_str(), O_RDWR | O_TRUNC));
        ASSERT_TRUE(fd.Valid());
    }
    EXPECT_EQ(Read(path), "");
}

TEST_F(FileRulesTest, NoReparseRefusesALink) {
    const std::string target = Path("REAL.DAT");
    const std::string link = Path("LINK.DAT");
    Write(target, "real");
    if (!MakeLink(link, target)) {
        GTEST_SKIP() << "no symbolic link can be made here (wine 8 makes none)";
    }
    errno = 0;
    EXPECT_EQ(OpenWithRetry(link.c_str(), O_RDONLY | kOpenNoReparse), -1);
    EXPECT_EQ(errno, ELOOP);
    // The same link opens without the flag, which shows that the refusal came from kOpenNoReparse
    // and not from a broken link.
    UniqueFd followed(OpenWithRetry(link.c_str(), O_RDONLY));
    EXPECT_TRUE(followed.Valid());
}

// ---- Temporaries ----

TEST_F(FileRulesTest, StaleTemporariesGoAndLiveOnesStay) {
    const std::string target = Path("KSTREAD.CFG");
    const std::string own = target + ".new" + std::to_string(::GetCurrentProcessId());
    // The digits after ".new" are the writer's process id. 4294967292 lies just below the 32-bit
    // limit, where no running process is expected, so this file counts as abandoned. The directory
    // below has such a number too but must stay, and ".newer" has no number at all.
    Write(target + ".new4294967292", "dead writer");
    Write(own, "this writer");
    ASSERT_TRUE(::CreateDirectoryA((target + ".new4294967288").c_str(), nullptr));
    Write(target + ".newer", "not a temporary");
    RemoveStaleTemporaries(target, "new");
    std::vector<std::string> left = Others({});
    // Both lists are sorted because the place of this process's file depends on its id: ".new1200"
    // sorts before ".new4294967288", ".new5000" after it.
    std::sort(left.begin(), left.end());
    const std::string ownName = "KSTREAD.CFG.new" + std::to_string(::GetCurrentProcessId());
    std::vector<std::string> expected = {ownName, "KSTREAD.CFG.new4294967288", "KSTREAD.CFG.newer"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);

    std::string name;
    UniqueFd fd(CreateTemporary(target, "new", 0600, name));   // the leftover of this pid goes first
    ASSERT_TRUE(fd.Valid());
    EXPECT_EQ(name, own);
    EXPECT_EQ(::_write(fd.Get(), "t", 1), 1);
}

// ---- The record ----

TEST_F(FileRulesTest, SaveMakesTheRecordBothLoadsRead) {
    const std::string path = Path("KSTREAD.CFG");
    std::string reason;
    ASSERT_TRUE(SaveReaderConfig(path.c_str(), ConfigWithRecords(7), &reason)) << reason;
    EXPECT_EQ(Read(path), RecordBytes(ConfigWithRecords(7)));
    // An empty list means that the save left no temporary beside the record.
    EXPECT_TRUE(Others({"KSTREAD.CFG"}).empty());

    ReaderConfig door{};
    EXPECT_EQ(LoadReaderConfigForDoor(path.c_str(), door), ConfigLoadResult::ok);
    EXPECT_EQ(door.issuesKept, 7);
    ReaderConfig setup{};
    const ConfigFileState state = LoadReaderConfigForSetup(path.c_str(), setup);
    EXPECT_EQ(state.kind, ConfigFileState::loaded);
    // The record's full size in bytes. Since the file was just compared with the encoder's output,
    // a change to the encoded layout shows up here.
    EXPECT_EQ(state.size, 506);
    EXPECT_EQ(setup.issuesKept, 7);
}

TEST_F(FileRulesTest, SaveReplacesTheRecordByANewFile) {
    const std::string path = Path("KSTREAD.CFG");
    // The old file is longer than a record. The setup load must still accept it, and the save must
    // leave exactly one record with none of the extra text behind it.
    Write(path, RecordBytes(ConfigWithRecords(1)) + "a longer old file");
    ASSERT_TRUE(::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_HIDDEN));
    const auto before = Identity(path);
    ReaderConfig config{};
    // The state from this load goes into the save, which uses it to notice that the file has
    // changed in between; here nothing has, so the save goes through.
    const ConfigFileState loaded = LoadReaderConfigForSetup(path.c_str(), config);
    ASSERT_EQ(loaded.kind, ConfigFileState::loaded);
    std::string reason;
    ASSERT_TRUE(SaveReaderConfig(path.c_str(), ConfigWithRecords(9), loaded, &reason)) << reason;
    EXPECT_EQ(Read(path), RecordBytes(ConfigWithRecords(9)));
    EXPECT_NE(Identity(path), before);   // moved in, not written over
    // A new file would not be hidden by itself, so the save has to carry the attribute over from
    // the old one.
    EXPECT_NE(::GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_TRUE(Others({"KSTREAD.CFG"}).empty());
}

// The file's access list as text: its own entries and whether it takes
// the directory's.
std::string AccessList(const std::string& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // A copy, because the call takes the name as a pointer to non-const characters.
    std::string name = path;
    if (::GetNamedSecurityInfoA(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                                nullptr, &descriptor) != ERROR_SUCCESS) {
        return "<unreadable>";
    }
    char* text = nullptr;
    std::string list = "<none>";
    if (::ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                               &text, nullptr)) {
        list = text;
        ::LocalFree(text);
    }
    ::LocalFree(descriptor);
    return list;
}

TEST_F(FileRulesTest, SaveKeepsTheRecordsAccessList) {
    const std::string path = Path("KSTREAD.CFG");
    Write(path, RecordBytes(ConfigWithRecords(1)));
    PSECURITY_DESCRIPTOR wanted = nullptr;
    // A protected list with full access for everyone and read access for the built-in Users group.
    // Protection cuts off the directory's entries, so a new file that merely inherited its list
    // would differ. Full access lets the test itself still save and delete the file.
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorA("D:P(A;;FA;;;WD)(A;;FR;;;BU)", SDDL_REVISION_1,
                                                                       &wanted, nullptr));
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(::GetSecurityDescriptorDacl(wanted, &present, &dacl, &defaulted));
    std::string name = path;
    // dacl points into the descriptor, so wanted may be freed only after this call.
    ASSERT_EQ(::SetNamedSecurityInfoA(name.data(), SE_FILE_OBJECT,
                                      DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                      dacl, nullptr),
              DWORD{ERROR_SUCCESS});
    ::LocalFree(wanted);
    // Read back from the file instead of reusing the string above, since the system may spell the
    // same entries differently. The comparison after the save is then between two texts made the
    // same way.
    const std::string list = AccessList(path);
    if (list.find("D:P") == std::string::npos) {
        GTEST_SKIP() << "this system keeps no access list given to a file (wine 8 makes one from the mode): " << list;
    }
    const auto before = Identity(path);
    std::string reason;
    ASSERT_TRUE(SaveReaderConfig(path.c_str(), ConfigWithRecords(6), &reason)) << reason;
    EXPECT_NE(Identity(path), before);
    EXPECT_EQ(AccessList(path), list);
    EXPECT_EQ(Read(path), RecordBytes(ConfigWithRecords(6)));
}

TEST_F(FileRulesTest, HardLinkedRecordIsWrittenInPlace) {
    const std::string path = Path("KSTREAD.CFG");
    const std::string other = Path("OTHER.CFG");
    Write(path, RecordBytes(ConfigWithRecords(1)));
    // Moving a new file in would part the two names: OTHER.CFG would keep the old record. The save
    // therefore has to keep the file's identity, and the new bytes must be readable through the
    // other name.
    if (!::CreateHardLinkA(other.c_str(), path.c_str(), nullptr)) {
        GTEST_SKIP() << "no hard link can be made here (error " << ::GetLastError() << ")";
    }
    const auto before = Identity(path);
    std::string reason;
    ASSERT_TRUE(SaveReaderConfig(path.c_str(), ConfigWithRecords(4), &reason)) << reason;
    EXPECT_EQ(Identity(path), before);
    EXPECT_EQ(Read(other), RecordBytes(ConfigWithRecords(4)));
    EXPECT_TRUE(Others({"KSTREAD.CFG", "OTHER.CFG"}).empty());
}

// Another program that only looks at the file (its attributes, as a file
// manager does) passes every share mode, but an open file cannot be
// replaced: the record then goes in place, whole.
TEST_F(FileRulesTest, SaveWritesInPlaceWhereTheMoveIsRefused) {
    const std::string path = Path("KSTREAD.CFG");
    Write(path, RecordBytes(ConfigWithRecords(1)) + "a longer old file");
    // Sharing without FILE_SHARE_DELETE is what blocks the replacement, while reading and writing
    // stay allowed. The longer old content makes the write in place cut the file to the record's
    // length as well.
    const HANDLE looker = ::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(looker, INVALID_HANDLE_VALUE);
    const auto before = Identity(path);
    std::string reason;
    // The result is kept and checked only after the handle is closed; an ASSERT leaving earlier
    // would keep the handle open and stop TearDown from deleting the file.
    const bool saved = SaveReaderConfig(path.c_str(), ConfigWithRecords(8), &reason);
    ::CloseHandle(looker);
    ASSERT_TRUE(saved) << reason;
    EXPECT_EQ(Read(path), RecordBytes(ConfigWithRecords(8)));
    EXPECT_EQ(Identity(path), before);
    EXPECT_TRUE(Others({"KSTREAD.CFG"}).empty());
}

TEST_F(FileRulesTest, SaveRefusedWhileTheRecordIsHeldOrChanged) {
    const std::string path = Path("KSTREAD.CFG");
    const std::string old = RecordBytes(ConfigWithRecords(1));
    Write(path, old);
    ReaderConfig config{};
    const ConfigFileState loaded = LoadReaderConfigForSetup(path.c_str(), config);
    {
        // A single shared reader is enough to refuse the save, which must use up its attempts,
        // give a reason and leave the old record untouched.
        UniqueFd door(OpenWithRetry(path.c_str(), O_RDONLY));   // a node reading it
        ASSERT_TRUE(door.Valid());
        std::string reason;
        EXPECT_FALSE(SaveReaderConfig(path.c_str(), ConfigWithRecords(2), loaded, &reason));
        EXPECT_FALSE(reason.empty());
        EXPECT_EQ(LastOpenAttempts(), kAllAttempts);
    }
    EXPECT_EQ(Read(path), old);
    // Passes no loaded state, so it is not held to what was read earlier. It makes the state in
    // loaded out of date, and the next save has to be refused for that, although nobody holds the
    // file any more.
    ASSERT_TRUE(SaveReaderConfig(path.c_str(), ConfigWithRecords(3)));   // another setup
    std::string reason;
    EXPECT_FALSE(SaveReaderConfig(path.c_str(), ConfigWithRecords(2), loaded, &reason));
    EXPECT_NE(reason.find("changed since setup read it"), std::string::npos) << reason;
    EXPECT_EQ(Read(path), RecordBytes(ConfigWithRecords(3)));
    EXPECT_TRUE(Others({"KSTREAD.CFG"}).empty());
}

TEST_F(FileRulesTest, WhatIsNotARecordFileIsRefused) {
    ASSERT_TRUE(::CreateDirectoryA(Path("DIR").c_str(), nullptr));
    // Five bytes against a record of 506: the open succeeds, so the door's load must report a
    // short file and not a failed open.
    Write(Path("SHORT.CFG"), "short");
    ReaderConfig config{};
    EXPECT_EQ(LoadReaderConfigForDoor(Path("SHORT.CFG").c_str(), config), ConfigLoadResult::shortFile);
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {
        {Path("DIR"), "a directory"},
        {"NUL", "a device"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LoadReaderConfigForDoor(c.path.c_str(), config), ConfigLoadResult::openFailed) << c.path;
        const ConfigFileState state = LoadReaderConfigForSetup(c.path.c_str(), config);
        EXPECT_EQ(state.kind, ConfigFileState::unreadable) << c.path;
        // A find result of 0 means that the reason begins with the expected words; details may
        // follow them.
        EXPECT_EQ(state.reason.find(c.reason), 0u) << state.reason;
        std::string reason;
        EXPECT_FALSE(SaveReaderConfig(c.path.c_str(), ConfigWithRecords(2), &reason)) << c.path;
        EXPECT_EQ(reason.find(c.reason), 0u) << reason;
    }
    // A serial port's name in any directory is the port: setup never opens it.
    const std::string port = Path("COM1");
    // No file is created under this name: the name alone must be enough for both the load and the
    // save to refuse it.
    EXPECT_EQ(LoadReaderConfigForSetup(port.c_str(), config).reason.find("a device"), 0u);
    std::string reason;
    EXPECT_FALSE(SaveReaderConfig(port.c_str(), ConfigWithRecords(2), &reason));
    EXPECT_EQ(reason.find("a device"), 0u) << reason;
}

TEST_F(FileRulesTest, ALinkAtTheRecordsNameIsNotFollowedBySetup) {
    const std::string target = Path("ELSEWHERE.DAT");
    const std::string path = Path("KSTREAD.CFG");
    const std::string old = RecordBytes(ConfigWithRecords(5));
    Write(target, old);
    if (!MakeLink(path, target)) {
        GTEST_SKIP() << "no symbolic link can be made here (wine 8 makes none)";
    }
    ReaderConfig config{};
    const ConfigFileState state = LoadReaderConfigForSetup(path.c_str(), config);
    EXPECT_EQ(state.kind, ConfigFileState::unreadable);
    std::string reason;
    // The target holds a valid record, so only the link can be the cause of the refusal. Following
    // it would have overwritten a file elsewhere, which the unchanged target rules out.
    EXPECT_FALSE(SaveReaderConfig(path.c_str(), ConfigWithRecords(6), &reason));
    EXPECT_NE(reason.find("reparse point"), std::string::npos) << reason;
    EXPECT_EQ(Read(target), old);
    EXPECT_EQ(LoadReaderConfigForDoor(path.c_str(), config), ConfigLoadResult::ok);   // the door reads through it
}

}   // namespace
