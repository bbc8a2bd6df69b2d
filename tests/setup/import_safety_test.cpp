// KSTIMP.SH against what a sysop's machine throws at it: archives with
// links in them, a full disk, two runs at once, cron's working directory,
// directories typed twice. Written through the B screen, run for real.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <map>
#include <numeric>

#include "setup/import_script.h"
#include "tests/setup/file_tree.h"
#include "tests/setup/virtual_console.h"
#include "tests/support/harness.h"

namespace {

struct ScriptRun {
    int status = -1;
    std::string errors;
};

// Runs argv in directory; under a file size limit and as another user
// (uid and gid user) when those are given.
pid_t Start(const std::vector<std::string>& argv, const std::string& directory, int errorPipe,
            long fileSizeLimit, uid_t user = 0) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (user != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0)) {
            _exit(125);
        }
        if (::chdir(directory.c_str()) != 0) {
            _exit(126);
        }
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        if (errorPipe >= 0) {
            ::dup2(errorPipe, STDERR_FILENO);
        }
        if (fileSizeLimit > 0) {
            const rlimit limit{rlim_t(fileSizeLimit), rlim_t(fileSizeLimit)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        std::vector<char*> args;
        for (const std::string& arg : argv) {
            args.push_back(const_cast<char*>(arg.c_str()));
        }
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

int Wait(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

ScriptRun RunScript(const std::vector<std::string>& argv, const std::string& directory,
                    long fileSizeLimit = 0, uid_t user = 0) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        return {};
    }
    const pid_t pid = Start(argv, directory, pipeFds[1], fileSizeLimit, user);
    ::close(pipeFds[1]);
    ScriptRun run;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        run.errors.append(buffer, std::size_t(n));
    }
    ::close(pipeFds[0]);
    run.status = Wait(pid);
    return run;
}

using file_tree::Day;
using file_tree::Snapshot;

// The door directory of a sysop who typed relative slots: day0/ to day2/
// inside it, each holding its day's packet, and the incoming directory
// beside it. Slot i holds day 10 - i.
class ImportTest : public ::testing::Test {
protected:
    void SetUp() override {
        door = top.File("door") + "/";
        incoming = top.File("incoming") + "/";
        work = top.File("work") + "/";
        harness::MakeDirectories(door);
        harness::MakeDirectories(incoming);
        harness::MakeDirectories(work);
        setup.session.config.issuesKept = 3;
        for (int slot = 0; slot < 3; ++slot) {
            SetFieldText(setup.session.config.packetDirs[slot], "day" + std::to_string(slot) + "/");
        }
        FillSlots();
    }

    void FillSlots() {
        for (int slot = 0; slot < 3; ++slot) {
            const std::string dir = door + "day" + std::to_string(slot) + "/";
            harness::MakeDirectories(dir);
            harness::WriteFile(dir + "NEWSLINE.KST", Day(10 - slot));
            harness::WriteFile(dir + "KESTREL.ZIP", "archive of day " + std::to_string(10 - slot));
        }
    }

    // Zips the work directory as it stands (links stored as links) into
    // the incoming KESTREL.ZIP.
    std::string MakeArchive() {
        ::unlink((incoming + "KESTREL.ZIP").c_str());
        EXPECT_EQ(RunScript({"zip", "-q", "-r", "-y", incoming + "KESTREL.ZIP", "."}, work).status, 0);
        return harness::ReadFile(incoming + "KESTREL.ZIP");
    }

    // KSTIMP.SH through the B screen, as the sysop would.
    std::string WriteScript() {
        setup.console.Type(incoming.substr(0, incoming.size() - 1)).Enter().Key(' ');
        BatchFileScreen(setup.session);
        EXPECT_EQ(setup.console.KeysLeft(), 0u);
        EXPECT_NE(setup.console.FindRow("KSTIMP.SH created"), 0) << setup.console.Dump();
        return door + "KSTIMP.SH";
    }

    std::string Slot(int slot, const char* name) const {
        return door + "day" + std::to_string(slot) + "/" + name;
    }

    void ExpectShiftedOnce(const std::string& archive) {
        EXPECT_EQ(harness::ReadFile(Slot(0, "NEWSLINE.KST")), Day(11));
        EXPECT_EQ(harness::ReadFile(Slot(0, "KESTREL.ZIP")), archive);
        EXPECT_EQ(harness::ReadFile(Slot(1, "NEWSLINE.KST")), Day(10));
        EXPECT_EQ(harness::ReadFile(Slot(2, "NEWSLINE.KST")), Day(9));
        EXPECT_EQ(harness::ReadFile(Slot(2, "KESTREL.ZIP")), "archive of day 9");
        EXPECT_FALSE(harness::FileExists(incoming + "KESTREL.ZIP"));
        EXPECT_FALSE(harness::FileExists(door + "day0.importing"));
    }

