// Read marks: which headlines are new, and the record on disk (modes,
// damage, pruning, two writers).
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "door/read_marks.h"
#include "door/screens.h"
#include "tests/reading/reading_session.h"

namespace reading_test {
namespace {

namespace fs = std::filesystem;

// --- The record on disk, through the door's globals --------------------------

std::string Body(const std::vector<std::string>& headlines) {
    std::string body;
    for (const std::string& headline : headlines) body += "\n" + headline + "\nstory text.\n";
    return body;
}

// These tests drive the door's own functions without running the program. SetUp writes the packet
// but does not start the marks, so a test can change the caller, the folder or the files first; a
// stop followed by another Start stands for the next call.
class ReadMarksStore : public ReadingSession {
protected:
    void SetUp() override {
        ReadingSession::SetUp();
        SetReadMarksEnabled(readerConfig, true);
        readers_ = dir_.File("readers");
        // Three headlines here and one in each of the other four sections make 7.
        WriteNews("NEWSLINE.KST", Body({"FIRST", "SECOND", "THIRD"}));
        for (int section = 1; section < 5; ++section) {
            WriteNews(harness::kSectionFiles[section], Body({"ONE IN SECTION " + std::to_string(section)}));
        }
    }
    void TearDown() override {
        // The marks are closed before the base class takes its part away, the reverse of the order
        // in SetUp.
        StopReadMarks();
        ReadingSession::TearDown();
    }
    // The caller and folder are taken as they are at this moment, so a test that changes either
    // one has to do so before the call.
    void Start() { StartReadMarksFor(caller_id_, readers_); }
    std::string RecordPath() const { return readers_ + "/" + marks::RecordFileName(caller_id_); }
    // The viewer's part: the section loaded, all of it shown.
    void ReadWholeSection(int16_t section) {
        // The order matters: loading fills reading, NoteSectionLoaded finds the headlines in those
        // lines, and only then can a page be noted against them. The last line is included, hence
        // lineCount - 1.
        ASSERT_GT(LoadSection(section), 0);
        NoteSectionLoaded(section);
        NotePageShown(0, static_cast<int16_t>(reading.lineCount - 1));
    }
    static int Mode(const std::string& path) {
        struct stat st {};
        // The file type is masked off so that the permission bits alone are compared; -1 stands
        // for a file that is not there and matches no mode.
        return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    }

