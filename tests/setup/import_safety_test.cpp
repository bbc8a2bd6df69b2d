// The import (KSTIMP.SH, as the B screen writes it, and the kstimp it runs) against what a sysop's machine throws at
// it: archives with links in them, a full disk, two runs at once, cron's working directory, directories typed twice.
// Written through the B screen, run for real.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <zip.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <numeric>

#include "setup/import_script.h"
#include "tests/setup/file_tree.h"
#include "tests/setup/virtual_console.h"
#include "tests/support/harness.h"
#include "tests/support/packet_dates.h"

namespace {

struct ScriptRun {
    int status = -1;
    std::string errors;
    std::string output;
};

// How a run is started: cron's environment (PATH=/usr/bin:/bin and
// nothing else) with these additions, a umask, and optionally a file size
// limit and another user.
struct RunOptions {
    std::vector<std::string> environment;   // NAME=value, added to cron's
    std::string pathFirst;                  // a directory put before cron's PATH
    long fileSizeLimit = 0;
    uid_t user = 0;
    mode_t umask = 022;
};

// Runs argv in directory, its standard output and error to the pipes
// given (or /dev/null).
pid_t Start(const std::vector<std::string>& argv, const std::string& directory, int errorPipe,
            const RunOptions& options, int outputPipe = -1) {
    std::vector<std::string> environment = {
        "PATH=" + (options.pathFirst.empty() ? std::string() : options.pathFirst + ":") + "/usr/bin:/bin"};
    environment.insert(environment.end(), options.environment.begin(), options.environment.end());
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (options.user != 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(options.user) != 0 || ::setuid(options.user) != 0)) {
            _exit(125);
        }
        if (::chdir(directory.c_str()) != 0) {
            _exit(126);
        }
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(outputPipe >= 0 ? outputPipe : null, STDOUT_FILENO);
        ::dup2(errorPipe >= 0 ? errorPipe : null, STDERR_FILENO);
        if (options.fileSizeLimit > 0) {
            const rlimit limit{rlim_t(options.fileSizeLimit), rlim_t(options.fileSizeLimit)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        ::umask(options.umask);
        std::vector<char*> args;
        for (const std::string& arg : argv) {
            args.push_back(const_cast<char*>(arg.c_str()));
        }
        args.push_back(nullptr);
        std::vector<char*> env;
        for (const std::string& entry : environment) {
            env.push_back(const_cast<char*>(entry.c_str()));
        }
        env.push_back(nullptr);
        ::execvpe(args[0], args.data(), env.data());
        _exit(127);
    }
    return pid;
}

pid_t Start(const std::vector<std::string>& argv, const std::string& directory, int errorPipe, long fileSizeLimit,
            uid_t user = 0) {
    RunOptions options;
    options.fileSizeLimit = fileSizeLimit;
    options.user = user;
    return Start(argv, directory, errorPipe, options);
}

int Wait(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string ReadAll(int fd) {
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, std::size_t(n));
    }
    ::close(fd);
    return text;
}

ScriptRun RunScript(const std::vector<std::string>& argv, const std::string& directory, const RunOptions& options) {
    int errors[2];
    int output[2];
    if (::pipe(errors) != 0 || ::pipe(output) != 0) {
        return {};
    }
    const pid_t pid = Start(argv, directory, errors[1], options, output[1]);
    ::close(errors[1]);
    ::close(output[1]);
    ScriptRun run;
    run.errors = ReadAll(errors[0]);
    run.output = ReadAll(output[0]);
    run.status = Wait(pid);
    return run;
}

ScriptRun RunScript(const std::vector<std::string>& argv, const std::string& directory, long fileSizeLimit = 0,
                    uid_t user = 0) {
    RunOptions options;
    options.fileSizeLimit = fileSizeLimit;
    options.user = user;
    return RunScript(argv, directory, options);
}

// Runs argv until it stops itself (the test build's "stop" at a point),
// then runs atStop while it is stopped and lets it go on to its end. A
// run that ends without stopping skips atStop.
template <typename AtStop>
ScriptRun RunStopped(const std::vector<std::string>& argv, const std::string& directory, AtStop atStop,
                     const RunOptions& options = RunOptions{}) {
    int errors[2];
    int output[2];
    if (::pipe(errors) != 0 || ::pipe(output) != 0) {
        return {};
    }
    const pid_t pid = Start(argv, directory, errors[1], options, output[1]);
    ::close(errors[1]);
    ::close(output[1]);
    ScriptRun run;
    int status = 0;
    if (::waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status)) {
        atStop();
        ::kill(pid, SIGCONT);
        run.errors = ReadAll(errors[0]);
        run.output = ReadAll(output[0]);
        run.status = Wait(pid);
        return run;
    }
    run.errors = ReadAll(errors[0]);
    run.output = ReadAll(output[0]);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

