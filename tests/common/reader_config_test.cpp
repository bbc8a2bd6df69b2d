/*
 * Checks the 506-byte configuration record from its byte layout up to saving it under awkward
 * conditions. Expected records are built by hand as bytes, and most file tests write one, load or
 * save through the functions under test, and compare the file, its mode, its owner and the names
 * left in the directory. Saves that need another user or a file size limit run in a forked child,
 * so the test process keeps its own rights. The tests that hand files to other users skip
 * themselves when not run as root.
 */
#include "common/reader_config.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <cstring>

#include <filesystem>

#include <algorithm>
#include <cerrno>

#include "tests/common/common_helpers.h"

namespace {

using common_test::Bytes;
using common_test::Holder;
using common_test::InChild;
using common_test::ReadBytes;
using common_test::ScratchDir;
using common_test::WriteBytes;

// Saves a new record at path in a child that first sets itself up (another
// user, a file size limit) with prepare. The child's exit: 0 saved, 1 the save
// failed, 2 prepare failed.
::testing::AssertionResult IsALink(const std::string& path) {
    // lstat looks at the link itself, so a link whose target is missing still counts as one.
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0) return ::testing::AssertionFailure() << path << " is gone";
    if (!S_ISLNK(link.st_mode)) return ::testing::AssertionFailure() << path << " is no longer a link";
    return ::testing::AssertionSuccess();
}

// Passes no load state, so the save has no earlier reading to compare the file with.
bool SaveNewRecord(const std::string& path) {
    ReaderConfig config;
    NewReaderConfig(config);
    return SaveReaderConfig(path.c_str(), config);
}

template <typename Prepare>
int SaveNewRecordInChild(const std::string& path, Prepare prepare) {
    // Capturing by reference works across the fork, since the child has its own copy of the
    // parent's memory.
    return InChild([&path, &prepare] {
        if (!prepare()) {
            return 2;
        }
        return SaveNewRecord(path) ? 0 : 1;
    });
}

Bytes NewRecordBytes() {
    Bytes bytes(kReaderConfigSize, 0);
    // The four leading fields are 16-bit, low byte first, and all are 1 in a new record: 1 at
    // offsets 0, 2, 4 and 6, zero in between.
    for (std::size_t i = 0; i < 8; i += 2) {
        bytes[i] = 1;
    }
    // Only the seven letters are copied; the zeros already there end the text.
    std::memcpy(bytes.data() + 338, "GSZ.EXE", 7);
    bytes[470] = 1;   // read marks on in a new record
    return bytes;
}

// A record as a sysop's SETUP might have left it: every field used, junk
// after the terminators, and reserved bytes that mean something elsewhere.
Bytes UsedRecordBytes() {
    Bytes bytes = NewRecordBytes();
    bytes[0] = 0;
    bytes[6] = 3;
    // Five slots of 66 bytes start at offset 8, so the last one ends at 338, where the transfer
    // command begins.
    for (std::size_t slot = 0; slot < 5; ++slot) {
        const std::string dir = "/bbs/kestrel/day" + std::to_string(slot) + "/";
        std::memcpy(bytes.data() + 8 + slot * 66, dir.c_str(), dir.size() + 1);
        // The path is 18 characters long, so byte 40 of the slot is well past its end. A save that
        // rebuilt the slots from their texts alone would lose this byte.
        bytes[8 + slot * 66 + 40] = 0xEE;   // after the terminator
    }
    std::memcpy(bytes.data() + 404, "/tmp/", 5);
    // The 36 reserved bytes take offsets 470 to 505, the end of the record. Each gets a different
    // value, so a shifted copy would show.
    for (std::size_t i = 0; i < 36; ++i) {
        bytes[470 + i] = static_cast<uint8_t>(0xA0 + i);
    }
    return bytes;
}

class ReaderConfigFileTest : public ::testing::Test {
protected:
    // Must stay declared before path_, whose initial value is made from it.
    ScratchDir dir_;
    std::string path_ = dir_.File(kConfigFileName);
};

TEST_F(ReaderConfigFileTest, NewRecordSavesAsTheKnownBytes) {
    ASSERT_TRUE(SaveNewRecord(path_));
    EXPECT_EQ(ReadBytes(path_), NewRecordBytes());
    // No temporary file may be left beside the record.
    EXPECT_EQ(dir_.Names(), std::vector<std::string>{kConfigFileName});
}