    marks::Identity caller_id_{.local = false, .userRecord = 3, .name = "Reader"};
    std::string readers_;
};

TEST_F(ReadMarksStore, EverythingNewAtFirst) {
    Start();
    ASSERT_TRUE(ReadMarksOn());
    EXPECT_TRUE(DayIsNew(0));
    EXPECT_EQ(NewInSection(0), 3);
    EXPECT_EQ(NewInSection(1), 1);
    // NewsLine's 3 and one in each of four other sections.
    EXPECT_EQ(NewHeadlinesTotal(), 7);
    EXPECT_EQ(SectionsWithNew(), 5);
    EXPECT_EQ(NewSummaryText(), "7 new headlines in 5 sections");
    // Nothing is written before anything is read.
    EXPECT_FALSE(harness::FileExists(RecordPath()));
}

// The index finds the headlines on the lines the viewer shows: a TAB, a
// control byte or a long headline (cut at a blank for a RIP caller) is
// counted as read once the section has been read, on the next call too.
TEST_F(ReadMarksStore, HeadlinesAreFoundAsTheViewerShowsThem) {
    // 79 characters, which with the four columns of indent is 83 and too wide for a row of 80.
    const std::string longHeadline = "THE COUNCIL VOTES TONIGHT ON THE HARBOUR ROAD AND THE NEW BRIDGE OVER THE RIVER";
    WriteNews("NEWSLINE.KST", Body({"TAB\tIN IT", "BELL\a AND ESC\x1b IN IT", longHeadline}));
    for (const int16_t rip : {0, 1}) {
        session.ripMode = rip;
        StopReadMarks();
        // The record of the round before is deleted while the marks are stopped; otherwise the RIP
        // round would begin with these headlines already seen.
        std::filesystem::remove_all(readers_);
        Start();
        EXPECT_EQ(NewInSection(0), 3) << rip;
        ReadWholeSection(0);
        // The count reaches 0 only if the hashes taken from the loaded lines equal those the index
        // took from the file.
        EXPECT_EQ(NewInSection(0), 0) << rip;
        ASSERT_TRUE(SaveReadMarks());
        StopReadMarks();
        Start();
        // This time the answer comes from the record on disk, checked against an index made
        // afresh.
        EXPECT_EQ(NewInSection(0), 0) << rip;
    }
    // The setting is global and would otherwise carry over.
    session.ripMode = 0;
}

TEST_F(ReadMarksStore, ThePageShownIsSeenAndKeptForTheNextCall) {
    Start();
    ASSERT_GT(LoadSection(0), 0);
    NoteSectionLoaded(0);
    EXPECT_TRUE(ShowsAsNew(1));
    EXPECT_EQ(NextUnseenHeadline(0), 1);
    NotePageShown(0, 4);   // FIRST and SECOND
    EXPECT_EQ(NewInSection(0), 1);
    EXPECT_TRUE(ShowsAsNew(1));   // its mark stays for this call
    EXPECT_EQ(NextUnseenHeadline(0), 7);
    ASSERT_TRUE(SaveReadMarks());
    // A day stops being new once a page of it was shown, even with headlines left unread.
    EXPECT_FALSE(DayIsNew(0));

    StopReadMarks();
    Start();
    EXPECT_EQ(NewInSection(0), 1);
    EXPECT_FALSE(DayIsNew(0));
    ASSERT_GT(LoadSection(0), 0);
    NoteSectionLoaded(0);
    // The mark that stayed during the last call is gone, as the headline was already seen when
    // this one began.
    EXPECT_FALSE(ShowsAsNew(1));
    EXPECT_TRUE(ShowsAsNew(7));
    // One left in NewsLine and four elsewhere.
    EXPECT_EQ(NewSummaryText(), "5 new headlines in 5 sections");
}

// A section file named in another case is counted and loaded all the same.
TEST_F(ReadMarksStore, ASectionFileInLowerCaseIsCountedAndLoaded) {
    std::string lower = harness::kSectionFiles[1];
    // tolower takes the value of an unsigned char; a negative char would be undefined behaviour.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // The upper-case file is removed, so only the lower-case name can supply the two headlines.
    ASSERT_EQ(::unlink(dir_.File(harness::kSectionFiles[1]).c_str()), 0);
    WriteNews(lower, Body({"ONE IN LOWER CASE", "TWO IN LOWER CASE"}));
    Start();
    EXPECT_EQ(NewInSection(1), 2);
    EXPECT_GT(LoadSection(1), 0);
}

TEST_F(ReadMarksStore, AnotherCallerStartsFromNothing) {
    Start();
    ReadWholeSection(0);
    ASSERT_TRUE(SaveReadMarks());
    StopReadMarks();
    // The user record stays 3; a different name alone is enough for a separate record.
    caller_id_.name = "Someone Else";
    Start();
    EXPECT_EQ(NewInSection(0), 3);
    EXPECT_TRUE(DayIsNew(0));
}

TEST_F(ReadMarksStore, APacketReplacedWithTwoNewHeadlines) {
    Start();
    ReadWholeSection(0);
    ASSERT_TRUE(SaveReadMarks());
    StopReadMarks();
    // The import replaced today's packet: two stories added, one moved.
    WriteNews("NEWSLINE.KST", Body({"BREAKING ONE", "THIRD", "FIRST", "BREAKING TWO", "SECOND"}));
    Start();
    // THIRD, FIRST and SECOND are known by their hashes although their places changed.
    EXPECT_EQ(NewInSection(0), 2);
    ASSERT_GT(LoadSection(0), 0);
    NoteSectionLoaded(0);
    std::vector<int> fresh;
    for (int k = 0; k < reading.lineCount; ++k) {
        if (ShowsAsNew(k)) fresh.push_back(k);
    }
    EXPECT_EQ(fresh, (std::vector<int>{1, 10}));
}

TEST_F(ReadMarksStore, ARotationDropsTheDaysNoLongerKept) {
    packets.packetCount = 2;
    std::strcpy(packets.packetDates[1], "12/20/2026");
    // Both days are read from one directory, and it is the date that keeps their marks apart.
    std::strncpy(readerConfig.packetDirs[1], readerConfig.packetDirs[0], sizeof readerConfig.packetDirs[1]);
    Start();
    ReadWholeSection(0);
    packets.currentPacket = 1;
    // The index belongs to the current packet, so it is made again after currentPacket changes and
    // before anything is read from that day.
    IndexCurrentPacket();
    ReadWholeSection(1);
    ASSERT_TRUE(SaveReadMarks());
    marks::Record record;
    ASSERT_TRUE(marks::DecodeRecord(harness::ReadFile(RecordPath()), record));
    EXPECT_EQ(record.days.size(), 2u);
    StopReadMarks();

    // The next day: 12/22 is today, 12/21 one day old, 12/20 gone.
    std::strcpy(packets.packetDates[0], "12/22/2026");
    std::strcpy(packets.packetDates[1], "12/21/2026");
    packets.currentPacket = 0;
    Start();
    EXPECT_TRUE(DayIsNew(0));
    // Marks follow the date and not the slot: 12/21 was slot 0 yesterday and is slot 1 now.
    EXPECT_FALSE(DayIsNew(1));
    ASSERT_TRUE(SaveReadMarks());   // the prune alone is worth a write
    ASSERT_TRUE(marks::DecodeRecord(harness::ReadFile(RecordPath()), record));
    // 12/20 was pruned, and 12/22 has no entry as nothing of it was opened.
    ASSERT_EQ(record.days.size(), 1u);
    EXPECT_EQ(record.days[0].date, "12/21/2026");
}

TEST_F(ReadMarksStore, ADamagedRecordStartsAfreshWithOneLine) {
    Start();
    ReadWholeSection(0);
    ASSERT_TRUE(SaveReadMarks());
    StopReadMarks();
    std::string bytes = harness::ReadFile(RecordPath());
    // A single bit in the middle is enough, and the length stays right.
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
    ASSERT_TRUE(harness::WriteFile(RecordPath(), bytes));

    ::testing::internal::CaptureStderr();
    Start();
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ReadMarksOn());
    // None of the damaged record is used, so even the headlines read before are new again.
    EXPECT_EQ(NewInSection(0), 3);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("damaged"), std::string::npos) << log;
    ReadWholeSection(1);
    ASSERT_TRUE(SaveReadMarks());
    marks::Record record;
    // The next save puts a sound record in place of the damaged one.
    EXPECT_TRUE(marks::DecodeRecord(harness::ReadFile(RecordPath()), record));
}