using file_tree::Dated;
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

    // KSTIMP.SH through the B screen, as the sysop would, beside the
    // record it reads the slots from.
    std::string WriteScript() {
        EXPECT_TRUE(SaveReaderConfig(setup.session.configPath.c_str(), setup.session.config));
        setup.console.Type(incoming.substr(0, incoming.size() - 1)).Enter().Key(' ');
        BatchFileScreen(setup.session);
        EXPECT_EQ(setup.console.KeysLeft(), 0u);
        EXPECT_NE(setup.console.FindRow("KSTIMP.SH created"), 0) << setup.console.Dump();
        return door + "KSTIMP.SH";
    }

    std::string Slot(int slot, const char* name) const { return door + "day" + std::to_string(slot) + "/" + name; }

    // The new day in, every other one a slot older, the oldest gone, and
    // nothing of the run's own left behind.
    void ExpectShiftedOnce(const std::string& archive) {
        EXPECT_EQ(harness::ReadFile(Slot(0, "NEWSLINE.KST")), Day(11));
        EXPECT_EQ(harness::ReadFile(Slot(0, "KESTREL.ZIP")), archive);
        EXPECT_EQ(harness::ReadFile(Slot(1, "NEWSLINE.KST")), Day(10));
        EXPECT_EQ(harness::ReadFile(Slot(1, "KESTREL.ZIP")), "archive of day 10");
        EXPECT_EQ(harness::ReadFile(Slot(2, "NEWSLINE.KST")), Day(9));
        EXPECT_EQ(harness::ReadFile(Slot(2, "KESTREL.ZIP")), "archive of day 9");
        ExpectNothingOfTheRunLeft();
    }

    void ExpectNothingOfTheRunLeft() {
        EXPECT_FALSE(harness::FileExists(incoming + "KESTREL.ZIP"));
        EXPECT_FALSE(harness::FileExists(incoming + ".KESTREL.ZIP.importing"));
        EXPECT_FALSE(harness::FileExists(door + ".KSTIMP.journal"));
        for (int slot = 0; slot < 3; ++slot) {
            EXPECT_FALSE(harness::FileExists(Slot(slot, ".kstimp"))) << slot;
        }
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

    // The test build of kstimp, run as KSTIMP.SH runs kstimp, with the
    // test build's options first: a fault at a named point, a pinned today.
    std::vector<std::string> Faulted(const std::string& script, std::vector<std::string> options) const {
        options.insert(options.begin(), KSTIMP_FAULTS_BIN);
        for (const char* word : {"--script", script.c_str(), "--", incoming.c_str()}) {
            options.emplace_back(word);
        }
        return options;
    }

    // Two archives of work/, one with first as its NEWSLINE.KST and then
    // one with second: the first is held aside until the run, stopped once
    // it has made its own copy of the second, has it renamed into place as
    // the incoming KESTREL.ZIP.
    struct LateArrival {
        std::string nextArchive;   // the one that arrives during the unpack
        std::string archive;       // the one the run takes
        std::string held;          // where the next one waits meanwhile
    };
    LateArrival ArchiveArrivingDuringTheUnpack(const std::string& first, const std::string& second) {
        LateArrival arrival;
        harness::WriteFile(work + "NEWSLINE.KST", first);
        MakeArchive();
        arrival.held = top.File("next.zip");
        EXPECT_EQ(::rename((incoming + "KESTREL.ZIP").c_str(), arrival.held.c_str()), 0);
        arrival.nextArchive = harness::ReadFile(arrival.held);
        harness::WriteFile(work + "NEWSLINE.KST", second);
        arrival.archive = MakeArchive();
        return arrival;
    }
    ScriptRun RunWithLateArrival(const std::string& script, const LateArrival& arrival) {
        return RunStopped(Faulted(script, {"--fault", "copied=stop"}), "/",
                          [&] { EXPECT_EQ(::rename(arrival.held.c_str(), (incoming + "KESTREL.ZIP").c_str()), 0); });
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
    EXPECT_EQ(today, (std::map<std::string, std::string>{
                         {"/KESTREL.ZIP", archive}, {"/NEWSLINE.KST", Day(11)}, {"/SPRTLINE.KST", "sports"}}));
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
        RefusedLosingNothing({script}, "kstimp: the new KESTREL.ZIP holds no NEWSLINE.KST: nothing imported");
    EXPECT_NE(run.errors.find("the new KESTREL.ZIP still waits in the incoming directory"), std::string::npos);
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

// A run that starts while another holds the import's lock waits for it
// rather than working beside it.
TEST_F(ImportTest, ARunWaitsForTheOneUnderWay) {
    harness::WriteFile(work + "NEWSLINE.KST", Day(11));
    const std::string archive = MakeArchive();
    const std::string script = WriteScript();
    const int lock = ::open((door + ".KSTIMP.lock").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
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
    std::vector<std::string> slots;   // relative to the door directory
    std::string incoming;             // relative to the door directory
    std::string screenMessage;        // what the B screen says
    std::string scriptMessage;        // what the script says
};

// The B screen says it as a sentence, the script as "kstimp: " and the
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
        harness::MakeDirectories(door + "day0/sub");
        harness::MakeDirectories(door + "day1/day0");
        ::symlink("..", (door + "day0/up").c_str());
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
    const auto parts = MakeImportScript(ImportScriptKind::posixShell, setup.session.config, GetParam().incoming,
                                        setup.session.importProgram);
    harness::WriteFile(door + "KSTIMP.SH", std::accumulate(parts.begin(), parts.end(), std::string()));
    ASSERT_TRUE(SaveReaderConfig(setup.session.configPath.c_str(), setup.session.config));
    RefusedLosingNothing({"sh", door + "KSTIMP.SH"}, "kstimp: " + GetParam().scriptMessage);
}

INSTANTIATE_TEST_SUITE_P(
    Directories, ClashTest,
    ::testing::Values(
        Clash("IncomingIsToday", kDaySlots, "day0", "The incoming directory is the directory of today's packets"),
        Clash("IncomingIsAnOlderSlot", kDaySlots, "day2/",
              "The incoming directory is the directory of packets 2 days old"),
        Clash("IncomingIsTheDoorDirectory", kDaySlots, ".", "The incoming directory is the door directory"),
        Clash("TodayIsTheDoorDirectory", {"./", "day1/", "day2/"}, "../incoming",
              "The directory of today's packets is the door directory"),
        Clash("SlotsRepeat", {"day0/", "day1/", "day1/../day0/"}, "../incoming",
              "The directories of today's packets and of packets 2 days old are the same"),
        Clash("SlotIsTheRoot", {"day0/", "/", "day2/"}, "../incoming",
              "The directory of packets 1 days old is the root directory"),
        Clash("SlotAboveTheDoorDirectory", {"day0/", "day1/", ".."}, "../incoming",
              "The directory of packets 2 days old holds the door directory"),
        Clash("SlotLinkedToTheDoorDirectory", {"day0/", "day1/", "day0/up/"}, "../incoming",
              "The directory of packets 2 days old is the door directory"),
        Clash("SlotInsideAnother", {"day0/", "day0/sub/", "day2/"}, "../incoming",
              "The directory of packets 1 days old is inside the directory of today's packets"),
        Clash("SlotHoldingAnother", {"day1/day0/", "day1/", "day2/"}, "../incoming",
              "The directory of today's packets is inside the directory of packets 1 days old")),
    [](const auto& info) { return std::string(info.param.name); });

// A slot directory that is missing stops the script before anything moves
// (the move into it would fail half-way through the shift).
TEST_F(ImportTest, AMissingSlotDirectoryStopsBeforeAnythingMoves) {
    harness::WriteFile(work + "NEWSLINE.KST", Day(11));
    MakeArchive();
    const std::string script = WriteScript();
    ASSERT_EQ(::system(("rm -rf '" + door + "day1'").c_str()), 0);
    RefusedLosingNothing({script}, "kstimp: the directory of packets 1 days old does not exist: nothing imported");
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
    const char* directory;   // under the top directory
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
    RefusedLosingNothing({script}, std::string("kstimp: ") + GetParam().message, 0, kCronUser);
}

INSTANTIATE_TEST_SUITE_P(
    Directories, UnwritableTest,
    ::testing::Values(
        UnwritableCase{"Incoming", "incoming", "the incoming directory is not writable: nothing imported"},
        UnwritableCase{"Today", "door/day0", "the directory of today's packets is not writable: nothing imported"},
        UnwritableCase{"Oldest", "door/day2", "the directory of packets 2 days old is not writable: nothing imported"}),
    [](const auto& info) { return std::string(info.param.name); });

// An incoming directory shared like /tmp (sticky, open to all) where
// another user left the archive: cron's user may not take it. The run says
// so before anything moves, and the archive waits.
TEST_F(ImportTest, AnArchiveThatCannotBeTakenWaits) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run the script as cron's user";
    }
    harness::WriteFile(work + "NEWSLINE.KST", Day(11));
    MakeArchive();
    const std::string script = WriteScript();
    ASSERT_EQ(HandOverToCronUser(top.Path()), 0);
    ASSERT_EQ(::chown(incoming.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(incoming.c_str(), 01777), 0);
    ASSERT_EQ(::chown((incoming + "KESTREL.ZIP").c_str(), 0, 0), 0);
    RefusedLosingNothing({script},
                         "kstimp: cannot take the new KESTREL.ZIP out of the incoming directory: nothing imported", 0,
                         kCronUser);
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

// ---- the import as a transaction -------------------------------------------

// Killed (reboot, OOM, cron's time-out) at any point: the next run ends
// with the new day in and every old one a slot older, the archive gone.
struct KillCase {
    const char* point;
    bool finishing;   // the rerun says it finishes an earlier run's work
};

class KilledTest : public ImportTest, public ::testing::WithParamInterface<KillCase> {};

TEST_P(KilledTest, TheNextRunFinishesTheImport) {
    harness::WriteFile(work + "NEWSLINE.KST", Day(11));
    const std::string archive = MakeArchive();
    const std::string script = WriteScript();
    EXPECT_EQ(RunScript(Faulted(script, {"--fault", std::string(GetParam().point) + "=kill"}), "/").status,
              128 + SIGKILL);
    const ScriptRun rerun = RunScript({script}, "/", RunOptions{});
    EXPECT_EQ(rerun.status, 0) << rerun.errors;
    EXPECT_EQ(rerun.errors.find("finishing the import an earlier run left part-way") != std::string::npos,
              GetParam().finishing)
        << rerun.errors;
    EXPECT_NE(rerun.output.find("kstimp: the packet without a readable date is today's"), std::string::npos)
        << rerun.output;
    ExpectShiftedOnce(archive);

    // And once done, a third run has nothing to do and says nothing.
    const auto before = Snapshot(top.Path());
    const ScriptRun third = RunScript({script}, "/", RunOptions{});
    EXPECT_EQ(third.status, 0);
    EXPECT_EQ(third.errors + third.output, "");
    EXPECT_EQ(Snapshot(top.Path()), before);
}

INSTANTIATE_TEST_SUITE_P(Points, KilledTest,
                         ::testing::Values(KillCase{"claimed", false}, KillCase{"staged", false},
                                           KillCase{"journal", true}, KillCase{"staged-2", true},
                                           KillCase{"switching-2", true}, KillCase{"switched-2", true},
                                           KillCase{"staged-1", true}, KillCase{"switching-1", true},
                                           KillCase{"switched-1", true}, KillCase{"switching-0", true},
                                           KillCase{"switched-0", true}, KillCase{"claim-removed", true}),
                         [](const auto& info) {
                             std::string name = info.param.point;
                             for (char& c : name) {
                                 if (c == '-') c = '_';
                             }
                             return name;
                         });

// The disk fills while an older slot is being given its new packet (the
// test build fails the copy into that slot's stage). Before the
// first slot has changed, the run undoes everything; after, it leaves its
// journal and the next run, with room again, finishes.
struct FullDiskCase {
    const char* name;
    const char* fullSlot;   // the slot whose disk is full
    bool rolledBack;
};

class FullDiskTest : public ImportTest, public ::testing::WithParamInterface<FullDiskCase> {};

TEST_P(FullDiskTest, NothingIsLostAndTheRerunFinishes) {
    harness::WriteFile(work + "NEWSLINE.KST", Day(11));
    harness::WriteFile(work + "SPRTLINE.KST", "sports of day 11");
    const std::string archive = MakeArchive();
    const std::string script = WriteScript();
    const auto before = Snapshot(door);
    const ScriptRun run =
        RunScript(Faulted(script, {"--fault", std::string("staging-") + GetParam().fullSlot + "=full"}), "/");
    EXPECT_EQ(run.status, 1);
    if (GetParam().rolledBack) {
        EXPECT_NE(run.errors.find("stopped; nothing changed, the new KESTREL.ZIP still waits in the incoming "
                                  "directory"),
                  std::string::npos)
            << run.errors;
        EXPECT_EQ(Snapshot(door), before);
        EXPECT_EQ(harness::ReadFile(incoming + "KESTREL.ZIP"), archive);
    } else {
        EXPECT_NE(run.errors.find("and the next run finishes the import"), std::string::npos) << run.errors;
        EXPECT_TRUE(harness::FileExists(door + ".KSTIMP.journal"));
        // No hole for the door to stop at: every slot still holds a day.
        for (int slot = 0; slot < 3; ++slot) {
            EXPECT_TRUE(harness::FileExists(Slot(slot, "NEWSLINE.KST"))) << slot;
        }
    }
    const ScriptRun again = RunScript({script}, "/", RunOptions{});
    EXPECT_EQ(again.status, 0) << again.errors;
    ExpectShiftedOnce(archive);
    EXPECT_EQ(harness::ReadFile(Slot(0, "SPRTLINE.KST")), "sports of day 11");
    EXPECT_FALSE(harness::FileExists(Slot(1, "SPRTLINE.KST")));
}

INSTANTIATE_TEST_SUITE_P(Slots, FullDiskTest,
                         ::testing::Values(FullDiskCase{"Oldest", "2", true}, FullDiskCase{"Middle", "1", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A new archive renamed into place while the run unpacks the one it took:
// that one goes in, the new one waits for the next run, and goes in then.
TEST_F(ImportTest, AnArchiveArrivingDuringTheUnpackWaits) {
    const auto arrival = ArchiveArrivingDuringTheUnpack(Day(12), Day(11));
    const auto& [nextArchive, archive, held] = arrival;
    if (HasFailure()) return;
    const std::string script = WriteScript();
    const ScriptRun run = RunWithLateArrival(script, arrival);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(harness::ReadFile(Slot(0, "NEWSLINE.KST")), Day(11));
    EXPECT_EQ(harness::ReadFile(Slot(0, "KESTREL.ZIP")), archive);
    EXPECT_EQ(harness::ReadFile(Slot(1, "NEWSLINE.KST")), Day(10));
    EXPECT_EQ(harness::ReadFile(incoming + "KESTREL.ZIP"), nextArchive);

    const ScriptRun again = RunScript({script}, "/", RunOptions{});
    EXPECT_EQ(again.status, 0) << again.errors;
    EXPECT_EQ(harness::ReadFile(Slot(0, "NEWSLINE.KST")), Day(12));
    EXPECT_EQ(harness::ReadFile(Slot(0, "KESTREL.ZIP")), nextArchive);
    EXPECT_EQ(harness::ReadFile(Slot(1, "NEWSLINE.KST")), Day(11));
    EXPECT_EQ(harness::ReadFile(Slot(2, "NEWSLINE.KST")), Day(10));
}

// ---- which day a packet is ------------------------------------------------------

// Today's slot dated by its third line as the door dates it; a new packet
// of another date arrives.
struct DayCase {
    const char* name;
    const char* today;      // the third line of today's NEWSLINE.KST
    const char* arriving;   // the third line of the new one
    const char* outcome;    // "new day", "update" or "refused"
};

class WhichDayTest : public ImportTest, public ::testing::WithParamInterface<DayCase> {};

TEST_P(WhichDayTest, NewDayUpdateOrRefused) {
    harness::WriteFile(Slot(0, "NEWSLINE.KST"), Dated(GetParam().today, "today's news"));
    harness::WriteFile(Slot(0, "MOVIES"), "today's movies");
    harness::WriteFile(work + "NEWSLINE.KST", Dated(GetParam().arriving, "the arriving news"));
    const std::string archive = MakeArchive();
    const std::string script = WriteScript();
    const auto before = Snapshot(top.Path());
    const ScriptRun run = RunScript({script}, "/", RunOptions{});
    const std::string outcome = GetParam().outcome;
    if (outcome == "refused") {
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.errors.find(" is older than today's of "), std::string::npos) << run.errors;
        EXPECT_NE(run.errors.find("the new KESTREL.ZIP still waits in the incoming directory"), std::string::npos)
            << run.errors;
        EXPECT_EQ(Snapshot(top.Path()), before);
        return;
    }
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(harness::ReadFile(Slot(0, "NEWSLINE.KST")), Dated(GetParam().arriving, "the arriving news"));
    EXPECT_EQ(harness::ReadFile(Slot(0, "KESTREL.ZIP")), archive);
    // Today's MOVIES is not in the new packet: it goes (or moves along).
    EXPECT_FALSE(harness::FileExists(Slot(0, "MOVIES")));
    if (outcome == "update") {
        EXPECT_NE(run.output.find(" updated; nothing rotated"), std::string::npos) << run.output;
        EXPECT_EQ(harness::ReadFile(Slot(1, "NEWSLINE.KST")), Day(9));
        EXPECT_EQ(harness::ReadFile(Slot(2, "NEWSLINE.KST")), Day(8));
    } else {
        EXPECT_NE(run.output.find(" is today's; "), std::string::npos) << run.output;
        EXPECT_EQ(harness::ReadFile(Slot(1, "NEWSLINE.KST")), Dated(GetParam().today, "today's news"));
        EXPECT_EQ(harness::ReadFile(Slot(1, "MOVIES")), "today's movies");
        EXPECT_EQ(harness::ReadFile(Slot(2, "NEWSLINE.KST")), Day(9));
    }
    ExpectNothingOfTheRunLeft();
}

INSTANTIATE_TEST_SUITE_P(
    Dates, WhichDayTest,
    ::testing::Values(DayCase{"NextDay", "DEC 25, 2016", "DEC 26, 2016", "new day"},
                      DayCase{"NextYear", "DEC 31, 2016", "JAN 1, 2017", "new day"},
                      DayCase{"SameDay", "DEC 25, 2016", "Dec 25, 2016", "update"},
                      DayCase{"SameDayTwoDigitYear", "DEC 25, 16", "DEC 25, 16", "update"},
                      DayCase{"OlderDay", "DEC 25, 2016", "DEC 20, 2016", "refused"},
                      DayCase{"OlderYear", "JAN 2, 2017", "DEC 31, 2016", "refused"},
                      DayCase{"OlderTwoDigitAgainstFour", "DEC 25, 2016", "DEC 20, 16", "refused"},
                      DayCase{"CenturyTurnTwoDigits", "DEC 31, 99", "JAN 1, 00", "new day"},
                      DayCase{"BeforeTheCenturyTurn", "JAN 1, 00", "DEC 31, 99", "refused"},
                      DayCase{"ThreeDigitYearNotCompared", "DEC 25, 2016", "DEC 20, 201", "new day"},
                      DayCase{"UnreadableNewDate", "DEC 25, 2016", "Friday, DEC 20, 2016", "new day"},
                      DayCase{"UnreadableTodayDate", "no date here", "DEC 20, 2016", "new day"}),
    [](const auto& info) { return std::string(info.param.name); });

// An older packet refused while a newer one arrived: the newer one waits
// as KESTREL.ZIP, the refused one is kept aside under a name no run takes.
TEST_F(ImportTest, ARefusedPacketIsKeptAsideWhenANewerOneArrived) {
    harness::WriteFile(Slot(0, "NEWSLINE.KST"), Dated("DEC 25, 2016"));
    const auto arrival = ArchiveArrivingDuringTheUnpack(Dated("DEC 26, 2016"), Dated("DEC 20, 2016"));
    const auto& [nextArchive, older, held] = arrival;
    if (HasFailure()) return;
    const std::string script = WriteScript();
    const auto before = Snapshot(door);
    const ScriptRun run = RunWithLateArrival(script, arrival);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.errors.find("kstimp: the new packet of 12/20/2016 is older than today's of 12/25/2016: refused"),
              std::string::npos)
        << run.errors;
    EXPECT_NE(run.errors.find("the refused one is kept as KESTREL.ZIP.refused"), std::string::npos) << run.errors;
    EXPECT_EQ(Snapshot(door), before);
    EXPECT_EQ(harness::ReadFile(incoming + "KESTREL.ZIP.refused"), older);
    EXPECT_EQ(harness::ReadFile(incoming + "KESTREL.ZIP"), nextArchive);

    const ScriptRun again = RunScript({script}, "/", RunOptions{});
    EXPECT_EQ(again.status, 0) << again.errors;
    EXPECT_EQ(again.output, "kstimp: the packet of 12/26/2016 is today's; no dated packet left\n");
    EXPECT_EQ(harness::ReadFile(incoming + "KESTREL.ZIP.refused"), older);
}

// The door's own cases for reading a date: the import reads it the same
// way, and says which date went in.
class ImportDateTest : public ImportTest, public ::testing::WithParamInterface<harness::PacketDateCase> {};

TEST_P(ImportDateTest, ReadAsTheDoorReadsIt) {
    harness::WriteFile(work + "NEWSLINE.KST", GetParam().file);
    MakeArchive();
    // Today pinned past every case's date: none is of the future.
    const ScriptRun run = RunScript(Faulted(WriteScript(), {"--today", "21000101"}), "/");
    EXPECT_EQ(run.status, 0) << run.errors;
    const std::string into = GetParam().date.empty() ? "without a readable date" : "of " + GetParam().date;
    EXPECT_EQ(run.output, "kstimp: the packet " + into + " is today's; no dated packet left\n");
}

INSTANTIATE_TEST_SUITE_P(Door, ImportDateTest, ::testing::ValuesIn(harness::kPacketDateCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The same day packed twice (as kstpack run twice does: the same section
// files, other entry times): the second run changes nothing.
TEST_F(ImportTest, TheSamePacketTwiceChangesNothing) {
    harness::WriteFile(work + "NEWSLINE.KST", Dated("DEC 26, 2016"));
    harness::WriteFile(work + "SPRTLINE.KST", "sports");
    const std::string first = MakeArchive();
    const std::string script = WriteScript();
    const ScriptRun run = RunScript({script}, "/", RunOptions{});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.output, "kstimp: the packet of 12/26/2016 is today's; no dated packet left\n");

    ASSERT_EQ(::system(("touch -d '2016-12-26 07:00' '" + work + "NEWSLINE.KST' '" + work + "SPRTLINE.KST'").c_str()),
              0);
    const std::string second = MakeArchive();
    ASSERT_NE(second, first);
    const auto before = Snapshot(door);
    const ScriptRun again = RunScript({script}, "/", RunOptions{});
    EXPECT_EQ(again.status, 0) << again.errors;
    EXPECT_EQ(again.output, "kstimp: the new packet of 12/26/2016 is today's packet already: nothing changed\n");
    EXPECT_EQ(Snapshot(door), before);
    ExpectNothingOfTheRunLeft();
}

// ---- what the archive may put into a slot ----------------------------------

// However much the archive's members unpack to, the run stops at the bound
// (64 MB, or KSTIMP_MAX_MB) and nothing moves.
struct SizeCase {
    const char* name;
    long long size;      // of the NEWSLINE.KST member, mostly zeros
    const char* maxMb;   // KSTIMP_MAX_MB, or null
    bool imported;
};

class SizeBoundTest : public ImportTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(SizeBoundTest, BoundedWhateverTheArchiveSays) {
    harness::WriteFile(work + "NEWSLINE.KST", Day(11));
    ASSERT_EQ(::truncate((work + "NEWSLINE.KST").c_str(), GetParam().size), 0);
    ::unlink((incoming + "KESTREL.ZIP").c_str());
    ASSERT_EQ(RunScript({"zip", "-q", "-1", incoming + "KESTREL.ZIP", "NEWSLINE.KST"}, work).status, 0);
    ::unlink((work + "NEWSLINE.KST").c_str());
    const std::string script = WriteScript();
    RunOptions options;
    if (GetParam().maxMb != nullptr) {
        options.environment = {std::string("KSTIMP_MAX_MB=") + GetParam().maxMb};
    }
    if (GetParam().imported) {
        const ScriptRun run = RunScript({script}, "/", options);
        EXPECT_EQ(run.status, 0) << run.errors;
        struct stat info {};
        ASSERT_EQ(::stat(Slot(0, "NEWSLINE.KST").c_str(), &info), 0);
        EXPECT_EQ(info.st_size, GetParam().size);
        return;
    }
    const auto before = Snapshot(door);
    const ScriptRun run = RunScript({script}, "/", options);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.errors.find("the new KESTREL.ZIP unpacks to more than "), std::string::npos) << run.errors;
    EXPECT_EQ(Snapshot(door), before);
    EXPECT_TRUE(harness::FileExists(incoming + "KESTREL.ZIP"));
}

INSTANTIATE_TEST_SUITE_P(Sizes, SizeBoundTest,
                         ::testing::Values(SizeCase{"OneGigabyte", 1LL << 30, nullptr, false},
                                           SizeCase{"JustOverTheSetBound", (1LL << 20) + 1, "1", false},
                                           SizeCase{"AtTheSetBound", 1LL << 20, "1", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A bound that is not a number of megabytes is refused before anything.
TEST_F(ImportTest, ABadSizeBoundIsRefused) {
    harness::WriteFile(work + "NEWSLINE.KST", Day(11));
    MakeArchive();
    const std::string script = WriteScript();
    const auto before = Snapshot(top.Path());
    RunOptions options;
    options.environment = {"KSTIMP_MAX_MB=lots"};
    const ScriptRun run = RunScript({script}, "/", options);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.errors.find("KSTIMP_MAX_MB must be a whole number of megabytes"), std::string::npos);
    EXPECT_EQ(Snapshot(top.Path()), before);
}

// The archive's modes never reach the slot: 0644 less the umask.
struct ModeCase {
    mode_t stored;
    mode_t umask;
    mode_t expected;
};

class ModeTest : public ImportTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ModeTest, FilesGetTheirModeFromTheUmask) {
    harness::WriteFile(work + "NEWSLINE.KST", Day(11));
    harness::WriteFile(work + "MOVIES", "movies");
    ASSERT_EQ(::chmod((work + "NEWSLINE.KST").c_str(), GetParam().stored), 0);
    ASSERT_EQ(::chmod((work + "MOVIES").c_str(), GetParam().stored), 0);
    MakeArchive();
    RunOptions options;
    options.umask = GetParam().umask;
    const ScriptRun run = RunScript({WriteScript()}, "/", options);
    ASSERT_EQ(run.status, 0) << run.errors;
    for (const char* name : {"NEWSLINE.KST", "MOVIES", "KESTREL.ZIP"}) {
        struct stat info {};
        ASSERT_EQ(::stat(Slot(0, name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, GetParam().expected) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, ModeTest,
                         ::testing::Values(ModeCase{0666, 022, 0644}, ModeCase{04777, 022, 0644},
                                           ModeCase{0666, 077, 0600}, ModeCase{0400, 002, 0644}));

// The archive's names in any case, stored under the names the door asks
// for; two members for one name are no packet.
TEST_F(ImportTest, NamesInAnyCaseAreTheKnownNames) {
    harness::WriteFile(work + "newsline.kst", Day(11));
    harness::WriteFile(work + "Movies", "movies");
    harness::WriteFile(work + "readme.txt", "not a packet file");
    ::unlink((incoming + "KESTREL.ZIP").c_str());
    ASSERT_EQ(RunScript({"zip", "-q", "-r", incoming + "kestrel.zip", "."}, work).status, 0);
    const std::string archive = harness::ReadFile(incoming + "kestrel.zip");
    const ScriptRun run = RunScript({WriteScript()}, "/", RunOptions{});
    EXPECT_EQ(run.status, 0) << run.errors;
    std::map<std::string, std::string> today;
    Snapshot(door + "day0", "", today);
    EXPECT_EQ(today, (std::map<std::string, std::string>{
                         {"/KESTREL.ZIP", archive}, {"/MOVIES", "movies"}, {"/NEWSLINE.KST", Day(11)}}));
    EXPECT_FALSE(harness::FileExists(incoming + "kestrel.zip"));
}

TEST_F(ImportTest, TwoMembersForOneNameAreRefused) {
    harness::WriteFile(work + "NEWSLINE.KST", Day(11));
    harness::WriteFile(work + "newsline.kst", Day(12));
    MakeArchive();
    RefusedLosingNothing({WriteScript()}, "kstimp: the new KESTREL.ZIP holds NEWSLINE.KST twice: nothing imported");
}

// A sysop's own file in a slot stays there, named once on standard error;
// only the packet files move.
TEST_F(ImportTest, ASysopsFileInTheOldestSlotStays) {
    harness::WriteFile(Slot(2, "my notes.txt"), "the sysop's notes");
    harness::MakeDirectories(Slot(2, "archive"));
    harness::WriteFile(Slot(2, "MOVIES"), "old movies");
    harness::WriteFile(work + "NEWSLINE.KST", Day(11));
    const std::string archive = MakeArchive();
    const ScriptRun run = RunScript({WriteScript()}, "/", RunOptions{});
    EXPECT_EQ(run.status, 0) << run.errors;
    ExpectShiftedOnce(archive);
    EXPECT_EQ(harness::ReadFile(Slot(2, "my notes.txt")), "the sysop's notes");
    EXPECT_TRUE(harness::FileExists(Slot(2, "archive")));
    EXPECT_FALSE(harness::FileExists(Slot(2, "MOVIES")));
    const std::string named = "kstimp: left as it is in the directory of packets 2 days old: my notes.txt\n";
    EXPECT_NE(run.errors.find(named), std::string::npos) << run.errors;
    EXPECT_EQ(run.errors.find(named), run.errors.rfind(named));
}

// A link where the import puts a file (a packet file of a slot, the claim
// in the incoming directory) is replaced, never written through: nothing
// lands in the directory it points to.
TEST_F(ImportTest, LinksWhereFilesGoAreReplacedNotFollowed) {
    const std::string outside = top.File("outside");
    harness::MakeDirectories(outside);
    ASSERT_EQ(::unlink(Slot(0, "KESTREL.ZIP").c_str()), 0);
    ASSERT_EQ(::symlink(outside.c_str(), Slot(0, "KESTREL.ZIP").c_str()), 0);
    ASSERT_EQ(::symlink(outside.c_str(), (incoming + ".KESTREL.ZIP.importing").c_str()), 0);
    harness::WriteFile(work + "NEWSLINE.KST", Day(11));
    const std::string archive = MakeArchive();
    const ScriptRun run = RunScript({WriteScript()}, "/", RunOptions{});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(harness::ReadFile(Slot(0, "NEWSLINE.KST")), Day(11));
    EXPECT_EQ(harness::ReadFile(Slot(0, "KESTREL.ZIP")), archive);
    EXPECT_TRUE(std::filesystem::is_empty(outside));
    ExpectNothingOfTheRunLeft();
}

// Started through a link (from a bin directory, say), it works in the
// door directory the link leads to.
TEST_F(ImportTest, TheScriptThroughALink) {
    harness::WriteFile(work + "NEWSLINE.KST", Day(11));
    const std::string archive = MakeArchive();
    const std::string script = WriteScript();
    harness::MakeDirectories(top.File("bin"));
    harness::MakeDirectories(top.File("links"));
    ASSERT_EQ(::symlink("../door/KSTIMP.SH", top.File("links/kstimp").c_str()), 0);
    ASSERT_EQ(::symlink("../links/kstimp", top.File("bin/kstimp").c_str()), 0);
    const ScriptRun run = RunScript({top.File("bin/kstimp")}, "/", RunOptions{});
    EXPECT_EQ(run.status, 0) << run.errors;
    ExpectShiftedOnce(archive);
    EXPECT_FALSE(harness::FileExists(top.File("bin/.KSTIMP.journal")));
}

// A journal that is not the script's own stops the run before anything.
TEST_F(ImportTest, ADamagedJournalStopsTheRun) {
    harness::WriteFile(work + "NEWSLINE.KST", Day(11));
    MakeArchive();
    const std::string script = WriteScript();
    harness::WriteFile(door + ".KSTIMP.journal", "kestrel import journal 1\ndirectories 1\nkind $(reboot)\n");
    RefusedLosingNothing({script}, "kstimp: the journal " + door + ".KSTIMP.journal is damaged: nothing done");
}

// A successful run says what it did in one line; with no archive waiting
// it says nothing at all.
TEST_F(ImportTest, OneLineForARunNothingWithoutAnArchive) {
    harness::WriteFile(Slot(2, "NEWSLINE.KST"), Dated("DEC 22, 2016"));
    harness::WriteFile(work + "NEWSLINE.KST", Dated("DEC 25, 2016"));
    MakeArchive();
    const std::string script = WriteScript();
    const ScriptRun run = RunScript({script}, "/", RunOptions{});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.output, "kstimp: the packet of 12/25/2016 is today's; the packet of 12/22/2016 left\n");
    EXPECT_EQ(run.errors, "");
    const ScriptRun idle = RunScript({script}, "/", RunOptions{});
    EXPECT_EQ(idle.status, 0);
    EXPECT_EQ(idle.output + idle.errors, "");
}

// A hang-up, Ctrl-C or kill while the run works: before the first slot
// changed it undoes everything; after, it keeps its journal for the next
// run. The test build signals the run at the named point.
struct SignalCase {
    const char* name;
    const char* point;
    const char* signal;   // as --fault names it
    int number;
    bool rolledBack;
};

class SignalTest : public ImportTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(SignalTest, UndoneOrFinishedByTheNextRun) {
    harness::WriteFile(work + "NEWSLINE.KST", Day(11));
    const std::string archive = MakeArchive();
    const std::string script = WriteScript();
    const auto before = Snapshot(door);
    const ScriptRun run =
        RunScript(Faulted(script, {"--fault", std::string(GetParam().point) + "=" + GetParam().signal}), "/");
    EXPECT_EQ(run.status, 128 + GetParam().number) << run.errors;
    if (GetParam().rolledBack) {
        EXPECT_NE(run.errors.find("stopped; nothing changed"), std::string::npos) << run.errors;
        EXPECT_EQ(Snapshot(door), before);
        EXPECT_EQ(harness::ReadFile(incoming + "KESTREL.ZIP"), archive);
    } else {
        EXPECT_NE(run.errors.find("the next run finishes the import"), std::string::npos) << run.errors;
    }
    const ScriptRun again = RunScript({script}, "/", RunOptions{});
    EXPECT_EQ(again.status, 0) << again.errors;
    ExpectShiftedOnce(archive);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SignalTest,
    ::testing::Values(SignalCase{"HangUpWhileStaging", "staging-0", "hup", SIGHUP, true},
                      SignalCase{"InterruptBeforeTheFirstSwitch", "staging-2", "int", SIGINT, true},
                      SignalCase{"TerminatedBeforeTheFirstSwitch", "staging-2", "term", SIGTERM, true},
                      SignalCase{"TerminatedAfterTheFirstSwitch", "staging-1", "term", SIGTERM, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- another user's hands -----------------------------------------------------
//
// Root's cron runs the import; the incoming directory (and in some cases
// a slot) belongs to a BBS user, who does what such a user can do, as
// that user (setpriv), while the run works. Nothing of theirs may reach
// root's hands: no file of root's read, changed or published, no run hung.

constexpr uid_t kUploader = 64020;   // a uid without a user: none is needed

// Runs a shell command as the uploader; its exit status.
int AsUploader(const std::string& command) {
    const std::string id = std::to_string(kUploader);
    return ::system(
        ("setpriv --reuid=" + id + " --regid=" + id + " --clear-groups sh -c " + ShellWord(command)).c_str());
}

bool IsLinkOrHoldsTheSecret(const std::string& path, const std::string& secret) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && (!S_ISREG(info.st_mode) || harness::ReadFile(path) == secret);
}

class HostileTest : public ImportTest {
protected:
    void SetUp() override {
        if (::geteuid() != 0 || std::system("command -v setpriv >/dev/null") != 0) {
            GTEST_SKIP() << "needs root and setpriv to act as another user";
        }
        ImportTest::SetUp();
        secret = top.File("secret");
        harness::WriteFile(secret, kSecret);
        ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
        ASSERT_EQ(::chmod(top.Path().c_str(), 0755), 0);
    }

    // The incoming directory and what is in it handed to the uploader.
    void GiveIncomingAway() {
        const std::string id = std::to_string(kUploader);
        ASSERT_EQ(std::system(("chown -R " + id + ":" + id + " '" + incoming + "'").c_str()), 0);
    }

    // Nothing in any slot is a link, or the secret; the secret as it was.
    void ExpectTheSecretKept() {
        for (int slot = 0; slot < 3; ++slot) {
            for (const auto& [path, contents] : Snapshot(door + "day" + std::to_string(slot))) {
                EXPECT_FALSE(IsLinkOrHoldsTheSecret(door + "day" + std::to_string(slot) + path, kSecret)) << path;
            }
        }
        EXPECT_EQ(harness::ReadFile(secret), kSecret);
        struct stat info {};
        ASSERT_EQ(::stat(secret.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(info.st_nlink, 1u);
    }

    // Today's archive: a file of the import's own, with the archive's bytes.
    void ExpectOwnArchive(const std::string& archive) {
        struct stat info {};
        ASSERT_EQ(::lstat(Slot(0, "KESTREL.ZIP").c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_nlink, 1u);
        EXPECT_EQ(info.st_uid, 0u);
        EXPECT_EQ(harness::ReadFile(Slot(0, "KESTREL.ZIP")), archive);
    }

    static constexpr const char* kSecret = "root's secret";
    std::string secret;
};

// The claim swapped by its owner for a link to a root-only file, or for a
// FIFO, at each point of a run: the run never follows, publishes or
// waits on it. Swapped before the run opened it, nothing is imported;
// after, the run goes on from its own copy and leaves the swapped name be.
struct SwapCase {
    const char* point;
    const char* swap;   // "link" or "fifo"
    bool imported;
};

class ClaimSwapTest : public HostileTest, public ::testing::WithParamInterface<SwapCase> {};

TEST_P(ClaimSwapTest, NeitherFollowedNorWaitedOn) {
    harness::WriteFile(work + "NEWSLINE.KST", Day(11));
    const std::string archive = MakeArchive();
    GiveIncomingAway();
    const std::string script = WriteScript();
    const std::string claim = incoming + ".KESTREL.ZIP.importing";
    const std::string make = std::string(GetParam().swap) == "link"
                                 ? "ln -s " + ShellWord(secret) + " " + ShellWord(claim + ".x")
                                 : "mkfifo " + ShellWord(claim + ".x");
    const ScriptRun run = RunStopped(Faulted(script, {"--fault", std::string(GetParam().point) + "=stop"}), "/", [&] {
        EXPECT_EQ(AsUploader(make + " && mv -f " + ShellWord(claim + ".x") + " " + ShellWord(claim)), 0);
    });
    ExpectTheSecretKept();
    if (GetParam().imported) {
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(harness::ReadFile(Slot(0, "NEWSLINE.KST")), Day(11));
        EXPECT_EQ(harness::ReadFile(Slot(1, "NEWSLINE.KST")), Day(10));
        ExpectOwnArchive(archive);
        EXPECT_NE(run.errors.find("is no longer the archive that was imported: left as it is"), std::string::npos)
            << run.errors;
    } else {
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(
            run.errors.find(std::string(GetParam().swap) == "link" ? "it became a link" : "a FIFO, not a regular file"),
            std::string::npos)
            << run.errors;
        EXPECT_EQ(harness::ReadFile(Slot(0, "NEWSLINE.KST")), Day(10));
    }
    // The swapped name is no archive: the next run has nothing to do.
    const ScriptRun again = RunScript({script}, "/");
    EXPECT_EQ(again.status, 0) << again.errors;
    EXPECT_EQ(again.output + again.errors, "");
    ExpectTheSecretKept();
}

INSTANTIATE_TEST_SUITE_P(Points, ClaimSwapTest,
                         ::testing::Values(SwapCase{"claimed", "link", false}, SwapCase{"claimed", "fifo", false},
                                           SwapCase{"copied", "link", true}, SwapCase{"copied", "fifo", true},
                                           SwapCase{"staged", "link", true}, SwapCase{"staged", "fifo", true},
                                           SwapCase{"journal", "link", true}, SwapCase{"journal", "fifo", true},
                                           SwapCase{"switched-2", "link", true}, SwapCase{"switched-2", "fifo", true},
                                           SwapCase{"switched-0", "link", true}, SwapCase{"switched-0", "fifo", true}),
                         [](const auto& info) {
                             std::string name = std::string(info.param.point) + "_" + info.param.swap;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// The uploader keeps a second name for the archive: what callers download
// is the import's own copy, which that name cannot change afterwards; the
// same with the incoming directory on another file system, where a rename
// cannot take the archive anywhere.
TEST_F(HostileTest, TheUploadersOtherNameChangesNothing) {
    std::vector<std::string> places = {incoming};
    struct stat here {
    }, shm{};
    char other[] = "/dev/shm/kestrel-incoming-XXXXXX";
    if (::stat(top.Path().c_str(), &here) == 0 && ::stat("/dev/shm", &shm) == 0 && here.st_dev != shm.st_dev &&
        ::mkdtemp(other) != nullptr) {
        places.push_back(std::string(other) + "/");
    }
    for (const std::string& place : places) {
        incoming = place;
        setup.console = VirtualConsole();
        FillSlots();
        harness::WriteFile(work + "NEWSLINE.KST", Day(11));
        const std::string archive = MakeArchive();
        ASSERT_EQ(::chmod((incoming + "KESTREL.ZIP").c_str(), 0644), 0);
        GiveIncomingAway();
        ASSERT_EQ(AsUploader("ln " + ShellWord(incoming + "KESTREL.ZIP") + " " + ShellWord(incoming + ".keep")), 0);
        const ScriptRun run = RunScript({WriteScript()}, "/");
        EXPECT_EQ(run.status, 0) << place << run.errors;
        EXPECT_EQ(AsUploader("printf 'not the packet' > " + ShellWord(incoming + ".keep")), 0);
        ExpectOwnArchive(archive);
        ExpectNothingOfTheRunLeft();
    }
    if (places.size() > 1) {
        std::filesystem::remove_all(places.back());
    }
}

// A root-only file given a second name in the incoming directory (where
// protected_hardlinks is off) is no archive to publish.
TEST_F(HostileTest, AnotherNameForAPrivateFileIsRefused) {
    harness::WriteFile(work + "NEWSLINE.KST", Day(11));
    MakeArchive();
    ASSERT_EQ(::rename((incoming + "KESTREL.ZIP").c_str(), top.File("private.zip").c_str()), 0);
    ASSERT_EQ(::chmod(top.File("private.zip").c_str(), 0600), 0);
    ASSERT_EQ(::link(top.File("private.zip").c_str(), (incoming + "KESTREL.ZIP").c_str()), 0);
    GiveIncomingAway();
    ASSERT_EQ(::chown(top.File("private.zip").c_str(), 0, 0), 0);
    const std::string script = WriteScript();
    const auto before = Snapshot(door);
    const ScriptRun run = RunScript({script}, "/");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.errors.find("kstimp: the new KESTREL.ZIP has 2 names and not everyone may read it: refused"),
              std::string::npos)
        << run.errors;
    EXPECT_EQ(Snapshot(door), before);
}

// The archive that waits is a FIFO: said at once, never opened.
TEST_F(HostileTest, AFifoForTheArchiveIsRefusedAtOnce) {
    ASSERT_EQ(::mkfifo((incoming + "KESTREL.ZIP").c_str(), 0666), 0);
    const std::string script = WriteScript();
    const auto before = Snapshot(door);
    const ScriptRun run = RunScript({script}, "/");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.errors.find("kstimp: the incoming KESTREL.ZIP is a FIFO, not a regular file: nothing imported"),
              std::string::npos)
        << run.errors;
    EXPECT_EQ(Snapshot(door), before);
}

// Any user may lock the door directory (it is open to all for reading):
// that holds no import up. The import's own lock is a file nobody else
// may open.
TEST_F(HostileTest, ALockOnTheDoorDirectoryHoldsNothingUp) {
    harness::WriteFile(work + "NEWSLINE.KST", Day(11));
    const std::string archive = MakeArchive();
    const std::string script = WriteScript();
    ASSERT_EQ(::chmod(door.c_str(), 0755), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::setpgid(0, 0);
        const std::string id = std::to_string(kUploader);
        ::execlp("setpriv", "setpriv", ("--reuid=" + id).c_str(), ("--regid=" + id).c_str(), "--clear-groups", "flock",
                 door.c_str(), "sleep", "600", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Held once a lock of our own on the directory cannot be had.
    for (bool held = false; !held;) {
        const UniqueFd probe(::open(door.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        held = ::flock(probe.Get(), LOCK_EX | LOCK_NB) != 0;
        int status = 0;
        ASSERT_EQ(::waitpid(holder, &status, WNOHANG), 0) << "the holder ended";
        ::usleep(10000);
    }
    const ScriptRun run = RunStopped(Faulted(script, {"--fault", "claimed=stop"}), "/", [&] {
        struct stat info {};
        ASSERT_EQ(::stat((door + ".KSTIMP.lock").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(info.st_uid, 0u);
        EXPECT_NE(AsUploader("exec 9< " + ShellWord(door + ".KSTIMP.lock")), 0);
    });
    ::kill(-holder, SIGTERM);
    Wait(holder);
    EXPECT_EQ(run.status, 0) << run.errors;
    ExpectShiftedOnce(archive);
    EXPECT_FALSE(harness::FileExists(door + ".KSTIMP.lock"));
}

// A slot that is the BBS user's, with a link put where a packet file goes:
// named, never copied through to the next slot, and gone once the slot
// takes its next day.
TEST_F(HostileTest, ALinkInASlotIsNamedNotCopied) {
    const std::string id = std::to_string(kUploader);
    ASSERT_EQ(std::system(("chown -R " + id + ":" + id + " '" + door + "day0'").c_str()), 0);
    ASSERT_EQ(AsUploader("ln -s " + ShellWord(secret) + " " + ShellWord(Slot(0, "MOVIES"))), 0);
    ASSERT_EQ(AsUploader("mkfifo " + ShellWord(Slot(0, "BOXOFF"))), 0);
    harness::WriteFile(work + "NEWSLINE.KST", Day(11));
    const std::string archive = MakeArchive();
    const ScriptRun run = RunScript({WriteScript()}, "/");
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(run.errors.find("kstimp: MOVIES in the directory of today's packets is a link: not copied"),
              std::string::npos)
        << run.errors;
    EXPECT_NE(run.errors.find("kstimp: BOXOFF in the directory of today's packets is a FIFO, not a regular file: "
                              "not copied"),
              std::string::npos)
        << run.errors;
    EXPECT_FALSE(harness::FileExists(Slot(1, "MOVIES")));
    EXPECT_FALSE(harness::FileExists(Slot(1, "BOXOFF")));
    struct stat info {};
    EXPECT_NE(::lstat(Slot(0, "MOVIES").c_str(), &info), 0);
    EXPECT_NE(::lstat(Slot(0, "BOXOFF").c_str(), &info), 0);
    ExpectShiftedOnce(archive);
    ExpectTheSecretKept();
}

// ---- what a run is bounded by, and what it is not changed by -------------------

// An archive of far more members than a packet holds is refused before
// anything of it is unpacked.
TEST_F(ImportTest, TooManyMembersAreRefusedBeforeTheUnpack) {
    int error = 0;
    zip_t* zip = zip_open((incoming + "KESTREL.ZIP").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(zip, nullptr);
    ASSERT_GE(zip_file_add(zip, "NEWSLINE.KST", zip_source_buffer(zip, "x", 1, 0), 0), 0);
    for (int member = 0; member < 100000; ++member) {
        const std::string name = "m" + std::to_string(member);
        ASSERT_GE(zip_file_add(zip, name.c_str(), zip_source_buffer(zip, nullptr, 0, 0), 0), 0);
    }
    ASSERT_EQ(zip_close(zip), 0);
    RefusedLosingNothing({WriteScript()},
                         "kstimp: the new KESTREL.ZIP holds 100001 members, more than the 64 a packet can hold: "
                         "nothing imported");
}

// Info-ZIP's own variables, and the old script's test hook, in cron's
// environment change nothing: the sections keep their CR LF, the run
// runs to its end.
TEST_F(ImportTest, TheEnvironmentChangesNothing) {
    harness::WriteFile(work + "NEWSLINE.KST", "line one\r\nline two\r\n");
    const std::string archive = MakeArchive();
    RunOptions cron;
    cron.environment = {"UNZIP=-aa", "UNZIPOPT=-aa", "KSTIMP_TEST_KILL=staged", "LC_ALL=tr_TR.UTF-8"};
    const ScriptRun run = RunScript({WriteScript()}, "/", cron);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(harness::ReadFile(Slot(0, "NEWSLINE.KST")), "line one\r\nline two\r\n");
    EXPECT_EQ(harness::ReadFile(Slot(0, "KESTREL.ZIP")), archive);
}

// A packet dated more than a day after the host's today waits aside, so
// the days after it still come in.
TEST_F(ImportTest, APacketOfTheFutureWaitsAside) {
    harness::WriteFile(Slot(0, "NEWSLINE.KST"), Dated("DEC 20, 2016"));
    harness::WriteFile(work + "NEWSLINE.KST", Dated("DEC 22, 2099"));
    const std::string future = MakeArchive();
    const std::string script = WriteScript();
    const auto before = Snapshot(door);
    const ScriptRun run = RunScript({script}, "/");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.errors.find("kstimp: the new packet of 12/22/2099 is dated more than a day after today: refused; "
                              "it is kept as KESTREL.ZIP.refused"),
              std::string::npos)
        << run.errors;
    EXPECT_EQ(Snapshot(door), before);
    EXPECT_EQ(harness::ReadFile(incoming + "KESTREL.ZIP.refused"), future);
    EXPECT_FALSE(harness::FileExists(incoming + "KESTREL.ZIP"));

    harness::WriteFile(work + "NEWSLINE.KST", Dated("DEC 21, 2016"));
    MakeArchive();
    const ScriptRun next = RunScript({script}, "/");
    EXPECT_EQ(next.status, 0) << next.errors;
    EXPECT_EQ(next.output, "kstimp: the packet of 12/21/2016 is today's; no dated packet left\n");

    // Tomorrow (the feed's clock ahead of the host's) is still a day.
    harness::WriteFile(work + "NEWSLINE.KST", Dated("DEC 23, 2099"));
    MakeArchive();
    const ScriptRun ahead = RunScript(Faulted(script, {"--today", "20991222"}), "/");
    EXPECT_EQ(ahead.status, 0) << ahead.errors;
    EXPECT_EQ(ahead.output, "kstimp: the packet of 12/23/2099 is today's; no dated packet left\n");
}

// ---- journals an earlier run left ---------------------------------------------------

// The journal's check of the directories, as the old script wrote it.
std::string FingerprintOf(const std::vector<std::string>& directories) {
    std::string command = "printf '%s\\n'";
    for (const std::string& directory : directories) {
        command += " " + ShellWord(std::filesystem::canonical(directory).string());
    }
    harness::TempDir out;
    EXPECT_EQ(::system((command + " | cksum > " + out.File("sum")).c_str()), 0);
    const std::string sum = harness::ReadFile(out.File("sum"));
    return sum.substr(0, sum.find(' '));
}

// A journal whose next step needs today's stage, which is gone (a sysop
// removed a hidden .kstimp): refused before any slot moves.
TEST_F(ImportTest, AJournalWithoutItsStageMovesNothing) {
    const std::string script = WriteScript();
    const std::string fingerprint = FingerprintOf({incoming, door + "day0", door + "day1", door + "day2"});
    for (const char* version : {"1", "2"}) {
        harness::WriteFile(door + ".KSTIMP.journal", std::string("kestrel import journal ") + version +
                                                         "\ndirectories " + fingerprint +
                                                         "\nkind rotate\nnext 2\nnew \nold \n");
        const auto before = Snapshot(top.Path());
        const ScriptRun run = RunScript({script}, "/");
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.errors.find("kstimp: the journal " + door +
                                  ".KSTIMP.journal cannot be finished: the new "
                                  "packet staged in " +
                                  door + "day0/.kstimp is gone; nothing moved"),
                  std::string::npos)
            << run.errors;
        EXPECT_EQ(Snapshot(top.Path()), before);
    }
}

// A journal the old long KSTIMP.SH left, its stage holding the archive as
// a second name of the file that arrived: finished, with today's archive
// a file of the import's own.
TEST_F(ImportTest, AnOldScriptsJournalIsFinished) {
    harness::WriteFile(work + "NEWSLINE.KST", Day(11));
    const std::string archive = MakeArchive();
    const std::string script = WriteScript();
    const std::string claim = incoming + ".KESTREL.ZIP.importing";
    ASSERT_EQ(::rename((incoming + "KESTREL.ZIP").c_str(), claim.c_str()), 0);
    const std::string stage = Slot(0, ".kstimp");
    harness::MakeDirectories(stage);
    ASSERT_EQ(::chmod(stage.c_str(), 0755), 0);
    harness::WriteFile(stage + "/NEWSLINE.KST", Day(11));
    ASSERT_EQ(::link(claim.c_str(), (stage + "/KESTREL.ZIP").c_str()), 0);
    harness::WriteFile(stage + "/.manifest", "NEWSLINE.KST\nKESTREL.ZIP\n");
    harness::WriteFile(door + ".KSTIMP.journal",
                       "kestrel import journal 1\ndirectories " +
                           FingerprintOf({incoming, door + "day0", door + "day1", door + "day2"}) +
                           "\nkind rotate\nnext 2\nnew \nold \n");
    const ScriptRun run = RunScript({script}, "/");
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(run.errors.find("finishing the import an earlier run left part-way (written by the old KSTIMP.SH)"),
              std::string::npos)
        << run.errors;
    ExpectShiftedOnce(archive);
    struct stat info {};
    ASSERT_EQ(::stat(Slot(0, "KESTREL.ZIP").c_str(), &info), 0);
    EXPECT_EQ(info.st_nlink, 1u);
}

// The program sysops run: its usage and version, and no way from its
// command line to a point of a run.
TEST(Kstimp, HelpVersionAndNoFaultPoints) {
    const ScriptRun help = RunScript({KSTIMP_BIN, "--help"}, "/");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.output.rfind("Usage: kstimp DOOR-DIRECTORY INCOMING-DIRECTORY\n", 0), 0u) << help.output;
    const ScriptRun version = RunScript({KSTIMP_BIN, "--version"}, "/");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output, "kstimp (Kestrel News Reader) " KESTREL_VERSION "\n");
    for (const char* option : {"--fault", "--today"}) {
        const ScriptRun run = RunScript({KSTIMP_BIN, option, "staged=kill", "/", "/"}, "/");
        EXPECT_EQ(run.status, 2) << option;
        EXPECT_EQ(run.errors.rfind(std::string("kstimp: unknown option ") + option + "\n", 0), 0u) << run.errors;
    }
    EXPECT_EQ(RunScript({KSTIMP_BIN, "only-one"}, "/").status, 2);
}

}   // namespace