    // The files under work/ packed as the new archive and imported by the
    // script from cron's working directory: today's packet in, every day
    // one older. Returns the archive.
    std::string ImportFromCron() {
        const std::string archive = MakeArchive();
        const ScriptRun run = RunScript({WriteScript()}, "/");
        EXPECT_EQ(run.status, 0) << run.errors;
        ExpectShiftedOnce(archive);
        return archive;
    }

    // Runs the script from /, which must fail saying message and leave
    // every file under the top directory as it was.
    ScriptRun RefusedLosingNothing(const std::vector<std::string>& argv, const std::string& message,
                                   long fileSizeLimit = 0, uid_t user = 0) {
        const auto before = Snapshot(top.Path());
        const ScriptRun run = RunScript(argv, "/", fileSizeLimit, user);
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.errors.find(message), std::string::npos) << run.errors;
        EXPECT_EQ(Snapshot(top.Path()), before);
        return run;
    }

    harness::TempDir top;
    std::string door, incoming, work;
    VirtualSetup setup{top.File("door")};
};

// From cron's working directory (here "/"), by its full path.
TEST_F(ImportTest, RelativeSlotsWorkFromAnyWorkingDirectory) {
    harness::WriteFile(work + "NEWSLINE.KST", Day(11));
    ImportFromCron();

    // And by a relative name from the directory above.
    FillSlots();
    MakeArchive();
    EXPECT_EQ(RunScript({"sh", "door/KSTIMP.SH"}, top.Path()).status, 0);
    EXPECT_EQ(harness::ReadFile(Slot(0, "NEWSLINE.KST")), Day(11));
}

// Links, directories and a second KESTREL.ZIP inside the archive never
// reach the callers: only the regular files are moved in, and the archive
// callers download is the one that arrived.
TEST_F(ImportTest, OnlyRegularFilesOfTheArchiveReachTheSlot) {
    harness::WriteFile(top.File("private.txt"), "the sysop's private file");
    harness::WriteFile(work + "NEWSLINE.KST", Day(11));
    harness::WriteFile(work + "SPRTLINE.KST", "sports");
    ASSERT_EQ(::symlink(top.File("private.txt").c_str(), (work + "MONYLINE.KST").c_str()), 0);
    ASSERT_EQ(::symlink("/etc/passwd", (work + "MOVIES").c_str()), 0);
    ASSERT_EQ(::symlink("/dev/zero", (work + "LIFELINE.KST").c_str()), 0);
    ASSERT_EQ(::symlink(top.File("private.txt").c_str(), (work + "KESTREL.ZIP").c_str()), 0);
    harness::MakeDirectories(work + "BOXOFF");
    harness::WriteFile(work + "BOXOFF/inside", "in a directory");
    const std::string archive = ImportFromCron();
    EXPECT_EQ(harness::ReadFile(Slot(0, "SPRTLINE.KST")), "sports");
    std::map<std::string, std::string> today;
    Snapshot(door + "day0", "", today);
    EXPECT_EQ(today, (std::map<std::string, std::string>{{"/KESTREL.ZIP", archive},
                                                         {"/NEWSLINE.KST", Day(11)},
                                                         {"/SPRTLINE.KST", "sports"}}));
    EXPECT_EQ(harness::ReadFile(top.File("private.txt")), "the sysop's private file");
}

// An archive whose NEWSLINE.KST is a link (or missing) is no packet: the
// slots stay as they are and the archive waits.
TEST_F(ImportTest, AnArchiveWithoutANewsLineIsRefused) {
    ASSERT_EQ(::symlink("/dev/zero", (work + "NEWSLINE.KST").c_str()), 0);
    harness::WriteFile(work + "MONYLINE.KST", "money");
    MakeArchive();
    const std::string script = WriteScript();
    const ScriptRun run =
        RefusedLosingNothing({script}, "KSTIMP.SH: the new KESTREL.ZIP holds no NEWSLINE.KST: nothing imported");
    EXPECT_NE(run.errors.find("the new KESTREL.ZIP still waits in the incoming directory"),
              std::string::npos);
}