// Records of every size there can be are read whole: a few bytes, either
// side of the steps the read grows by, and the largest (eight full days).
TEST_F(ReadMarksStore, ARecordOfAnySizeIsReadWhole) {
    Start();
    ReadWholeSection(0);
    ASSERT_TRUE(SaveReadMarks());
    StopReadMarks();
    marks::Record saved;
    ASSERT_TRUE(marks::DecodeRecord(harness::ReadFile(RecordPath()), saved));
    const std::size_t largest =
        marks::EncodeRecord(saved).size() + (marks::kMaxDays - 1) * (16 + 8 * marks::kMaxSeenPerDay);
    for (std::size_t target : {std::size_t{0}, std::size_t{4090}, std::size_t{4097}, std::size_t{8185},
                               std::size_t{8193}, std::size_t{16380}, std::size_t{16390}, largest}) {
        // Older days (pruned once read) fill the record up to the size.
        marks::Record record = saved;
        uint64_t hash = 1000;
        for (int day = 1; marks::EncodeRecord(record).size() < target && record.days.size() < marks::kMaxDays; ++day) {
            marks::DayMarks& older =
                record.AddDay("01/" + std::string(day < 10 ? "0" : "") + std::to_string(day) + "/2000");
            while (older.seen.size() < marks::kMaxSeenPerDay && marks::EncodeRecord(record).size() < target) {
                older.AddSeen(++hash);
            }
        }
        const std::string bytes = marks::EncodeRecord(record);
        ASSERT_GE(bytes.size(), target == largest ? target - 16 : target);
        ASSERT_TRUE(harness::WriteFile(RecordPath(), bytes));
        ::testing::internal::CaptureStderr();
        Start();
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(log, "") << bytes.size();
        EXPECT_EQ(NewInSection(0), 0) << bytes.size();
        StopReadMarks();
    }
}