TEST(ReaderConfigLayoutTest, FieldsSitAtTheirOffsetsLittleEndian) {
    ReaderConfig config;
    NewReaderConfig(config);
    config.downloadEnabled = 0x1234;
    // As a 16-bit value -2 is 0xFFFE, so 0xFE is expected at offset 2 and 0xFF at 3.
    config.swapEnabled = -2;
    config.useXmsEms = 0;
    config.issuesKept = 5;
    std::strcpy(config.packetDirs[3], "D3/");
    std::strcpy(config.transferCommand, "/usr/bin/kstdsz");
    std::strcpy(config.swapDirectory, "SW/");
    config.reserved[35] = 0x5A;

    const auto bytes = EncodeReaderConfig(config);

    EXPECT_EQ(bytes[0], 0x34);
    EXPECT_EQ(bytes[1], 0x12);
    EXPECT_EQ(bytes[2], 0xFE);
    EXPECT_EQ(bytes[3], 0xFF);
    EXPECT_EQ(bytes[4], 0);
    EXPECT_EQ(bytes[6], 5);
    // Four bytes for three characters, so the terminator is compared too.
    EXPECT_EQ(std::memcmp(bytes.data() + 8 + 3 * 66, "D3/", 4), 0);
    EXPECT_EQ(std::memcmp(bytes.data() + 338, "/usr/bin/kstdsz", 16), 0);
    EXPECT_EQ(std::memcmp(bytes.data() + 404, "SW/", 4), 0);
    // reserved[35] is at 470 + 35, the last byte of the record.
    EXPECT_EQ(bytes[505], 0x5A);

    ReaderConfig back;
    DecodeReaderConfig(bytes.data(), bytes.size(), back);
    EXPECT_EQ(back.downloadEnabled, 0x1234);
    EXPECT_EQ(back.swapEnabled, -2);
    EXPECT_STREQ(back.packetDirs[3], "D3/");
    EXPECT_STREQ(back.transferCommand, "/usr/bin/kstdsz");
    EXPECT_EQ(EncodeReaderConfig(back), bytes);
}

TEST(ReaderConfigLayoutTest, UnterminatedTextIsCutInMemoryButReservedBytesAreKept) {
    // No zero anywhere, so no text field has an end of its own.
    Bytes bytes(kReaderConfigSize, 'A');
    ReaderConfig config;
    DecodeReaderConfig(bytes.data(), bytes.size(), config);

    for (const auto& slot : config.packetDirs) {
        // The field is 66 bytes; the last one is given up for the terminator.
        EXPECT_EQ(std::strlen(slot), 65u);
    }
    EXPECT_EQ(std::strlen(config.transferCommand), 65u);
    EXPECT_EQ(std::strlen(config.swapDirectory), 65u);
    for (const uint8_t b : config.reserved) {
        EXPECT_EQ(b, 'A');
    }
}

// The read marks' switch lives in the first reserved byte: on in a new
// record, off in an old one (zeros there) and for any byte but 1.
TEST(ReaderConfigReadMarks, NewOnOldOffOnlyOneIsOn) {
    ReaderConfig config;
    NewReaderConfig(config);
    EXPECT_TRUE(ReadMarksEnabled(config));
    EXPECT_EQ(EncodeReaderConfig(config)[470], 1);
    // Each of these is nonzero or zero but not 1, so a plain test for nonzero would wrongly turn
    // the marks on for three of them.
    for (const uint8_t byte : {0, 2, 0x80, 0xFF}) {
        Bytes bytes = NewRecordBytes();
        bytes[470] = byte;
        DecodeReaderConfig(bytes.data(), bytes.size(), config);
        EXPECT_FALSE(ReadMarksEnabled(config)) << int(byte);
    }
    SetReadMarksEnabled(config, true);
    EXPECT_EQ(config.reserved[0], 1);
    SetReadMarksEnabled(config, false);
    EXPECT_EQ(config.reserved[0], 0);
}

struct ShortCase {
    // How many bytes of the record the decoder is given; the other members are what the fields
    // should hold afterwards.
    std::size_t n;
    int16_t swapEnabled;
    int16_t useXmsEms;
    const char* transferCommand;
};

class ReaderConfigShortTest : public ::testing::TestWithParam<ShortCase> {};