// The disk fills while the new packet is unpacked (a file size limit stands
// in for it): no slot has moved, and the archive waits for the next run.
TEST_F(ImportTest, AFullDiskDuringTheUnpackLosesNothing) {
    harness::WriteFile(work + "NEWSLINE.KST", Day(11) + std::string(200000, 'x'));
    MakeArchive();
    const std::string script = WriteScript();
    RefusedLosingNothing({script}, "the new KESTREL.ZIP still waits in the incoming directory", 65536);

    // With room again the same archive goes in.
    const ScriptRun again = RunScript({script}, "/");
    ASSERT_EQ(again.status, 0) << again.errors;
    EXPECT_EQ(harness::ReadFile(Slot(0, "NEWSLINE.KST")).substr(0, Day(11).size()), Day(11));
    EXPECT_EQ(harness::ReadFile(Slot(1, "NEWSLINE.KST")), Day(10));
}

// Cron and the sysop by hand at the same moment: one run imports, the other
// waits for it and then finds nothing to do. Never a day lost.
TEST_F(ImportTest, TwoRunsAtOnceImportOnce) {
    harness::WriteFile(work + "NEWSLINE.KST", Day(11));
    const std::string script = WriteScript();
    for (int trial = 0; trial < 10; ++trial) {
        FillSlots();
        const std::string archive = MakeArchive();
        const pid_t first = Start({script}, "/", -1, 0);
        const pid_t second = Start({script}, door, -1, 0);
        EXPECT_EQ(Wait(first), 0) << trial;
        EXPECT_EQ(Wait(second), 0) << trial;
        ExpectShiftedOnce(archive);
    }
}