// What stands at the record's name instead of a record. A link or a FIFO is
// never read or written through: the first write puts the caller's record
// in its place, with one line on the host's log. A directory cannot be
// replaced: one line says what to remove, the marks work for the call from
// memory and nothing more is said.
TEST_F(ReadMarksStore, WhatStandsAtTheRecordsName) {
    harness::TempDir elsewhere;
    const std::string precious = elsewhere.File("precious");
    struct EntryCase {
        const char* what;
        std::function<void(const std::string& record)> make;
        const char* told;   // the one line, at the start or at the write
        bool toldAtStart;
        bool replaced;
    };
    const std::vector<EntryCase> cases = {
        {"a link to a file elsewhere",
         [&](const std::string& record) { ASSERT_EQ(::symlink(precious.c_str(), record.c_str()), 0); },
         "was a link; replaced by the caller's record", false, true},
        {"a dangling link",
         [&](const std::string& record) {
             ASSERT_EQ(::symlink(elsewhere.File("made-through-it").c_str(), record.c_str()), 0);
         },
         "was a link; replaced", false, true},
        // Another caller's record, with NewsLine read: not this caller's.
        {"a link to another record",
         [&](const std::string& record) { ASSERT_EQ(::symlink((readers_ + "/other.krm").c_str(), record.c_str()), 0); },
         "was a link; replaced", false, true},
        {"a FIFO", [&](const std::string& record) { ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0); },
         "was a FIFO; replaced", false, true},
        {"a directory",
         [&](const std::string& record) {
             ASSERT_TRUE(harness::MakeDirectories(record));
             ASSERT_TRUE(harness::WriteFile(record + "/inside", "x"));
         },
         "the directory ", true, false},
        {"a directory at the temporary's name",
         [&](const std::string& record) { ASSERT_TRUE(harness::MakeDirectories(record + ".new")); },
         ".krm.new stands where the record goes; remove it", true, false},
    };
    for (const EntryCase& c : cases) {
        SCOPED_TRACE(c.what);
        StopReadMarks();
        fs::remove_all(readers_);
        ASSERT_TRUE(harness::MakeDirectories(readers_));
        ASSERT_TRUE(harness::WriteFile(precious, "the sysop's own file"));
        {
            marks::Record other;
            other.AddDay(kPacketDate).opened = true;
            other.AddDay(kPacketDate).sections = 0x01;
            ASSERT_TRUE(harness::WriteFile(readers_ + "/other.krm", marks::EncodeRecord(other)));
        }
        c.make(RecordPath());

        ::testing::internal::CaptureStderr();
        Start();
        const std::string atStart = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ReadMarksOn());
        EXPECT_TRUE(DayIsNew(0));
        EXPECT_EQ(NewInSection(0), 3);
        ::testing::internal::CaptureStderr();
        ReadWholeSection(0);
        EXPECT_EQ(SaveReadMarks(), c.replaced);
        ReadWholeSection(1);
        EXPECT_EQ(SaveReadMarks(), c.replaced);
        const std::string atWrites = ::testing::internal::GetCapturedStderr();
        const std::string log = atStart + atWrites;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        EXPECT_NE((c.toldAtStart ? atStart : atWrites).find(c.told), std::string::npos) << log;
        if (!c.replaced) {
            EXPECT_NE(log.find("stands where the record goes; remove it"), std::string::npos) << log;
        }
        EXPECT_EQ(NewInSection(0), 0);   // in memory, whatever the disk
        EXPECT_EQ(NewInSection(1), 0);

        // Nothing was written through what stood there.
        EXPECT_EQ(harness::ReadFile(precious), "the sysop's own file");
        EXPECT_FALSE(fs::exists(fs::symlink_status(elsewhere.File("made-through-it"))));
        marks::Record other;
        ASSERT_TRUE(marks::DecodeRecord(harness::ReadFile(readers_ + "/other.krm"), other));
        EXPECT_EQ(other.days.size(), 1u);
        EXPECT_TRUE(other.days[0].seen.empty());

        StopReadMarks();
        ::testing::internal::CaptureStderr();
        Start();
        const std::string next = ::testing::internal::GetCapturedStderr();
        if (c.replaced) {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(RecordPath())));
            EXPECT_EQ(next, "");
            EXPECT_EQ(NewInSection(0), 0);   // the next call knows
            EXPECT_EQ(NewInSection(1), 0);
        } else {
            EXPECT_TRUE(fs::is_directory(
                fs::symlink_status(c.told == std::string("the directory ") ? RecordPath() : RecordPath() + ".new")));
            EXPECT_EQ(std::count(next.begin(), next.end(), '\n'), 1) << next;   // once a call
            EXPECT_EQ(NewInSection(0), 3);
        }
    }
}

// readers/ must be a directory of the door directory's own owner: a link
// to one elsewhere (made by whoever may write in the door directory) or a
// directory of another user turns the marks off for the call, with one
// line, and nothing is written there.
TEST_F(ReadMarksStore, ReadersMustBeADirectoryOfItsOwn) {
    harness::TempDir elsewhere;
    struct FolderCase {
        const char* what;
        std::function<void()> make;
        const char* told;
        bool needsRoot;
    };
    const std::vector<FolderCase> cases = {
        {"a link to a directory elsewhere",
         [&] { ASSERT_EQ(::symlink(elsewhere.Path().c_str(), readers_.c_str()), 0); },
         "is a link, not a directory of its own", false},
        {"a dangling link", [&] { ASSERT_EQ(::symlink(elsewhere.File("gone").c_str(), readers_.c_str()), 0); },
         "is a link, not a directory of its own", false},
        {"a directory another user made",
         [&] {
             // The other user may write in the door directory (its group's).
             ASSERT_EQ(::chmod(dir_.Path().c_str(), 0777), 0);
             const pid_t pid = ::fork();
             ASSERT_GE(pid, 0);
             if (pid == 0) {
                 const bool ok = ::setgid(65534) == 0 && ::setuid(65534) == 0 && ::mkdir(readers_.c_str(), 0777) == 0;
                 std::_Exit(ok ? 0 : 1);
             }
             int status = 0;
             ASSERT_EQ(::waitpid(pid, &status, 0), pid);
             ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
         },
         "belongs to user 65534, not to the door directory's owner", true},
    };
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && ::geteuid() != 0) continue;   // another user is root's to be
        StopReadMarks();
        ::unlink(readers_.c_str());
        fs::remove_all(readers_);
        c.make();
        ::testing::internal::CaptureStderr();
        Start();
        ReadWholeSection(0);
        EXPECT_TRUE(SaveReadMarks());
        StopReadMarks();
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(ReadMarksOn());
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        EXPECT_NE(log.find("read marks are off for this call: " + readers_ + " " + c.told), std::string::npos) << log;
        EXPECT_TRUE(fs::is_empty(elsewhere.Path()));
        if (fs::is_directory(fs::symlink_status(readers_))) {
            EXPECT_TRUE(fs::is_empty(readers_));
        }
    }
    ::chmod(dir_.Path().c_str(), 0700);
}