TEST_P(ReaderConfigShortTest, FieldsNotReachedKeepTheNewValues) {
    // A record of zeros but for "C:\\X" as the transfer command.
    Bytes bytes(kReaderConfigSize, 0);
    std::memcpy(bytes.data() + 338, "C:\\X", 4);
    ReaderConfig config;
    // With 3 bytes only the low half of swapEnabled arrives: the new value 0x0001 gets a zero low
    // byte and becomes 0, while useXmsEms stays 1. With 338 the data ends just before the transfer
    // command, which keeps "GSZ.EXE"; with 340 its first two bytes arrive and the text is "C:".
    DecodeReaderConfig(bytes.data(), GetParam().n, config);
    EXPECT_EQ(config.downloadEnabled, 0);
    EXPECT_EQ(config.swapEnabled, GetParam().swapEnabled);
    EXPECT_EQ(config.useXmsEms, GetParam().useXmsEms);
    EXPECT_STREQ(config.transferCommand, GetParam().transferCommand);
}

INSTANTIATE_TEST_SUITE_P(Lengths, ReaderConfigShortTest,
                         ::testing::Values(ShortCase{2, 1, 1, "GSZ.EXE"}, ShortCase{3, 0, 1, "GSZ.EXE"},
                                           ShortCase{338, 0, 0, "GSZ.EXE"},
                                           // A text cut short is not finished with "Z.EXE".
                                           ShortCase{340, 0, 0, "C:"}, ShortCase{505, 0, 0, "C:\\X"}));

TEST_F(ReaderConfigFileTest, MissingFile) {
    // Zeroed first, so the match with a fresh record below can come only from the load filling it
    // in.
    ReaderConfig config{};
    // The two loaders differ on purpose: the door reports that there is no file, while setup goes
    // on with the values of a new record.
    EXPECT_EQ(LoadReaderConfigForDoor(path_.c_str(), config), ConfigLoadResult::openFailed);
    LoadReaderConfigForSetup(path_.c_str(), config);
    EXPECT_EQ(EncodeReaderConfig(config), EncodeReaderConfig([] {
                  ReaderConfig fresh;
                  NewReaderConfig(fresh);
                  return fresh;
              }()));
}

TEST_F(ReaderConfigFileTest, LoadAndSaveGiveTheFileBackByteForByte) {
    const Bytes used = UsedRecordBytes();
    WriteBytes(path_, used);

    ReaderConfig config;
    ASSERT_EQ(LoadReaderConfigForDoor(path_.c_str(), config), ConfigLoadResult::ok);
    EXPECT_EQ(config.issuesKept, 3);
    EXPECT_STREQ(config.packetDirs[4], "/bbs/kestrel/day4/");

    LoadReaderConfigForSetup(path_.c_str(), config);
    ASSERT_TRUE(SaveReaderConfig(path_.c_str(), config));
    // This covers the bytes after the terminators and the reserved ones too, which the save must
    // carry through unchanged.
    EXPECT_EQ(ReadBytes(path_), used);
}

TEST_F(ReaderConfigFileTest, A505ByteFileFailsTheDoorAndLoadsInSetup) {
    Bytes bytes = UsedRecordBytes();
    // One byte short of a full record, which is enough for the door to refuse it.
    bytes.resize(505);
    WriteBytes(path_, bytes);

    ReaderConfig config;
    EXPECT_EQ(LoadReaderConfigForDoor(path_.c_str(), config), ConfigLoadResult::shortFile);

    LoadReaderConfigForSetup(path_.c_str(), config);
    EXPECT_STREQ(config.swapDirectory, "/tmp/");
    ASSERT_TRUE(SaveReaderConfig(path_.c_str(), config));
    // The byte that was missing is written with its new-record value, zero, so the file is whole
    // again.
    bytes.push_back(0);
    EXPECT_EQ(ReadBytes(path_), bytes);
}

TEST_F(ReaderConfigFileTest, A600ByteFileLoadsInBothAndSavesAs506) {
    Bytes bytes = UsedRecordBytes();
    const Bytes record = bytes;
    // Adds 94 bytes after the record. Both loaders pass over them, and the save leaves them out.
    bytes.resize(600, 0x77);
    WriteBytes(path_, bytes);

    ReaderConfig door;
    ASSERT_EQ(LoadReaderConfigForDoor(path_.c_str(), door), ConfigLoadResult::ok);
    const auto loaded = EncodeReaderConfig(door);
    EXPECT_EQ(Bytes(loaded.begin(), loaded.end()), record);

    ReaderConfig setup;
    LoadReaderConfigForSetup(path_.c_str(), setup);
    ASSERT_TRUE(SaveReaderConfig(path_.c_str(), setup));
    EXPECT_EQ(ReadBytes(path_), record);
}

