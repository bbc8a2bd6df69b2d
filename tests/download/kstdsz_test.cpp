// tools/kstdsz, the DSZ-style front for lrzsz, with stand-ins for lrzsz's
// programs on PATH.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/fixtures.h"

namespace {

// Holds what one run left behind. The status stays -1 when a pipe could not be made or the program
// did not end by exiting, and no test expects -1.
struct FrontRun {
    int status = -1;
    std::string error;
    std::string output;   // what the caller's terminal got
};

// Reads until end of file or an error, then closes fd, so the caller hands the descriptor over.
// End of file comes only once every write end of the pipe is closed, the caller's own copies
// included.
std::string ReadAll(int fd) {
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    return text;
}

// Runs the front in dir with nothing but path on PATH (and the extra
// variables given).
FrontRun RunFront(const std::vector<std::string>& args, const std::string& path, const std::string& dir,
                  const std::vector<std::string>& extraEnvironment = {}) {
    int errorPipe[2];
    int outputPipe[2];
    if (pipe(errorPipe) != 0) return {};
    if (pipe(outputPipe) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(errorPipe[1], 2);
        dup2(outputPipe[1], 1);
        close(errorPipe[0]);
        close(errorPipe[1]);
        close(outputPipe[0]);
        close(outputPipe[1]);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        // The file names in the tests are relative, so the front has to start in dir to find
        // KESTREL.ZIP. The child leaves by _exit, which skips the exit handlers and buffered
        // output it copied from the test process at the fork.
        if (chdir(dir.c_str()) != 0) _exit(126);
        // The shell gets the front as a script to run. The pointers go into strings owned by args,
        // which outlive the execve; the closing null is what ends the list.
        std::vector<char*> argv{const_cast<char*>("/bin/sh"), const_cast<char*>(KSTDSZ_BIN)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // The environment is built from nothing rather than inherited, so neither an lrzsz
        // installed on the host nor a KSTDSZ_ESCAPE set there can change a result.
        std::vector<std::string> variables{"PATH=" + path};
        variables.insert(variables.end(), extraEnvironment.begin(), extraEnvironment.end());
        std::vector<char*> env;
        for (std::string& v : variables) env.push_back(v.data());
        env.push_back(nullptr);
        execve("/bin/sh", argv.data(), env.data());
        // Reached only when the shell itself cannot be started. It is the same status as the
        // lrzsz_missing case expects, so that case needs its message check to tell the two apart.
        _exit(127);
    }
    // Without these closes the parent would still hold a write end of each pipe, and ReadAll would
    // wait for ever.
    close(errorPipe[1]);
    close(outputPipe[1]);
    FrontRun run;
    run.output = ReadAll(outputPipe[0]);
    run.error = ReadAll(errorPipe[0]);
    int st = 0;
    // The wait comes after the reading, since a child blocked on a full pipe would never exit.
    waitpid(pid, &st, 0);
    run.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return run;
}

// Gives each test a directory of its own with two archives in it and an empty bin directory. Until
// FakeProgram is called, the front therefore runs as on a host without lrzsz.
class KstdszTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(harness::MakeDirectories(bin_));
        ASSERT_TRUE(harness::WriteFile(dir_.File("KESTREL.ZIP"), "zip"));
        ASSERT_TRUE(harness::WriteFile(dir_.File("-odd name.zip"), "zip"));
    }
    // A stand-in for one lrzsz program: writes its name and arguments.
    void FakeProgram(const std::string& name) {
        // The script's printf repeats its format for each argument, one to a line, and the quoted
        // "$@" keeps a name with a space on one line. PATH holds no other programs, so the script
        // may use only what the shell has built in.
        std::string file = bin_ + "/" + name;
        ASSERT_TRUE(harness::WriteFile(
            file, "#!/bin/sh\nprintf '%s\\n' \"" + name + "\" \"$@\" > \"" + dir_.File("ran") + "\"\n"));
        ASSERT_EQ(chmod(file.c_str(), 0755), 0);
    }
    std::string Ran() { return harness::ReadFile(dir_.File("ran")); }

    harness::TempDir dir_;
    // Must stay declared after dir_, from which it is initialised: members are built in the order
    // of their declaration.
    std::string bin_ = dir_.File("bin");
};

struct MappingCase {
    const char* name;
    std::vector<std::string> args;
    const char* program;   // the stand-in on PATH
    const char* ran;       // what it was given
};

// The port words are dropped, a -k is passed on, and "--" goes before the file, so that "-odd
// name.zip" is not taken for options. In l_prefixed_names only lsx is on PATH, and the sx request
// has to end up there.
const MappingCase kMappings[] = {
    {"zmodem_port", {"port", "2", "sz", "KESTREL.ZIP"}, "sz", "sz\n--\nKESTREL.ZIP\n"},
    {"zmodem_portx", {"portx", "2f8,3", "sz", "KESTREL.ZIP"}, "sz", "sz\n--\nKESTREL.ZIP\n"},
    {"ymodem", {"port", "1", "sb", "-k", "KESTREL.ZIP"}, "sb", "sb\n-k\n--\nKESTREL.ZIP\n"},
    {"xmodem", {"port", "1", "sx", "KESTREL.ZIP"}, "sx", "sx\n--\nKESTREL.ZIP\n"},
    {"xmodem_1k", {"portx", "3e8,0", "sx", "-k", "KESTREL.ZIP"}, "sx", "sx\n-k\n--\nKESTREL.ZIP\n"},
    {"without_port", {"sz", "KESTREL.ZIP"}, "sz", "sz\n--\nKESTREL.ZIP\n"},
    {"l_prefixed_names", {"port", "1", "sx", "-k", "KESTREL.ZIP"}, "lsx", "lsx\n-k\n--\nKESTREL.ZIP\n"},
    {"file_name_like_an_option", {"port", "1", "sz", "-odd name.zip"}, "sz", "sz\n--\n-odd name.zip\n"},
};