// A caller whose name is longer than 63 bytes: the record kept under the
// name's first 63 bytes is read while the caller's own is not there, and
// moved to the caller's own name by the first write; the old one stays (two
// callers alike in those bytes shared it).
TEST_F(ReadMarksStore, ARecordUnderTheCutNameIsReadAndMoved) {
    const std::string stem = "Margaret-Anne Featherstonehaugh-Cholmondeley of Little Snoring ";
    ASSERT_EQ(stem.size(), 63u);
    caller_id_ = {.local = false, .userRecord = 0, .name = stem + "the Elder"};
    const marks::Identity cut{.local = false, .userRecord = 0, .name = stem};
    const std::string oldPath = readers_ + "/" + marks::RecordFileName(cut);
    ASSERT_EQ(marks::OldRecordFileName(caller_id_), marks::RecordFileName(cut));
    // As the door wrote it while names were cut: NewsLine read.
    marks::Identity who = caller_id_;
    caller_id_ = cut;
    Start();
    ReadWholeSection(0);
    ASSERT_TRUE(SaveReadMarks());
    StopReadMarks();
    caller_id_ = who;
    const std::string oldBytes = harness::ReadFile(oldPath);
    ASSERT_FALSE(harness::FileExists(RecordPath()));

    Start();
    EXPECT_EQ(NewInSection(0), 0);
    EXPECT_EQ(NewInSection(1), 1);
    ReadWholeSection(1);
    ASSERT_TRUE(SaveReadMarks());
    StopReadMarks();
    EXPECT_EQ(harness::ReadFile(oldPath), oldBytes);
    marks::Record moved;
    ASSERT_TRUE(marks::DecodeRecord(harness::ReadFile(RecordPath()), moved));

    // From now on the caller's own record counts, not the old one.
    ASSERT_TRUE(harness::WriteFile(oldPath, marks::EncodeRecord(marks::Record{})));
    Start();
    EXPECT_EQ(NewInSection(0), 0);
    EXPECT_EQ(NewInSection(1), 0);
    StopReadMarks();
    // The other caller whose name was cut alike (the two shared the old
    // record) starts from it too, and gets a record of their own.
    caller_id_.name = stem + "the Younger";
    ASSERT_TRUE(harness::WriteFile(oldPath, oldBytes));
    Start();
    EXPECT_EQ(NewInSection(0), 0);
    EXPECT_EQ(NewInSection(1), 1);
    ReadWholeSection(2);
    ASSERT_TRUE(SaveReadMarks());
    EXPECT_NE(RecordPath(), readers_ + "/" + marks::RecordFileName(who));
    EXPECT_TRUE(harness::FileExists(RecordPath()));
}

TEST_F(ReadMarksStore, FolderAndFilesAsPrivateAsTheDoorDirectory) {
    struct ModeCase {
        int parent;
        int folder;
        int file;
    };
    // The folder takes the group's access from its parent but never write access: 0770 gives 0750.
    // The files follow without execute bits, 0640, or 0600 where the group has no access at all.
    for (const ModeCase c : {ModeCase{0700, 0700, 0600}, ModeCase{0750, 0750, 0640}, ModeCase{0770, 0750, 0640}}) {
        harness::TempDir door;
        ASSERT_EQ(::chmod(door.Path().c_str(), static_cast<mode_t>(c.parent)), 0);
        readers_ = door.File("readers");
        // The mask belongs to the whole process, so it is set for Start alone and put back at
        // once.
        const mode_t mask = ::umask(022);
        Start();
        ::umask(mask);
        ReadWholeSection(0);
        ASSERT_TRUE(SaveReadMarks());
        EXPECT_EQ(Mode(readers_), c.folder) << std::oct << c.parent;
        EXPECT_EQ(Mode(RecordPath()), c.file) << std::oct << c.parent;
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(readers_)) names.push_back(entry.path().filename());
        // The record is the only thing in the folder; the save leaves nothing else beside it.
        EXPECT_EQ(names, std::vector<std::string>{marks::RecordFileName(caller_id_)});
        StopReadMarks();
    }
}

TEST_F(ReadMarksStore, NoFolderNoMarksButTheSessionGoesOn) {
    // A plain file has the folder's name, so the folder can be neither made nor opened.
    ASSERT_TRUE(harness::WriteFile(readers_, "a file where the folder goes"));
    ::testing::internal::CaptureStderr();
    Start();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ReadMarksOn());
    EXPECT_EQ(NewInSection(0), 0);
    EXPECT_FALSE(DayIsNew(0));
    // With the marks off there is nothing to save, and that counts as success.
    EXPECT_TRUE(SaveReadMarks());
    EXPECT_NE(log.find("read marks are off"), std::string::npos) << log;
}