// A run that starts while another holds the door directory's lock waits
// for it rather than working beside it.
TEST_F(ImportTest, ARunWaitsForTheOneUnderWay) {
    harness::WriteFile(work + "NEWSLINE.KST", Day(11));
    const std::string archive = MakeArchive();
    const std::string script = WriteScript();
    const int lock = ::open(door.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    const pid_t run = Start({script}, "/", -1, 0);
    ::usleep(300000);
    EXPECT_EQ(harness::ReadFile(Slot(0, "NEWSLINE.KST")), Day(10));
    EXPECT_TRUE(harness::FileExists(incoming + "KESTREL.ZIP"));
    ::close(lock);
    EXPECT_EQ(Wait(run), 0);
    ExpectShiftedOnce(archive);
}

// ---- directories that would lose packets --------------------------------

struct ClashCase {
    const char* name;
    std::vector<std::string> slots;  // relative to the door directory
    std::string incoming;            // relative to the door directory
    std::string screenMessage;       // what the B screen says
    std::string scriptMessage;       // what the script says
};

// The B screen says it as a sentence, the script as "KSTIMP.SH: " and the
// same words in lower case.
ClashCase Clash(const char* name, std::vector<std::string> slots, std::string incoming, std::string screenMessage) {
    std::string scriptMessage = screenMessage;
    scriptMessage[0] = char(std::tolower(static_cast<unsigned char>(scriptMessage[0])));
    return {name, std::move(slots), std::move(incoming), std::move(screenMessage), std::move(scriptMessage)};
}

const std::vector<std::string> kDaySlots = {"day0/", "day1/", "day2/"};

class ClashTest : public ImportTest, public ::testing::WithParamInterface<ClashCase> {
protected:
    void UseSlots() {
        for (std::size_t slot = 0; slot < GetParam().slots.size(); ++slot) {
            SetFieldText(setup.session.config.packetDirs[slot], GetParam().slots[slot]);
        }
    }
};

TEST_P(ClashTest, RefusedOnTheScreenWithoutWritingTheScript) {
    UseSlots();
    harness::WriteFile(door + "KSTIMP.SH", "old script\n");
    std::string typed = GetParam().incoming;
    if (typed.empty() || typed[0] != '/') {
        typed = door + typed;
    }
    setup.console.Type(typed).Enter().Key(' ');
    // The slot clashes are told before the incoming directory is asked for.
    const bool slotClash = GetParam().screenMessage.rfind("The incoming", 0) != 0;
    if (slotClash) {
        setup.console = VirtualConsole();
        setup.console.Key(' ');
    }
    BatchFileScreen(setup.session);
    EXPECT_EQ(setup.console.KeysLeft(), 0u);
    EXPECT_NE(setup.console.FindRow(GetParam().screenMessage + ","), 0) << setup.console.Dump();
    EXPECT_NE(setup.console.FindRow("so the batch file would lose packets."), 0) << setup.console.Dump();
    EXPECT_EQ(setup.console.FindRow("What directory") != 0, !slotClash);
    EXPECT_EQ(harness::ReadFile(door + "KSTIMP.SH"), "old script\n");
}

// A script written for such directories anyway (by an older SETUP, or by
// hand) refuses to run and leaves every file where it was.
TEST_P(ClashTest, RefusedByTheScriptLosingNothing) {
    UseSlots();
    harness::MakeDirectories(door + GetParam().incoming);
    harness::WriteFile(work + "NEWSLINE.KST", Day(11));
    const std::string arrived = door + GetParam().incoming + "/KESTREL.ZIP";
    ::unlink((incoming + "KESTREL.ZIP").c_str());
    ::unlink(arrived.c_str());
    ASSERT_EQ(RunScript({"zip", "-q", "-r", arrived, "."}, work).status, 0);
    const auto parts =
        MakeImportScript(ImportScriptKind::posixShell, setup.session.config, GetParam().incoming);
    harness::WriteFile(door + "KSTIMP.SH", std::accumulate(parts.begin(), parts.end(), std::string()));
    RefusedLosingNothing({"sh", door + "KSTIMP.SH"}, "KSTIMP.SH: " + GetParam().scriptMessage);
}

INSTANTIATE_TEST_SUITE_P(
    Directories, ClashTest,
    ::testing::Values(
        Clash("IncomingIsToday", kDaySlots, "day0",
              "The incoming directory is the directory of today's packets"),
        Clash("IncomingIsAnOlderSlot", kDaySlots, "day2/",
              "The incoming directory is the directory of packets 2 days old"),
        Clash("IncomingIsTheDoorDirectory", kDaySlots, ".", "The incoming directory is the door directory"),
        Clash("TodayIsTheDoorDirectory", {"./", "day1/", "day2/"}, "../incoming",
              "The directory of today's packets is the door directory"),
        Clash("SlotsRepeat", {"day0/", "day1/", "day1/../day0/"}, "../incoming",
              "The directories of today's packets and of packets 2 days old are the same")),
    [](const auto& info) { return std::string(info.param.name); });

// A slot directory that is missing stops the script before anything moves
// (the move into it would fail half-way through the shift).
TEST_F(ImportTest, AMissingSlotDirectoryStopsBeforeAnythingMoves) {
    harness::WriteFile(work + "NEWSLINE.KST", Day(11));
    MakeArchive();
    const std::string script = WriteScript();
    ASSERT_EQ(::system(("rm -rf '" + door + "day1'").c_str()), 0);
    RefusedLosingNothing({script}, "KSTIMP.SH: the directory of packets 1 days old does not exist: nothing imported");
}

// Slots typed without their closing '/' (KSTREAD.CFG edited by hand): the
// files beside the slots stay where they are and the archive goes inside
// today's slot.
TEST_F(ImportTest, SlotsWithoutTheirSlashKeepToTheirOwnFiles) {
    for (int slot = 0; slot < 3; ++slot) {
        SetFieldText(setup.session.config.packetDirs[slot], "day" + std::to_string(slot));
        const std::string beside = "day" + std::to_string(slot) + ".txt";
        harness::WriteFile(door + beside, "beside slot " + std::to_string(slot));
    }
    harness::WriteFile(work + "NEWSLINE.KST", Day(11));
    ImportFromCron();
    for (int slot = 0; slot < 3; ++slot) {
        const std::string name = "day" + std::to_string(slot) + ".txt";
        EXPECT_EQ(harness::ReadFile(door + name), "beside slot " + std::to_string(slot));
        EXPECT_FALSE(harness::FileExists(Slot(slot, name.c_str()))) << name;
    }
    EXPECT_FALSE(harness::FileExists(door + "day0KESTREL.ZIP"));
}

// ---- directories cron's user cannot write -----------------------------------

constexpr uid_t kCronUser = 64010;

int HandOverToCronUser(const std::string& tree) {
    const std::string id = std::to_string(kCronUser);
    return ::system(("chown -R " + id + ":" + id + " '" + tree + "'").c_str());
}

struct UnwritableCase {
    const char* name;
    const char* directory;  // under the top directory
    const char* message;
};

class UnwritableTest : public ImportTest, public ::testing::WithParamInterface<UnwritableCase> {};

// Found before anything moves: a move or removal that failed half-way
// would leave today's slot without its packet.
TEST_P(UnwritableTest, RefusedBeforeAnythingMoves) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run the script as cron's user";
    }
    harness::WriteFile(work + "NEWSLINE.KST", Day(11));
    MakeArchive();
    const std::string script = WriteScript();
    ASSERT_EQ(HandOverToCronUser(top.Path()), 0);
    ASSERT_EQ(::chmod(top.File(GetParam().directory).c_str(), 0555), 0);
    RefusedLosingNothing({script}, std::string("KSTIMP.SH: ") + GetParam().message, 0, kCronUser);
}

