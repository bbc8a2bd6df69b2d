/*
 * Checks the import scripts from MakeImportScript as exact text, by running them on real directory
 * trees, and through the screen that asks for the incoming directory and writes KSTIMP.SH. The DOS
 * batch variant is compared as text only, while the shell variant is also executed in a child
 * process on an archive built with zip. Slot 0 holds the newest packet, so an import shifts files
 * from slot i to slot i + 1. Tests that import save the reader configuration first, because the
 * script passes only paths to kstimp. Screen tests queue their keys beforehand, then read back the
 * virtual console's rows and colours.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <numeric>

#include "setup/import_script.h"
#include "tests/setup/file_tree.h"
#include "tests/setup/virtual_console.h"
#include "tests/support/harness.h"

namespace {

// The script comes back in pieces that are joined with nothing between them, so every line end
// must already be inside a piece.
std::string Joined(const std::vector<std::string>& parts) {
    return std::accumulate(parts.begin(), parts.end(), std::string());
}

// Fills all five slots whatever kept is, so the expected text also shows that slots beyond the
// count are left out: with kept = 2, DAY2 to DAY4 are set but appear nowhere in the batch file.
ReaderConfig DosConfig(int kept) {
    ReaderConfig config;
    NewReaderConfig(config);
    config.issuesKept = int16_t(kept);
    for (int slot = 0; slot < 5; ++slot) {
        // The stored directory ends in its separator, which the expected lines must show exactly
        // once, as in C:\KST\DAY0\*.*.
        SetFieldText(config.packetDirs[slot], "C:\\KST\\DAY" + std::to_string(slot) + "\\");
    }
    return config;
}

// A number of kept packets with the complete batch file for it, down to the blank lines and the CR
// LF line ends.
struct BatchCase {
    int kept;
    std::string expected;
};

class DosBatchTest : public ::testing::TestWithParam<BatchCase> {};

TEST_P(DosBatchTest, ByteForByte) {
    const ReaderConfig config = DosConfig(GetParam().kept);
    EXPECT_EQ(Joined(MakeImportScript(ImportScriptKind::dosBatch, config, "C:\\IN")), GetParam().expected);
    // The same directory with its closing backslash must give the same bytes, so a separator is
    // added only where one is lacking.
    EXPECT_EQ(Joined(MakeImportScript(ImportScriptKind::dosBatch, config, "C:\\IN\\")), GetParam().expected);
}

// The shifts run from the oldest slot down, so that each target is emptied before files arrive.
// With 3 kept, DAY2 is deleted, DAY1 moves to DAY2, DAY0 moves to DAY1, and only then does the
// archive enter DAY0 to be unpacked; the opposite order would carry DAY0's files on into DAY2.
// There are kept - 1 shift lines, so keeping 1 gives a delete and no shift. The goto leaves all
// slots alone when no archive has arrived, and "echo y|" answers del's question.
INSTANTIATE_TEST_SUITE_P(Kept, DosBatchTest,
                         ::testing::Values(BatchCase{1,
                                                     "@echo off\r\n"
                                                     "\r\nif not exist C:\\IN\\KESTREL.ZIP goto end\r\n\r\n"
                                                     "echo y|del C:\\KST\\DAY0\\*.*\r\n\r\n"
                                                     "\r\nmove /y C:\\IN\\KESTREL.ZIP C:\\KST\\DAY0\\\r\n"
                                                     "PKUNZIP C:\\KST\\DAY0\\kestrel.zip C:\\KST\\DAY0\\\r\n"
                                                     "\r\n:end\r\n"},
                                           BatchCase{2,
                                                     "@echo off\r\n"
                                                     "\r\nif not exist C:\\IN\\KESTREL.ZIP goto end\r\n\r\n"
                                                     "echo y|del C:\\KST\\DAY1\\*.*\r\n\r\n"
                                                     "move /y C:\\KST\\DAY0\\*.* C:\\KST\\DAY1\\\r\n"
                                                     "\r\nmove /y C:\\IN\\KESTREL.ZIP C:\\KST\\DAY0\\\r\n"
                                                     "PKUNZIP C:\\KST\\DAY0\\kestrel.zip C:\\KST\\DAY0\\\r\n"
                                                     "\r\n:end\r\n"},
                                           BatchCase{3,
                                                     "@echo off\r\n"
                                                     "\r\nif not exist C:\\IN\\KESTREL.ZIP goto end\r\n\r\n"
                                                     "echo y|del C:\\KST\\DAY2\\*.*\r\n\r\n"
                                                     "move /y C:\\KST\\DAY1\\*.* C:\\KST\\DAY2\\\r\n"
                                                     "move /y C:\\KST\\DAY0\\*.* C:\\KST\\DAY1\\\r\n"
                                                     "\r\nmove /y C:\\IN\\KESTREL.ZIP C:\\KST\\DAY0\\\r\n"
                                                     "PKUNZIP C:\\KST\\DAY0\\kestrel.zip C:\\KST\\DAY0\\\r\n"
                                                     "\r\n:end\r\n"},
                                           BatchCase{5,
                                                     "@echo off\r\n"
                                                     "\r\nif not exist C:\\IN\\KESTREL.ZIP goto end\r\n\r\n"
                                                     "echo y|del C:\\KST\\DAY4\\*.*\r\n\r\n"
                                                     "move /y C:\\KST\\DAY3\\*.* C:\\KST\\DAY4\\\r\n"
                                                     "move /y C:\\KST\\DAY2\\*.* C:\\KST\\DAY3\\\r\n"
                                                     "move /y C:\\KST\\DAY1\\*.* C:\\KST\\DAY2\\\r\n"
                                                     "move /y C:\\KST\\DAY0\\*.* C:\\KST\\DAY1\\\r\n"
                                                     "\r\nmove /y C:\\IN\\KESTREL.ZIP C:\\KST\\DAY0\\\r\n"
                                                     "PKUNZIP C:\\KST\\DAY0\\kestrel.zip C:\\KST\\DAY0\\\r\n"
                                                     "\r\n:end\r\n"}),
                         [](const auto& info) { return "N" + std::to_string(info.param.kept); });

struct WordCase {
    std::string path;
    std::string word;
};

class ShellWordTest : public ::testing::TestWithParam<WordCase> {};

TEST_P(ShellWordTest, Quoted) { EXPECT_EQ(ShellWord(GetParam().path), GetParam().word); }

// The shell expands nothing inside single quotes, so $(x), backquotes and double quotes pass
// unchanged. A single quote cannot be escaped there, so the word is closed, an escaped quote is
// added and the word is opened again. A leading dash gets ./ in front, so that a command takes the
// word for a path and not for options. The empty path gives '', which is still one argument rather
// than none.
INSTANTIATE_TEST_SUITE_P(Paths, ShellWordTest,
                         ::testing::Values(WordCase{"/bbs/news/", "'/bbs/news/'"}, WordCase{"it's", "'it'\\''s'"},
                                           WordCase{"$(x) `y` \"z\"", "'$(x) `y` \"z\"'"}, WordCase{"-rf/", "'./-rf/'"},
                                           WordCase{"", "''"}));

// ---- the shell script, run for real ----------------------------------------

int RunProgram(const std::vector<std::string>& argv, const std::string& directory) {
    // Runs argv in a child process with the given working directory and waits for it. execvp
    // searches PATH for a bare name such as zip, while a name with a slash is run as it stands.
    pid_t pid = fork();
    if (pid == 0) {
        if (::chdir(directory.c_str()) != 0) {
            // The child must leave by _exit: a plain exit would run the test program's exit
            // handlers and flush its copied output buffers a second time. The codes 126 for a
            // failed chdir and 127 for a failed exec follow the shell's habit.
            _exit(126);
        }
        // Only standard output is dropped; what a program writes to standard error still shows up
        // in the test log.
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        // execvp wants an array of non-const pointers closed by a null pointer. The pointers refer
        // to the strings in argv, which stay alive until the exec replaces the process.
        std::vector<char*> args;
        for (const std::string& arg : argv) {
            args.push_back(const_cast<char*>(arg.c_str()));
        }
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal gives 128 plus the signal number, for example 137 for signal 9,
    // so a killed program cannot pass for one that returned 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

using file_tree::Day;
using file_tree::Snapshot;

// The parameter is six directory names: the five slots, newest first, then the incoming directory.
// Packets lie under dir, while the script and the configuration lie under configDir, so writing
// the script does not disturb a snapshot of the packets. A test calls WriteScript first and then
// runs the returned path.
class ShellScriptRun : public ::testing::TestWithParam<std::vector<std::string>> {
protected:
    // Slot i holds the packet of day 10 - i; a new archive of day 11 waits
    // in the incoming directory.
    void SetUp() override {
        const auto& names = GetParam();
        // The code below reads names[0] to names[5], so a list of another length must stop the
        // test here.
        ASSERT_EQ(names.size(), 6u);
        setup.session.config.issuesKept = 5;
        for (int slot = 0; slot < 5; ++slot) {
            slots[slot] = dir.File(names[slot]) + "/";
            harness::MakeDirectories(slots[slot]);
            harness::WriteFile(slots[slot] + "NEWSLINE.KST", Day(10 - slot));
            // An old archive is expected to move byte for byte without being unpacked, so plain
            // text that names its day is enough to tell it from the others.
            harness::WriteFile(slots[slot] + "KESTREL.ZIP", "archive of day " + std::to_string(10 - slot));
            SetFieldText(setup.session.config.packetDirs[slot], slots[slot]);
        }
        incoming = dir.File(names[5]) + "/";
        harness::MakeDirectories(incoming);
        harness::MakeDirectories(dir.File("work"));
        harness::WriteFile(dir.File("work/NEWSLINE.KST"), Day(11));
        // With -j zip stores the bare file name, so the archive unpacks to NEWSLINE.KST directly
        // in slot 0 instead of into a work directory there.
        ASSERT_EQ(RunProgram({"zip", "-q", "-j", incoming + "KESTREL.ZIP", dir.File("work/NEWSLINE.KST")}, dir.Path()),
                  0);
        // Read now, because the import takes the archive out of the incoming directory; slot 0 is
        // later compared with these bytes.
        newArchive = harness::ReadFile(incoming + "KESTREL.ZIP");
        ASSERT_FALSE(newArchive.empty());
    }

    // Writes KSTIMP.SH through the screen, as the sysop would, beside the
    // record the import reads the slots from.
    std::string WriteScript() {
        EXPECT_TRUE(SaveReaderConfig(setup.session.configPath.c_str(), setup.session.config));
        // The path is typed without its closing slash, then the blank answers the wait that
        // follows the "created" message.
        setup.console.Type(incoming.substr(0, incoming.size() - 1)).Enter().Key(' ');
        BatchFileScreen(setup.session);
        // A key left over would mean that the screen returned before its closing wait.
        EXPECT_EQ(setup.console.KeysLeft(), 0u);
        return setup.session.configDirectory + "KSTIMP.SH";
    }

    harness::TempDir dir;
    harness::TempDir configDir;
    // Members are built in the order of their declaration, so configDir has to stand above this
    // one, whose initializer asks it for its path.
    VirtualSetup setup{configDir.Path()};
    std::string slots[5];
    std::string incoming;
    std::string newArchive;
};

TEST_P(ShellScriptRun, ShiftsEachPacketOneDayOlder) {
    const std::string script = WriteScript();
    struct stat info {};
    ASSERT_EQ(::stat(script.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);

    // Run by its own name: the run bit and the #! line do the rest.
    ASSERT_EQ(RunProgram({script}, dir.Path()), 0);
    EXPECT_EQ(harness::ReadFile(slots[0] + "NEWSLINE.KST"), Day(11));
    EXPECT_EQ(harness::ReadFile(slots[0] + "KESTREL.ZIP"), newArchive);
    // Slot i held day 10 - i and now holds day 11 - i: slot 1 has day 10, slot 4 has day 7, and
    // day 6 has dropped out. The archive must travel together with the unpacked file.
    for (int slot = 1; slot < 5; ++slot) {
        EXPECT_EQ(harness::ReadFile(slots[slot] + "NEWSLINE.KST"), Day(11 - slot)) << slot;
        EXPECT_EQ(harness::ReadFile(slots[slot] + "KESTREL.ZIP"), "archive of day " + std::to_string(11 - slot));
    }
    // If the archive stayed behind, the next run would import it again and shift every packet once
    // more.
    EXPECT_FALSE(harness::FileExists(incoming + "KESTREL.ZIP"));

    // Without a new archive nothing moves.
    const auto before = Snapshot(dir.Path());
    ASSERT_EQ(RunProgram({"/bin/sh", script}, dir.Path()), 0);
    // A snapshot pairs paths with contents, so equality covers files that were added, removed or
    // changed.
    EXPECT_EQ(Snapshot(dir.Path()), before);
}

TEST_P(ShellScriptRun, NoNameRunsAnything) {
    const std::string script = WriteScript();
    ASSERT_EQ(RunProgram({"/bin/sh", script}, dir.Path()), 0);
    // A command started from one of the names would create its file in the working directory. The
    // script therefore runs once from the packet tree and once from the configuration directory,
    // and both trees are searched afterwards.
    ASSERT_EQ(RunProgram({"/bin/sh", script}, configDir.Path()), 0);
    // The names hold commands that would each make a file PWNEDn.
    for (const auto& [path, contents] : Snapshot(dir.Path())) {
        // Takes five characters after the last slash, so PWNED1 to PWNED3 all match. A path
        // without a slash works too: rfind gives npos, and npos + 1 wraps to 0, the start of the
        // string.
        EXPECT_NE(path.substr(path.rfind('/') + 1, 5), "PWNED") << path;
    }
    for (const auto& [path, contents] : Snapshot(configDir.Path())) {
        EXPECT_NE(path.substr(path.rfind('/') + 1, 5), "PWNED") << path;
    }
    // Slot 4 started with day 6, so day 7 proves that the two runs made exactly one shift. Without
    // this check a script that did nothing at all would pass.
    EXPECT_EQ(harness::ReadFile(slots[4] + "NEWSLINE.KST"), Day(7));
}

// The second set puts blanks, quotes, both forms of command substitution, a variable, separators
// and pattern characters into the names. Test names must be unique and the naming function knows
// just two, so a third set would need a name of its own.
INSTANTIATE_TEST_SUITE_P(
    Names, ShellScriptRun,
    ::testing::Values(std::vector<std::string>{"today", "day1", "day2", "day3", "day4", "incoming"},
                      std::vector<std::string>{"with space", "it's", "$(touch PWNED1)", "`touch PWNED2`",
                                               "-a \"q\" $HOME;touch PWNED3", "in [*?] ' $IFS & | > x"}),
    [](const auto& info) { return info.index == 0 ? std::string("Plain") : "Awkward"; });

// DOS's "*.*" takes files only; the script leaves subdirectories and
// hidden (dot) files where they are, in the oldest slot as elsewhere.
TEST(ShellScript, MovesFilesNotDirectoriesOrDotFiles) {
    harness::TempDir dir;
    VirtualSetup setup(dir.Path());
    setup.session.config.issuesKept = 2;
    SetFieldText(setup.session.config.packetDirs[0], dir.File("s0/"));
    SetFieldText(setup.session.config.packetDirs[1], dir.File("s1/"));
    harness::MakeDirectories(dir.File("s0/sub"));
    harness::MakeDirectories(dir.File("s1/keep"));
    harness::MakeDirectories(dir.File("in"));
    harness::WriteFile(dir.File("s0/sub/deep"), "deep");
    harness::WriteFile(dir.File("s0/.hidden"), "hidden 0");
    harness::WriteFile(dir.File("s1/.hidden"), "hidden 1");
    harness::WriteFile(dir.File("s0/NEWSLINE.KST"), Day(2));
    harness::WriteFile(dir.File("s1/NEWSLINE.KST"), Day(1));
    // A plain file that is not part of the packet: emptying the oldest slot has to take it as
    // well.
    harness::WriteFile(dir.File("s1/MOVIES"), "old movies");
    harness::MakeDirectories(dir.File("work"));
    harness::WriteFile(dir.File("work/NEWSLINE.KST"), Day(3));
    ASSERT_EQ(RunProgram({"zip", "-q", "-j", dir.File("in/KESTREL.ZIP"), dir.File("work/NEWSLINE.KST")}, dir.Path()),
              0);
    // Made directly instead of through the screen. The last argument is the program path that goes
    // into the script's exec line.
    const std::string script =
        Joined(MakeImportScript(ImportScriptKind::posixShell, setup.session.config, dir.File("in"), KSTIMP_BIN));
    harness::WriteFile(dir.File("import.sh"), script);
    // The script carries only its own path and the incoming directory, so the slots must be on
    // disk beside it before it runs.
    ASSERT_TRUE(SaveReaderConfig(setup.session.configPath.c_str(), setup.session.config));
    ASSERT_EQ(RunProgram({"/bin/sh", dir.File("import.sh")}, dir.Path()), 0);
    EXPECT_EQ(harness::ReadFile(dir.File("s0/NEWSLINE.KST")), Day(3));
    EXPECT_EQ(harness::ReadFile(dir.File("s1/NEWSLINE.KST")), Day(2));
    // Slot 1 was the oldest of two, so its files are deleted rather than moved on.
    EXPECT_FALSE(harness::FileExists(dir.File("s1/MOVIES")));
    EXPECT_EQ(harness::ReadFile(dir.File("s0/sub/deep")), "deep");
    // Slot 0's subdirectory neither moved nor was copied; the check before this one shows that its
    // contents stayed in place.
    EXPECT_FALSE(harness::FileExists(dir.File("s1/sub")));
    EXPECT_TRUE(harness::FileExists(dir.File("s1/keep")));
    EXPECT_EQ(harness::ReadFile(dir.File("s0/.hidden")), "hidden 0");
    // Had dot files been shifted, slot 0's "hidden 0" would have replaced this text.
    EXPECT_EQ(harness::ReadFile(dir.File("s1/.hidden")), "hidden 1");
}

// The script cron runs: its comment, then one line that runs kstimp on
// the directory the script really lies in and the incoming directory, as
// the B screen was given it.
TEST(ShellScript, ShortScriptRunsTheProgram) {
    ReaderConfig config;
    NewReaderConfig(config);
    config.issuesKept = 3;
    for (int slot = 0; slot < 3; ++slot) {
        SetFieldText(config.packetDirs[slot], "/k/" + std::to_string(slot) + "/");
    }
    // The program path is free text here, since the script is only compared and not run.
    const auto parts = MakeImportScript(ImportScriptKind::posixShell, config, "/in", "/opt/kestrel/bin/kstimp");
    ASSERT_EQ(parts.size(), 2u);
    // rfind with position 0 can match only at the start, so this tests the beginning of the piece
    // without fixing the rest of the comment.
    EXPECT_EQ(parts[0].rfind("#!/bin/sh\n# Written by Kestrel News Reader Setup", 0), 0u);
    // "$0" stands in double quotes because the shell must expand it to the script's path at run
    // time, while the two fixed paths are in single quotes. The -- ends the options before the
    // incoming directory, and exec replaces the shell, so the program's exit status becomes the
    // script's. SC2016 is shellcheck's remark on $ expressions in single quotes, which are
    // intended here.
    EXPECT_EQ(parts[1], "# shellcheck disable=SC2016\nexec '/opt/kestrel/bin/kstimp' --script \"$0\" -- '/in/'\n");
    EXPECT_EQ(Joined(MakeImportScript(ImportScriptKind::posixShell, config, "/in/", "/opt/kestrel/bin/kstimp")),
              Joined(parts));
    // Names that would mean something to the shell stay words.
    EXPECT_EQ(MakeImportScript(ImportScriptKind::posixShell, config, "-in $(x)'", "/o p/kstimp")[1],
              "# shellcheck disable=SC2016\nexec '/o p/kstimp' --script \"$0\" -- './-in $(x)'\\''/'\n");
}

// The shell's own check and shellcheck find nothing in it, for plain and
// awkward directory names alike.
TEST(ShellScript, ShortScriptPassesTheShellsChecks) {
    harness::TempDir dir;
    ReaderConfig config;
    NewReaderConfig(config);
    for (const char* incoming : {"/var/opt/kestrel/incoming", "in [*?] ' $IFS & | > x", "-rf"}) {
        const std::string path = dir.File("KSTIMP.SH");
        harness::WriteFile(
            path, Joined(MakeImportScript(ImportScriptKind::posixShell, config, incoming, "/opt/kestrel/bin/kstimp")));
        // With -n the shell only parses the file, so no program has to exist at the path named in
        // it.
        EXPECT_EQ(RunProgram({"dash", "-n", path}, dir.Path()), 0) << incoming;
        // Any finding makes shellcheck return nonzero. Its report goes to standard output, which
        // RunProgram drops, so a failure here shows only the directory name.
        EXPECT_EQ(RunProgram({"shellcheck", "-s", "sh", path}, dir.Path()), 0) << incoming;
    }
}

// ---- the screen ---------------------------------------------------------------

class BatchFileScreenTest : public ::testing::Test {
protected:
    // Sets just the slots in use. The directories are not created, since these tests write a
    // script but do not run it.
    void Keep(int kept) {
        setup.session.config.issuesKept = int16_t(kept);
        for (int slot = 0; slot < kept; ++slot) {
            SetFieldText(setup.session.config.packetDirs[slot], "/p" + std::to_string(slot) + "/");
        }
    }
    // All keys must be queued before this call. The check afterwards fails if the screen ended
    // sooner than the test expected.
    void RunScreen() {
        BatchFileScreen(setup.session);
        EXPECT_EQ(setup.console.KeysLeft(), 0u);
    }
    std::string ScriptPath() const { return dir.File("KSTIMP.SH"); }

    harness::TempDir dir;
    VirtualSetup setup{dir.Path()};
};

// A single packet leaves nothing to shift, so the screen explains this, takes one key and writes
// no file.
TEST_F(BatchFileScreenTest, OneKeptPacketOnlyTellsSo) {
    Keep(1);
    setup.console.Key('x');
    RunScreen();
    // Index 31 of the row is column 32, where the title begins.
    EXPECT_EQ(setup.console.Row(5).substr(31), "Batch File Setup");
    EXPECT_EQ(setup.console.Row(7), "You don't need to use this function, press any key.");
    // The low four bits are the text colour and the high four the background, so 0x0B is light
    // cyan on black.
    EXPECT_EQ(setup.console.Attribute(7, 1), 0x0B);
    EXPECT_EQ(setup.console.Row(8), "");
    EXPECT_FALSE(harness::FileExists(ScriptPath()));
}

TEST_F(BatchFileScreenTest, EmptyEntryReturnsWithoutFileOrWait) {
    Keep(2);
    // Blanks alone count as no entry. No further key is queued, because the screen must return at
    // once without a closing wait.
    setup.console.Type("  ").Enter();
    RunScreen();
    EXPECT_EQ(setup.console.Row(7), "What directory will contain the new KESTREL.ZIP?");
    EXPECT_EQ(setup.console.Row(8), " :");
    // White on blue out at column 80 shows that the entry field is coloured to the edge of the
    // screen.
    EXPECT_EQ(setup.console.Attribute(8, 80), 0x1F);
    EXPECT_FALSE(harness::FileExists(ScriptPath()));
}

// The base fixture is already a gtest Test, so only the parameter interface is added;
// TestWithParam would bring in Test a second time.
class UnsetSlotTest : public BatchFileScreenTest, public ::testing::WithParamInterface<int> {};

TEST_P(UnsetSlotTest, RefusedWithTheReason) {
    Keep(3);
    // A terminator in the first position makes the stored text empty, which is what counts as not
    // set.
    setup.session.config.packetDirs[GetParam()][0] = '\0';
    harness::WriteFile(ScriptPath(), "old script\n");
    // One key for the closing wait and no path, because the question about the incoming directory
    // must not be asked.
    setup.console.Key(' ');
    RunScreen();
    const std::string reason = GetParam() == 0
                                   ? "The directory of today's packets is not set"
                                   : "The directory of packets " + std::to_string(GetParam()) + " days old is not set";
    EXPECT_EQ(setup.console.Row(7).rfind(reason, 0), 0u) << setup.console.Dump();
    // FindRow gives a row number, or 0 when no row matches.
    EXPECT_NE(setup.console.FindRow("Set it on the Directories screen"), 0);
    EXPECT_EQ(setup.console.FindRow("What directory"), 0);
    // A refusal must leave an earlier script untouched, so the checks come before the file is
    // opened for writing.
    EXPECT_EQ(harness::ReadFile(ScriptPath()), "old script\n");
}

INSTANTIATE_TEST_SUITE_P(Slots, UnsetSlotTest, ::testing::Values(0, 1, 2));

TEST_F(BatchFileScreenTest, ShowsWhatItWritesThenTheCreatedLine) {
    Keep(2);
    setup.console.Type("/in").Enter().Key('x');
    RunScreen();
    const std::string written = harness::ReadFile(ScriptPath());
    EXPECT_EQ(written, Joined(MakeImportScript(ImportScriptKind::posixShell, setup.session.config, "/in",
                                               setup.session.importProgram)));
    // The row is searched for because it depends on how many lines the script has.
    const int created = setup.console.FindRow(" created, press any key.");
    ASSERT_NE(created, 0) << setup.console.Dump();
    EXPECT_EQ(setup.console.Row(created), ScriptPath() + " created, press any key.");
    EXPECT_EQ(setup.console.Attribute(created, 1), 0x0B);
    EXPECT_EQ(setup.console.Row(created - 1), "");
    EXPECT_EQ(setup.console.Row(created - 2), "");
    // The rows above it are the file's last lines, as written.
    std::vector<std::string> lines;
    // Splits at newlines and relies on the file ending in one: the last step then sets start to
    // the size of the text and the loop stops.
    for (std::size_t start = 0; start < written.size();) {
        std::size_t end = written.find('\n', start);
        lines.push_back(written.substr(start, end - start));
        start = end + 1;
    }
    // Compares backwards from the end: the last line of the file is on row created - 3, the one
    // before it on created - 4, and so on. Each line must fit on one row for this to hold.
    for (int back = 1; back <= int(lines.size()); ++back) {
        EXPECT_EQ(setup.console.Row(created - 2 - back), lines[lines.size() - std::size_t(back)]);
        EXPECT_EQ(setup.console.Attribute(created - 2 - back, 1), 0x0F);
    }
}

TEST_F(BatchFileScreenTest, WrittenIntoTheCurrentDirectoryWithoutArgument) {
    harness::TempDir cwd;
    // Built without a directory, so the script gets a bare name and lands in the process's working
    // directory.
    VirtualSetup here;
    here.session.config.issuesKept = 2;
    SetFieldText(here.session.config.packetDirs[0], "/p0/");
    SetFieldText(here.session.config.packetDirs[1], "/p1/");
    here.console.Type("/in").Enter().Key(' ');
    char old[4096];
    ASSERT_NE(::getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(::chdir(cwd.Path().c_str()), 0);
    BatchFileScreen(here.session);
    // The working directory belongs to the whole process, so it is put back before the results are
    // checked and later tests start where they expect to.
    ASSERT_EQ(::chdir(old), 0);
    EXPECT_TRUE(harness::FileExists(cwd.File("KSTIMP.SH")));
    EXPECT_NE(here.console.FindRow("KSTIMP.SH created, press any key."), 0);
}

TEST_F(BatchFileScreenTest, UnopenableFileSaysSo) {
    Keep(2);
    // The parent directories do not exist, so the file cannot be created; the message still waits
    // for the queued key.
    setup.session.configDirectory = dir.File("no/such/");
    setup.console.Type("/in").Enter().Key(' ');
    RunScreen();
    EXPECT_NE(setup.console.FindRow("Unable to open batch file, press any key."), 0);
}

}   // namespace