TEST_F(ReadMarksStore, SwitchOffTouchesNothing) {
    SetReadMarksEnabled(readerConfig, false);
    // StartReadMarks and not the helper Start, because the helper passes the caller and folder
    // itself while this one goes by the configuration.
    StartReadMarks();
    EXPECT_FALSE(ReadMarksOn());
    EXPECT_FALSE(harness::FileExists(dir_.File("readers")));
    // A folder relative to the current directory must not appear either.
    EXPECT_FALSE(fs::exists("readers"));
}

// Two nodes of one caller writing at once: every save merges, none is lost;
// also when a link stood at the record's name, which the first write of
// each races to replace.
TEST_F(ReadMarksStore, TwoWritersAtOnceLoseNothing) {
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link at the name" : "no record yet");
        fs::remove_all(readers_);
        if (link) {
            ASSERT_TRUE(harness::MakeDirectories(readers_));
            ASSERT_EQ(::symlink("elsewhere", RecordPath().c_str()), 0);
        }
        constexpr int kWriters = 4;
        constexpr int kSaves = 25;
        std::vector<pid_t> children;
        for (int w = 0; w < kWriters; ++w) {
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                Start();
                bool ok = ReadMarksOn();
                for (int i = 0; i < kSaves && ok; ++i) {
                    // A headline seen on this node only, one a save: a section
                    // of a blank line and the headline stands for the viewer's.
                    const std::string line = "NODE " + std::to_string(w) + " ITEM " + std::to_string(i);
                    reading.lineCount = 2;
                    std::strcpy(reading.articleBuffer.get(), "");
                    std::strcpy(reading.articleBuffer.get() + 1, line.c_str());
                    reading.lineStarts[0] = 0;
                    reading.lineStarts[1] = 1;
                    NoteSectionLoaded(0);
                    NotePageShown(0, 1);
                    ok = SaveReadMarks();
                }
                std::_Exit(ok ? 0 : 1);
            }
            children.push_back(pid);
        }
        for (pid_t pid : children) {
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        marks::Record record;
        ASSERT_TRUE(marks::DecodeRecord(harness::ReadFile(RecordPath()), record));
        ASSERT_EQ(record.days.size(), 1u);
        for (int w = 0; w < kWriters; ++w) {
            for (int i = 0; i < kSaves; ++i) {
                const std::string line = "NODE " + std::to_string(w) + " ITEM " + std::to_string(i);
                EXPECT_TRUE(record.days[0].Saw(marks::HeadlineHash("NewsLine", line))) << line;
            }
        }
        // No temporary file is left behind.
        int files = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(readers_)) ++files;
        EXPECT_EQ(files, 1);
    }
}

// --- What the caller sees (ANSI and RIPscrip faces) --------------------------

class ReadMarksScreens : public ReadMarksStore {
protected:
    // Run gives false when the keys run out while the viewer is still open, which leaves its page
    // on the screen to be looked at; a closing X gives true.
    bool View(std::string_view keys, int16_t section = 0) {
        return Run(keys, [section] { ArticleViewer(section); });
    }
    // NewsLine: each headline on a page of its own (23 rows a page).
    void LongNewsLine() {
        std::string body;
        for (const char* headline : {"FIRST", "SECOND", "THIRD"}) {
            body += "\n" + std::string(headline) + "\n" + StoryLines(21);
        }
        WriteNews("NEWSLINE.KST", body);
    }
    std::string Sent() { return link_->Output(); }
};

// The caller's side of the line, noting at each write whether the record
// was on disk yet.
class WatchingCaller : public CallerLink {
public:
    bool Write(const uint8_t* data, std::size_t n) override {
        const std::string bytes(reinterpret_cast<const char*>(data), n);
        if (bytes.find("FIRST") != std::string::npos) pageWithRecord.push_back(harness::FileExists(record));
        return CallerLink::Write(data, n);
    }
    std::string record;
    std::vector<bool> pageWithRecord;
};

// A section's first opening writes the record only once its page has gone
// out; the record is there before the viewer waits for a key, so a caller
// who hangs up then loses nothing.
TEST_F(ReadMarksScreens, TheFirstPageGoesOutBeforeTheRecordIsWritten) {
    for (const int16_t rip : {0, 1}) {
        SCOPED_TRACE(rip);
        auto* caller = kit_test::StartMemorySession(std::make_unique<WatchingCaller>(), 25);
        link_ = caller;
        caller->record = RecordPath();
        session.ripMode = rip;
        StopReadMarks();
        fs::remove_all(readers_);
        Start();
        EXPECT_FALSE(View(""));   // hung up at the first key's wait
        EXPECT_EQ(caller->pageWithRecord, std::vector<bool>{false});
        marks::Record record;
        ASSERT_TRUE(marks::DecodeRecord(harness::ReadFile(RecordPath()), record));
        ASSERT_NE(record.Day(kPacketDate), nullptr);
        EXPECT_EQ(record.Day(kPacketDate)->sections & 0x01, 0x01);
        EXPECT_TRUE(record.Day(kPacketDate)->Saw(marks::HeadlineHash("NewsLine", "FIRST")));
    }
    session.ripMode = 0;
}