TEST_F(ReaderConfigFileTest, SaveKeepsTheFileModeAndASymbolicLink) {
    const std::string real = dir_.File("REAL.CFG");
    WriteBytes(real, UsedRecordBytes());
    // A mode that a newly made file would hardly get by itself, so finding it afterwards shows
    // that it was kept.
    ASSERT_EQ(::chmod(real.c_str(), 0604), 0);
    // The target is a relative name, to be resolved from the link's directory and not from the
    // working directory of the test.
    ASSERT_EQ(::symlink("REAL.CFG", path_.c_str()), 0);

    ASSERT_TRUE(SaveNewRecord(path_));

    EXPECT_TRUE(IsALink(path_));
    struct stat target {};
    ASSERT_EQ(::stat(real.c_str(), &target), 0);
    EXPECT_EQ(target.st_mode & 07777, 0604u);
    EXPECT_EQ(ReadBytes(real), NewRecordBytes());
}

TEST_F(ReaderConfigFileTest, SaveWhileAnotherProcessHoldsTheFileFails) {
    const Bytes used = UsedRecordBytes();
    WriteBytes(path_, used);
    // The file is held by another process for the length of this test, and the save has to give up
    // and leave the old bytes.
    Holder holder(path_, O_RDWR);
    ASSERT_TRUE(holder.Holding());

    EXPECT_FALSE(SaveNewRecord(path_));
    EXPECT_EQ(ReadBytes(path_), used);
    EXPECT_EQ(dir_.Names(), std::vector<std::string>{kConfigFileName});
}

// The file is writable, its directory is not: the record goes over the old
// one in place.
TEST_F(ReaderConfigFileTest, SaveInAReadOnlyDirectoryWritesInPlace) {
    WriteBytes(path_, UsedRecordBytes());
    // The child may run as a user who does not own the file, so everyone needs write permission on
    // it.
    ASSERT_EQ(::chmod(path_.c_str(), 0666), 0);
    // Without write permission on the directory no temporary can be made there and nothing can be
    // renamed over the file.
    ASSERT_EQ(::chmod(dir_.Path().c_str(), 0555), 0);
    struct stat before {};
    ASSERT_EQ(::stat(path_.c_str(), &before), 0);

    // Run as a user the directory's modes apply to, even when the tests
    // run as root.
    const std::string path = path_;
    // The group is changed before the user, because after setuid the child no longer has the right
    // to change it.
    const int status =
        SaveNewRecordInChild(path, [] { return ::geteuid() != 0 || (::setgid(65534) == 0 && ::setuid(65534) == 0); });

    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadBytes(path_), NewRecordBytes());
    struct stat after {};
    ASSERT_EQ(::stat(path_.c_str(), &after), 0);
    // The same inode shows that the record was written into the old file and not put in its place
    // by a rename.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(dir_.Names(), std::vector<std::string>{kConfigFileName});
}

// A sysop who is not root saves the door user's file through the group:
// owner, group and mode stay, so the door can still read it.
struct KeptFileCase {
    const char* name;
    mode_t fileMode;
    // Decides whether the sysop could make a new file next to the old one; the result has to be
    // the same either way.
    mode_t dirMode;
};

class SaveKeepsTheFileTest : public ::testing::TestWithParam<KeptFileCase> {};

TEST_P(SaveKeepsTheFileTest, OwnerGroupAndModeStay) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to hand the file to other users";
    }
    constexpr uid_t kDoorUser = 64001, kSysop = 64002;
    constexpr gid_t kBbsGroup = 64003;
    ScratchDir dir;
    const std::string path = dir.File(kConfigFileName);
    WriteBytes(path, UsedRecordBytes());
    ASSERT_EQ(::chmod(dir.Path().c_str(), GetParam().dirMode), 0);
    ASSERT_EQ(::chown(dir.Path().c_str(), kDoorUser, kBbsGroup), 0);
    ASSERT_EQ(::chown(path.c_str(), kDoorUser, kBbsGroup), 0);
    // Set after chown, which can clear the set-ID bits of a mode.
    ASSERT_EQ(::chmod(path.c_str(), GetParam().fileMode), 0);

    const int status = SaveNewRecordInChild(path, [] {
        const gid_t groups[] = {kBbsGroup};
        // In this order because each step needs rights that the last one gives up. The sysop's own
        // group is not the file's, so access comes only through the supplementary group.
        return ::setgroups(1, groups) == 0 && ::setgid(kSysop) == 0 && ::setuid(kSysop) == 0;
    });

    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadBytes(path), NewRecordBytes());
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    // A file newly made by the child and renamed into place would belong to kSysop instead.
    EXPECT_EQ(after.st_uid, kDoorUser);
    EXPECT_EQ(after.st_gid, kBbsGroup);
    EXPECT_EQ(after.st_mode & 07777, GetParam().fileMode);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{kConfigFileName});
}