INSTANTIATE_TEST_SUITE_P(
    Directories, UnwritableTest,
    ::testing::Values(
        UnwritableCase{"Incoming", "incoming", "the incoming directory is not writable: nothing imported"},
        UnwritableCase{"Today", "door/day0",
                       "the directory of today's packets is not writable: nothing imported"},
        UnwritableCase{"Oldest", "door/day2",
                       "the directory of packets 2 days old is not writable: nothing imported"}),
    [](const auto& info) { return std::string(info.param.name); });

// An incoming directory shared like /tmp (sticky, open to all) where
// another user left the archive: cron's user may not remove it. The run
// says so, and today's slot already holds the whole new packet.
TEST_F(ImportTest, AnArchiveThatCannotBeRemovedLeavesTodayWhole) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run the script as cron's user";
    }
    harness::WriteFile(work + "NEWSLINE.KST", Day(11));
    harness::WriteFile(work + "SPRTLINE.KST", "sports");
    const std::string archive = MakeArchive();
    const std::string script = WriteScript();
    ASSERT_EQ(HandOverToCronUser(top.Path()), 0);
    ASSERT_EQ(::chown(incoming.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(incoming.c_str(), 01777), 0);
    ASSERT_EQ(::chown((incoming + "KESTREL.ZIP").c_str(), 0, 0), 0);
    const ScriptRun run = RunScript({script}, "/", 0, kCronUser);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.errors.find("the new KESTREL.ZIP still waits in the incoming directory"), std::string::npos)
        << run.errors;
    EXPECT_EQ(harness::ReadFile(Slot(0, "NEWSLINE.KST")), Day(11));
    EXPECT_EQ(harness::ReadFile(Slot(0, "SPRTLINE.KST")), "sports");
    EXPECT_EQ(harness::ReadFile(Slot(0, "KESTREL.ZIP")), archive);
    EXPECT_EQ(harness::ReadFile(Slot(1, "NEWSLINE.KST")), Day(10));
    EXPECT_FALSE(harness::FileExists(door + "day0.importing"));

    // The next run finds the same archive still there: it is today's
    // already, so nothing shifts and no day is lost.
    const ScriptRun again = RunScript({script}, "/", 0, kCronUser);
    EXPECT_EQ(again.status, 0) << again.errors;
    EXPECT_NE(again.errors.find("the incoming KESTREL.ZIP is today's already: nothing imported"), std::string::npos)
        << again.errors;
    EXPECT_EQ(harness::ReadFile(Slot(0, "NEWSLINE.KST")), Day(11));
    EXPECT_EQ(harness::ReadFile(Slot(1, "NEWSLINE.KST")), Day(10));
    EXPECT_EQ(harness::ReadFile(Slot(2, "NEWSLINE.KST")), Day(9));
}

// The script is replaced whole: a run that has the old one open reads the
// old one to its end.
TEST_F(ImportTest, TheScriptIsReplacedNotRewritten) {
    const std::string script = WriteScript();
    struct stat first {};
    ASSERT_EQ(::stat(script.c_str(), &first), 0);
    const int held = ::open(script.c_str(), O_RDONLY);
    const std::string old = harness::ReadFile(script);
    setup.console = VirtualConsole();
    incoming = top.File("other") + "/";
    harness::MakeDirectories(incoming);
    WriteScript();
    struct stat second {};
    ASSERT_EQ(::stat(script.c_str(), &second), 0);
    EXPECT_NE(first.st_ino, second.st_ino);
    EXPECT_EQ(second.st_mode & 0777, 0755u);
    std::string seen(old.size() + 10, '\0');
    EXPECT_EQ(::pread(held, seen.data(), seen.size(), 0), ssize_t(old.size()));
    seen.resize(old.size());
    EXPECT_EQ(seen, old);
    ::close(held);
    std::map<std::string, std::string> files;
    Snapshot(door, "", files);
    for (const auto& [path, contents] : files) {
        EXPECT_EQ(path.find("KSTIMP.SH."), std::string::npos) << path;
    }
}

}  // namespace