TEST_F(ReadMarksScreens, NewHeadlinesMarkedInTheirIndent) {
    Start();
    EXPECT_FALSE(View(""));
    EXPECT_EQ(CallerRow(3), "NEW FIRST");
    // The sysop's screen shows the same mark as the caller's.
    EXPECT_EQ(LocalRow(3), "NEW FIRST");
    EXPECT_EQ(AttributeAt(3, 1), kNewMarkColour);
    EXPECT_EQ(AttributeAt(3, 5), 0x0E);   // the headline keeps its colour
    // Lines without a mark are indented by the same four columns, so the text stays lined up.
    EXPECT_EQ(CallerRow(4), "    story text.");
    EXPECT_EQ(AttributeAt(4, 5), 0x0B);
    EXPECT_EQ(CallerRow(6), "NEW SECOND");

    // The next call: nothing on that page is new any more.
    ASSERT_TRUE(SaveReadMarks());
    StopReadMarks();
    Start();
    // Only the screens and the link start afresh here; the marks were read from disk just before.
    StartSession(25);
    EXPECT_FALSE(View(""));
    EXPECT_EQ(CallerRow(3), "    FIRST");
    EXPECT_EQ(CallerRow(6), "    SECOND");
}

TEST_F(ReadMarksScreens, TabGoesToTheNextNewHeadlineAcrossSections) {
    LongNewsLine();
    Start();
    EXPECT_FALSE(View("\t"));
    EXPECT_EQ(CallerRow(1).substr(0, 9), " NewsLine");
    EXPECT_EQ(CallerRow(2), "");   // the second page: lines 23 to 45
    EXPECT_EQ(CallerRow(3), "NEW SECOND");
    EXPECT_EQ(CallerRow(4), "    story line 0");

    // SECOND is seen now: from the first page to THIRD, then on to
    // MoneyLine's headline.
    StartSession(25);
    EXPECT_FALSE(View("\t"));
    EXPECT_EQ(CallerRow(3), "NEW THIRD");
    StartSession(25);
    EXPECT_FALSE(View("\t"));
    // Nothing is left in NewsLine, so the search goes on into the next section.
    EXPECT_EQ(CallerRow(1).substr(0, 10), " MoneyLine");
    EXPECT_EQ(CallerRow(3), "NEW ONE IN SECTION 1");

    // Everything seen: a bell, and the page stays.
    StartSession(25);
    // Opening section 4 shows its own headline, and the TABs then have to wrap round to sections 2
    // and 3. Six is more than needed, so nothing is left unseen afterwards.
    EXPECT_FALSE(View(std::string(6, '\t'), 4));
    const int bells = Caller().Bells();
    StartSession(25);
    EXPECT_FALSE(View("\t", 0));
    // StartSession cleared the earlier bells, so this counts the one TAB alone.
    EXPECT_EQ(Caller().Bells(), 1) << bells;
    EXPECT_EQ(CallerRow(3), "NEW FIRST");   // first seen in this call: still marked
}

TEST_F(ReadMarksScreens, HelpShowsTheKey) {
    Start();
    EXPECT_FALSE(View("\x1a"));
    // 0xBA is the double vertical line of code page 437, so the side of the box is checked with
    // the text.
    EXPECT_EQ(LocalRow(13).substr(19), "\xBA TAB                - Next New Headline\xBA");
    EXPECT_EQ(LocalRow(14).substr(19), "\xBA X                  - Exit             \xBA");
    // 0xBC is the lower right corner: the box closes on row 16, below the line for TAB.
    EXPECT_EQ(Local().At(16, 60).character, 0xBC);
}

TEST_F(ReadMarksScreens, SwitchOffTabDoesNothingAndHelpIsAsBefore) {
    SetReadMarksEnabled(readerConfig, false);
    StartReadMarks();
    EXPECT_FALSE(View(""));
    const std::string without = ReadingSession::Sent();
    StartSession(25);
    EXPECT_FALSE(View("\t"));
    EXPECT_EQ(ReadingSession::Sent(), without);
    StartSession(25);
    EXPECT_FALSE(View("\x1a"));
    EXPECT_NE(Sent().find(std::string(kArticleHelpBox)), std::string::npos);
    EXPECT_EQ(Sent().find("Next New"), std::string::npos);
    EXPECT_EQ(CallerRow(3), "    FIRST");
}

TEST_F(ReadMarksScreens, RipSceneHasTheButton) {
    session.ripMode = 1;
    Start();
    EXPECT_FALSE(View(""));
    EXPECT_NE(Sent().find("|1U9Q0DFT0R0000<>Next New<>^I\r\n!|1B0000020268010E0F080F0700000E01000000"),
              std::string::npos);
    EXPECT_NE(Sent().find("NEW \x1b[33mFIRST"), std::string::npos) << Sent();
    // Stopping the marks takes the button away while the session stays in RIP mode.
    StopReadMarks();
    StartSession(25);
    EXPECT_FALSE(View(""));
    EXPECT_EQ(Sent().find("Next New"), std::string::npos);
}