INSTANTIATE_TEST_SUITE_P(Sysop, SaveKeepsTheFileTest,
                         ::testing::Values(KeptFileCase{"GroupWritableDirectory", 0660, 0775},
                                           KeptFileCase{"ReadOnlyDirectory", 0664, 0755},
                                           KeptFileCase{"Setgid", 02660, 02775}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReaderConfigFileTest, SaveKeepsOwnModeAndAtomicRename) {
    WriteBytes(path_, UsedRecordBytes());
    ASSERT_EQ(::chmod(path_.c_str(), 0640), 0);
    ASSERT_TRUE(SaveNewRecord(path_));
    struct stat after {};
    ASSERT_EQ(::stat(path_.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadBytes(path_), NewRecordBytes());
}

TEST_F(ReaderConfigFileTest, SaveKeepsHardLinks) {
    WriteBytes(path_, UsedRecordBytes());
    const std::string other = dir_.File("KSTREAD.LNK");
    ASSERT_EQ(::link(path_.c_str(), other.c_str()), 0);
    ASSERT_TRUE(SaveNewRecord(path_));
    // Read through the second name: a rename over the first would have left the old record here.
    EXPECT_EQ(ReadBytes(other), NewRecordBytes());
    struct stat a {
    }, b{};
    ASSERT_EQ(::stat(path_.c_str(), &a), 0);
    ASSERT_EQ(::stat(other.c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
}

// ACLs live in extended attributes; any of them keeps the file in place.
TEST_F(ReaderConfigFileTest, SaveKeepsExtendedAttributes) {
    WriteBytes(path_, UsedRecordBytes());
    // Not every file system takes user attributes, so a failure here skips the test.
    if (::setxattr(path_.c_str(), "user.kestrel", "kept", 4, 0) != 0) {
        GTEST_SKIP() << "no user extended attributes here: " << std::strerror(errno);
    }
    ASSERT_TRUE(SaveNewRecord(path_));
    char value[8] = {};
    EXPECT_EQ(::getxattr(path_.c_str(), "user.kestrel", value, sizeof value), 4);
    EXPECT_STREQ(value, "kept");
    EXPECT_EQ(ReadBytes(path_), NewRecordBytes());
}

// The link stays a link; the record goes to the file it names, made when
// it is missing.
TEST_F(ReaderConfigFileTest, SaveThroughADanglingLinkMakesItsTarget) {
    // Only the directory is made. The file the link names is missing, and the save has to create
    // it there instead of replacing the link.
    ASSERT_EQ(::mkdir(dir_.File("real").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("real/KSTREAD.CFG", path_.c_str()), 0);
    ASSERT_TRUE(SaveNewRecord(path_));
    EXPECT_TRUE(IsALink(path_));
    EXPECT_EQ(ReadBytes(dir_.File("real/KSTREAD.CFG")), NewRecordBytes());
}

// A save killed half-way left its temporary: the next save removes it, and
// leaves a live process's one alone.
TEST_F(ReaderConfigFileTest, SaveRemovesTheStaleTemporariesOfKilledSaves) {
    // A child that ends at once and is waited for gives a pid that no longer belongs to a process.
    const pid_t dead = ::fork();
    if (dead == 0) {
        ::_exit(0);
    }
    ASSERT_GT(dead, 0);
    ::waitpid(dead, nullptr, 0);
    // A temporary is named after the record with ".new" and the pid of the saving process, which
    // is how a later save can tell whether its owner still runs.
    const std::string stale = path_ + ".new" + std::to_string(dead);
    const std::string live = path_ + ".new1";   // init never goes away
    WriteBytes(stale, {1, 2, 3});
    WriteBytes(live, {4, 5, 6});
    ASSERT_TRUE(SaveNewRecord(path_));
    auto names = dir_.Names();
    // The directory lists its names in no fixed order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{kConfigFileName, "KSTREAD.CFG.new1"}));
}

class ReaderConfigDiskFullTest : public ::testing::TestWithParam<bool> {};

TEST_P(ReaderConfigDiskFullTest, SaveThatRunsOutOfSpaceLeavesTheOldFile) {
    // Without an old file the directory has to end up empty; with one, its bytes must be
    // unchanged.
    const bool existed = GetParam();
    ScratchDir dir;
    const std::string path = dir.File(kConfigFileName);
    const Bytes used = UsedRecordBytes();
    if (existed) {
        WriteBytes(path, used);
    }

    // A file size limit stops the write part-way, as a full disk would.
    const int status = SaveNewRecordInChild(path, [] {
        ::signal(SIGXFSZ, SIG_IGN);
        // 100 bytes is less than the 506 of the record. With SIGXFSZ ignored, the write past the
        // limit returns an error instead of killing the child.
        const rlimit limit{100, 100};
        return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    });

    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);   // the save failed
    if (existed) {
        EXPECT_EQ(ReadBytes(path), used);
        EXPECT_EQ(dir.Names(), std::vector<std::string>{kConfigFileName});
    } else {
        EXPECT_TRUE(dir.Names().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(OldFile, ReaderConfigDiskFullTest, ::testing::Bool());

// ---- as root over a directory a BBS user owns --------------------------

constexpr uid_t kBbsUser = 12345;   // a uid without a user: none is needed

// Sets up two directories: door_ belongs to the BBS user, who may plant links there, and rootsOwn_
// to root, with a file that only root may read. The tests then load and save as root through path_
// and see whether the second file was reached.
class RootOverBbsDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root";
        }
        ASSERT_EQ(::chown(door_.Path().c_str(), kBbsUser, kBbsUser), 0);
        WriteBytes(victim_, {'r', 'o', 'o', 't'});
        ASSERT_EQ(::chmod(victim_.c_str(), 0600), 0);
    }
    // A link the BBS user made.
    void PlantLink(const std::string& target, const std::string& at) {
        ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0);
        // lchown changes the link itself; chown would follow it and give root's file to the BBS
        // user.
        ASSERT_EQ(::lchown(at.c_str(), kBbsUser, kBbsUser), 0);
    }
    void ExpectVictimUntouched() {
        EXPECT_EQ(ReadBytes(victim_), (Bytes{'r', 'o', 'o', 't'}));
        struct stat st {};
        ASSERT_EQ(::stat(victim_.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        // The owner is checked as well as the bytes and the mode, since a save that hands files
        // over could change it alone.
        EXPECT_EQ(st.st_uid, 0u);
    }
    // The two directories come before the paths, because members are initialised in the order they
    // are declared.
    ScratchDir door_;
    ScratchDir rootsOwn_;
    std::string path_ = door_.File(kConfigFileName);
    std::string victim_ = rootsOwn_.File("secret");
};

struct PlantedLinkCase {
    const char* name;
    const char* target;   // in root's own directory, or "bbs:" in the door directory
    bool saved;
};

// The parameter comes through WithParamInterface because the fixture is already a Test;
// TestWithParam would bring in a second one.
class PlantedConfigLinkTest : public RootOverBbsDirTest, public ::testing::WithParamInterface<PlantedLinkCase> {};

TEST_P(PlantedConfigLinkTest, RootFollowsOnlyIntoTheLinkOwnersFiles) {
    const std::string target = std::string(GetParam().target);
    std::string aim;
    if (target.rfind("bbs:", 0) == 0) {
        aim = door_.File(target.substr(4).c_str());
        // This target stays unmade, so the link dangles inside the user's own directory.
        if (target != "bbs:missing") {
            WriteBytes(aim, {});
            // The link and its target now have the same owner, the one planted case in which
            // root's save goes through.
            ASSERT_EQ(::chown(aim.c_str(), kBbsUser, kBbsUser), 0);
        }
    } else {
        aim = rootsOwn_.File(GetParam().target);
    }
    PlantLink(aim, path_);
    std::string reason;
    ReaderConfig config;
    NewReaderConfig(config);
    EXPECT_EQ(SaveReaderConfig(path_.c_str(), config, &reason), GetParam().saved) << reason;
    ExpectVictimUntouched();
    EXPECT_TRUE(IsALink(path_));
    if (GetParam().saved) {
        EXPECT_EQ(ReadBytes(aim), NewRecordBytes());
    } else {
        EXPECT_NE(reason.find("not followed"), std::string::npos) << reason;
        // A refusal has to come before anything is created, so neither possible target may exist
        // afterwards.
        EXPECT_FALSE(std::filesystem::exists(rootsOwn_.File("missing")));
        EXPECT_FALSE(std::filesystem::exists(door_.File("missing")));
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, PlantedConfigLinkTest,
                         ::testing::Values(PlantedLinkCase{"RootsFile", "secret", false},
                                           PlantedLinkCase{"MissingInRootsDirectory", "missing", false},
                                           PlantedLinkCase{"TheUsersOwnFile", "bbs:real.cfg", true},
                                           // Made by name in the user's directory, which the user
                                           // could swap for root's meanwhile: refused.
                                           PlantedLinkCase{"MissingInTheUsersDirectory", "bbs:missing", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// What root's SETUP shows is read by the save's rules: a user's link to
// root's file or to a device is not read (nor the device opened).
TEST_F(RootOverBbsDirTest, APlantedLinkIsNotReadEither) {
    for (const std::string& aim : {victim_, std::string("/dev/zero")}) {
        ::unlink(path_.c_str());
        PlantLink(aim, path_);
        ReaderConfig config;
        const ConfigFileState state = LoadReaderConfigForSetup(path_.c_str(), config);
        EXPECT_EQ(state.kind, ConfigFileState::unreadable) << aim;
        EXPECT_NE(state.reason.find("not followed"), std::string::npos) << state.reason;
        // Nothing was read through the link, neither root's bytes nor the zeros of the device.
        EXPECT_EQ(state.headLength, 0u) << aim;
    }
    ExpectVictimUntouched();
}

// Root's own link is root's choice: followed to wherever it points.
TEST_F(RootOverBbsDirTest, RootsOwnLinkIsFollowed) {
    // Made without PlantLink, so the link belongs to root and the owner rule lets it through.
    ASSERT_EQ(::symlink(victim_.c_str(), path_.c_str()), 0);
    ASSERT_TRUE(SaveNewRecord(path_));
    EXPECT_EQ(ReadBytes(victim_), NewRecordBytes());
}

// Links planted under the temporaries' names, for this process's pid and
// for one that is gone: neither is written through, both go.
TEST_F(RootOverBbsDirTest, PlantedTemporariesAreNeitherFollowedNorKept) {
    WriteBytes(path_, NewRecordBytes());
    ASSERT_EQ(::chown(path_.c_str(), kBbsUser, kBbsUser), 0);
    const pid_t dead = ::fork();
    if (dead == 0) {
        ::_exit(0);
    }
    ::waitpid(dead, nullptr, 0);
    for (pid_t pid : {::getpid(), dead}) {
        // Each link aims at root's file, so a save that opened such a name without care would
        // overwrite it.
        PlantLink(victim_, path_ + ".new" + std::to_string(pid));
    }
    ReaderConfig config;
    NewReaderConfig(config);
    config.issuesKept = 4;
    ASSERT_TRUE(SaveReaderConfig(path_.c_str(), config));
    ExpectVictimUntouched();
    EXPECT_EQ(door_.Names(), (std::vector<std::string>{kConfigFileName}));
    // Offset 6 is the low byte of issuesKept, so the new record did reach the file.
    EXPECT_EQ(ReadBytes(path_)[6], 4);
    struct stat st {};
    ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // Root did the save, yet the file still belongs to the BBS user.
    EXPECT_EQ(st.st_uid, kBbsUser);
}

// ---- files that are not regular files ------------------------------------

struct OddFileCase {
    const char* name;
    bool fifo;   // else a directory
    const char* reason;
};

class OddConfigFileTest : public ReaderConfigFileTest, public ::testing::WithParamInterface<OddFileCase> {
protected:
    void SetUp() override {
        if (GetParam().fifo) {
            ASSERT_EQ(::mkfifo(path_.c_str(), 0644), 0);
        } else {
            ASSERT_EQ(::mkdir(path_.c_str(), 0755), 0);
        }
    }
};

// Nothing waits on a FIFO (no writer ever comes here); each is named.
TEST_P(OddConfigFileTest, RefusedAtOnceWithTheReason) {
    ReaderConfig config;
    const ConfigFileState state = LoadReaderConfigForSetup(path_.c_str(), config);
    EXPECT_EQ(state.kind, ConfigFileState::unreadable);
    EXPECT_NE(state.reason.find(GetParam().reason), std::string::npos) << state.reason;
    ReaderConfig fresh;
    NewReaderConfig(fresh);
    // Setup still gets a usable record, the values of a new one, when the file can't be read.
    EXPECT_EQ(EncodeReaderConfig(config), EncodeReaderConfig(fresh));
    EXPECT_NE(LoadReaderConfigForDoor(path_.c_str(), config), ConfigLoadResult::ok);

    std::string reason;
    // The state says the file was unreadable, so the save is refused on that ground.
    EXPECT_FALSE(SaveReaderConfig(path_.c_str(), config, state, &reason));
    EXPECT_NE(reason.find("could not read it"), std::string::npos) << reason;
    reason.clear();
    // Without a state the save has to notice the odd file itself. The reason was cleared just
    // before, so the text of the earlier refusal can't satisfy the next check.
    EXPECT_FALSE(SaveReaderConfig(path_.c_str(), config, &reason));
    EXPECT_FALSE(reason.empty());
    struct stat st {};
    ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
    // The refused saves must not have replaced the FIFO or directory with a regular file.
    EXPECT_EQ(S_ISFIFO(st.st_mode), GetParam().fifo);
}

// "irectory" leaves out the first letter, so it matches with a capital or a small one.
INSTANTIATE_TEST_SUITE_P(Kinds, OddConfigFileTest,
                         ::testing::Values(OddFileCase{"Fifo", true, "a FIFO, not a regular file"},
                                           OddFileCase{"Directory", false, "irectory"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- two SETUPs at once -----------------------------------------------------

TEST_F(ReaderConfigFileTest, ASecondSaveOfTheSameLoadIsRefused) {
    WriteBytes(path_, UsedRecordBytes());
    ReaderConfig first;
    ReaderConfig second;
    const ConfigFileState firstLoad = LoadReaderConfigForSetup(path_.c_str(), first);
    // Both states describe the same bytes. The first save changes the file, so the second state no
    // longer fits it.
    const ConfigFileState secondLoad = LoadReaderConfigForSetup(path_.c_str(), second);
    ASSERT_EQ(firstLoad.kind, ConfigFileState::loaded);
    first.issuesKept = 5;
    second.issuesKept = 2;
    std::string reason;
    ASSERT_TRUE(SaveReaderConfig(path_.c_str(), first, firstLoad, &reason)) << reason;
    EXPECT_FALSE(SaveReaderConfig(path_.c_str(), second, secondLoad, &reason));
    EXPECT_NE(reason.find("changed since setup read it"), std::string::npos) << reason;
    // The refused save left the first one's value in place.
    EXPECT_EQ(ReadBytes(path_)[6], 5);
    // Read again, it saves.
    const ConfigFileState again = LoadReaderConfigForSetup(path_.c_str(), second);
    // Set again because the new load overwrote the whole record, this field included.
    second.issuesKept = 2;
    EXPECT_TRUE(SaveReaderConfig(path_.c_str(), second, again, &reason)) << reason;
    EXPECT_EQ(ReadBytes(path_)[6], 2);
}

// Removed since it was read: refused, and no empty record is left in its
// place (the door would take that for a damaged one).
TEST_F(ReaderConfigFileTest, ARecordRemovedSinceItWasReadIsNotMadeEmpty) {
    WriteBytes(path_, UsedRecordBytes());
    ReaderConfig config;
    const ConfigFileState loaded = LoadReaderConfigForSetup(path_.c_str(), config);
    ASSERT_EQ(loaded.kind, ConfigFileState::loaded);
    ASSERT_EQ(::unlink(path_.c_str()), 0);
    std::string reason;
    EXPECT_FALSE(SaveReaderConfig(path_.c_str(), config, loaded, &reason));
    EXPECT_NE(reason.find("removed since setup read it"), std::string::npos) << reason;
    // Checks that the refusal did not create the file on the way, for example by opening it for
    // writing.
    EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(ReaderConfigFileTest, ARecordMadeSinceAMissingOneIsNotOverwritten) {
    ReaderConfig config;
    const ConfigFileState missing = LoadReaderConfigForSetup(path_.c_str(), config);
    // A missing file is a state of its own. A save made from it expects that there is still
    // nothing at the path.
    ASSERT_EQ(missing.kind, ConfigFileState::missing);
    WriteBytes(path_, UsedRecordBytes());
    std::string reason;
    EXPECT_FALSE(SaveReaderConfig(path_.c_str(), config, missing, &reason));
    EXPECT_NE(reason.find("made since"), std::string::npos) << reason;
    EXPECT_EQ(ReadBytes(path_), UsedRecordBytes());
}

}   // namespace