TEST_F(KstdszTest, MapsToLrzsz) {
    for (const MappingCase& c : kMappings) {
        // All rows share one directory. A record left by the row before could pass for this row's,
        // and a leftover sx could be found in place of lsx. A new program in kMappings needs its
        // own removal here.
        std::remove(dir_.File("ran").c_str());
        std::remove((bin_ + "/sz").c_str());
        std::remove((bin_ + "/sb").c_str());
        std::remove((bin_ + "/sx").c_str());
        std::remove((bin_ + "/lsx").c_str());
        FakeProgram(c.program);
        FrontRun run = RunFront(c.args, bin_, dir_.Path());
        EXPECT_EQ(run.status, 0) << c.name << ": " << run.error;
        EXPECT_EQ(Ran(), c.ran) << c.name;
    }
}

// KSTDSZ_ESCAPE (set by the door on hosts that are not 8-bit clean) asks
// ZMODEM to escape every control character; X- and YMODEM have no escape.
TEST_F(KstdszTest, EscapeSettingReachesZmodemOnly) {
    struct EscapeCase {
        const char* value;
        std::vector<std::string> args;
        const char* program;
        const char* ran;
    };
    // Only the first row gets -e, placed before the "--". The value "0" counts as off although the
    // variable is set.
    const EscapeCase cases[] = {
        {"1", {"port", "1", "sz", "KESTREL.ZIP"}, "sz", "sz\n-e\n--\nKESTREL.ZIP\n"},
        {"0", {"port", "1", "sz", "KESTREL.ZIP"}, "sz", "sz\n--\nKESTREL.ZIP\n"},
        {"1", {"port", "1", "sb", "-k", "KESTREL.ZIP"}, "sb", "sb\n-k\n--\nKESTREL.ZIP\n"},
        {"1", {"port", "1", "sx", "KESTREL.ZIP"}, "sx", "sx\n--\nKESTREL.ZIP\n"},
    };
    for (const EscapeCase& c : cases) {
        std::remove(dir_.File("ran").c_str());
        FakeProgram(c.program);
        FrontRun run = RunFront(c.args, bin_, dir_.Path(), {std::string("KSTDSZ_ESCAPE=") + c.value});
        EXPECT_EQ(run.status, 0) << c.program << " " << c.value << ": " << run.error;
        EXPECT_EQ(Ran(), c.ran) << c.program << " " << c.value;
    }
}

// --help and --version answer on standard output and succeed; the version
// is the project's.
TEST_F(KstdszTest, HelpAndVersion) {
    for (const char* option : {"--help", "-h"}) {
        FrontRun run = RunFront({option}, bin_, dir_.Path());
        EXPECT_EQ(run.status, 0) << option;
        EXPECT_NE(run.output.find("usage: kstdsz"), std::string::npos) << option << ": " << run.output;
        EXPECT_EQ(run.error, "") << option;
    }
    FrontRun run = RunFront({"--version"}, bin_, dir_.Path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, std::string("kstdsz (Kestrel News Reader) ") + KESTREL_VERSION + "\n");
}

struct FailureCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* message;
};

// No row has an lrzsz program to find. That archive_missing still ends with 1 and not 127 shows
// that the file is checked before the program is looked for, and the usage errors likewise come
// first.
const FailureCase kFailures[] = {
    {"lrzsz_missing", {"port", "1", "sz", "KESTREL.ZIP"}, 127, "lrzsz is not installed"},
    {"archive_missing", {"port", "1", "sz", "NOSUCH.ZIP"}, 1, "cannot read NOSUCH.ZIP"},
    {"unknown_protocol", {"port", "1", "rz", "KESTREL.ZIP"}, 2, "usage"},
    {"no_file", {"port", "1", "sz"}, 2, "usage"},
    {"port_without_number", {"port"}, 2, "usage"},
    {"two_files", {"port", "1", "sz", "KESTREL.ZIP", "KESTREL.ZIP"}, 2, "usage"},
};

TEST_F(KstdszTest, FailsClearly) {
    for (const FailureCase& c : kFailures) {
        FrontRun run = RunFront(c.args, bin_, dir_.Path());
        EXPECT_EQ(run.status, c.status) << c.name;
        EXPECT_NE(run.error.find(c.message), std::string::npos) << c.name << ": " << run.error;
        if (c.status == 2) {
            // A wrong command line is the sysop's: the caller is told nothing.
            EXPECT_EQ(run.output, "") << c.name;
        }
    }
}

}   // namespace