TEST_F(ReadMarksScreens, SectionMenuCountsWhatIsNew) {
    packets.sectionCount = 6;
    WriteSection("MOVIES", "Film one\n");
    Start();
    // Read NewsLine's first page, then back to the menu.
    EXPECT_FALSE(Run("\x12", [] { SectionMenu(); }));
    const std::string box(25, ' ');
    EXPECT_EQ(CallerRow(12), box + "       1 - NewsLine     3 new");
    EXPECT_EQ(AttributeAt(12, 50), 0x1E);   // the count in yellow on the bar
    EXPECT_EQ(AttributeAt(12, 55), 0x1F);   // and back to white
    EXPECT_EQ(CallerRow(13), box + "       2 - MoneyLine    1 new");
    EXPECT_EQ(AttributeAt(13, 52), 0x4E);
    EXPECT_EQ(CallerRow(17), box + "       6 - Movies         new");
    StartSession(25);
    EXPECT_FALSE(
        Run("\r"
            "\x04X"
            "6\rX",
            [] { SectionMenu(); }));
    EXPECT_EQ(CallerRow(12), box + "       1 - NewsLine");
    EXPECT_EQ(CallerRow(13), box + "       2 - MoneyLine    1 new");
    EXPECT_EQ(CallerRow(17), box + "       6 - Movies");
}

TEST_F(ReadMarksScreens, SectionMenuRipLabels) {
    session.ripMode = 1;
    Start();
    EXPECT_FALSE(Run("", [] { SectionMenu(); }));
    // In a RIP label the bare number follows the name, and the key the button sends stays the
    // same.
    EXPECT_NE(Sent().find("<>NewsLine 3<>1^M"), std::string::npos) << Sent();
    EXPECT_NE(Sent().find("<>WeatherLine 1<>5^M"), std::string::npos);
}

TEST_F(ReadMarksScreens, PacketMenuMarksUnopenedDays) {
    packets.packetCount = 2;
    std::strcpy(packets.packetDates[1], "12/20/2026");
    std::strncpy(readerConfig.packetDirs[1], readerConfig.packetDirs[0], sizeof readerConfig.packetDirs[1]);
    Start();
    // Opening the viewer once and leaving it is enough for the first day to count as opened.
    EXPECT_TRUE(View("X"));
    EXPECT_FALSE(Run("", [] { PacketMenu(); }));
    const std::string box(25, ' ');
    EXPECT_EQ(CallerRow(12), box + "       1 - 12/21/2026");
    EXPECT_EQ(CallerRow(13), box + "       2 - 12/20/2026  New");
    session.ripMode = 1;
    StartSession(25);
    EXPECT_FALSE(Run("", [] { PacketMenu(); }));
    EXPECT_NE(Sent().find("<>12/21/2026<>1^M"), std::string::npos);
    EXPECT_NE(Sent().find("<>12/20/2026 New<>2^M"), std::string::npos);
}

TEST_F(ReadMarksScreens, MainMenuSaysHowMuchIsNew) {
    Start();
    EXPECT_FALSE(Run("", [] { RunMainMenu(); }));
    EXPECT_EQ(CallerRow(19), "                         7 new headlines in 5 sections");
    EXPECT_EQ(AttributeAt(19, 26), kNewMarkColour);
    // Writing the line on row 19 must not leave the cursor there.
    EXPECT_EQ(Caller().CursorRow(), 1);

    // Everything read: the line goes.
    for (int16_t section = 0; section < 5; ++section) ReadWholeSection(section);
    StartSession(25);
    EXPECT_FALSE(Run("", [] { RunMainMenu(); }));
    EXPECT_EQ(CallerRow(19), "");

    StartSession(25);
    WriteNews("SPRTLINE.KST", Body({"LATE SCORE"}));
    // The counts come from the index, so a file that changed shows up only after it is made again.
    IndexCurrentPacket();
    EXPECT_FALSE(Run("", [] { RunMainMenu(); }));
    // The line is centred on 80 columns and rounded down: these 27 characters leave 53, so 26
    // blanks go before them, while the 29 of the longer text above had 25. One headline in one
    // section takes the singular in both words.
    EXPECT_EQ(CallerRow(19), std::string(26, ' ') + "1 new headline in 1 section");

    session.ripMode = 1;
    StartSession(25);
    EXPECT_FALSE(Run("", [] { RunMainMenu(); }));
    // The RIP face places the line inside the scene, before the sequence that ends it.
    EXPECT_NE(Sent().find("\r\n!|c00|Y00000100|@0C9B1 new headline in 1 section\r\n!|#|#|#\r\n"), std::string::npos)
        << Sent();
}

}   // namespace
}   // namespace reading_test
