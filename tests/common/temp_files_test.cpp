/*
 * Tests how temporaries named after a target, a tag and a process id are created, cleared and
 * swept up. The tests plant links, files and directories under such names, call the function, then
 * inspect the directory entries and a victim file in a second scratch directory. The victim must
 * keep its single byte, which shows that no link was followed.
 */
#include "common/temp_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "tests/common/common_helpers.h"

namespace {

using common_test::Bytes;
using common_test::ReadBytes;
using common_test::ScratchDir;
using common_test::WriteBytes;

// Returns the id of a process that has ended. The waitpid matters, because an unreaped child would
// still occupy its id.
pid_t GonePid() {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(0);
    }
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// A link planted under this process's temporary name: the temporary is
// made new beside it, never written through it.
TEST(TempFiles, CreateNeverWritesThroughAPlantedLink) {
    ScratchDir dir;
    ScratchDir elsewhere;
    const std::string target = dir.File("KSTIMP.SH");
    const std::string victim = elsewhere.File("victim");
    WriteBytes(victim, {'v'});
    // Must match the name CreateTemporary builds: the target, a dot, the tag, then this process's
    // id.
    const std::string planted = target + ".new" + std::to_string(::getpid());
    ASSERT_EQ(::symlink(victim.c_str(), planted.c_str()), 0);
    std::string name;
    const int fd = CreateTemporary(target, "new", 0600, name);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(name, planted);
    ASSERT_EQ(::write(fd, "script", 6), 6);
    ::close(fd);
    struct stat st {};
    // lstat looks at the entry itself, where stat would follow a link and report a regular file.
    ASSERT_EQ(::lstat(name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(ReadBytes(victim), (Bytes{'v'}));
}

// TemporaryName alone clears the name too, for callers that open it
// themselves.
TEST(TempFiles, TemporaryNameClearsALinkButNotADirectory) {
    ScratchDir dir;
    const std::string target = dir.File("KSTREAD.CFG");
    const std::string ours = target + ".new" + std::to_string(::getpid());
    ASSERT_EQ(::symlink("/etc/passwd", ours.c_str()), 0);
    EXPECT_EQ(TemporaryName(target, "new"), ours);
    struct stat st {};
    EXPECT_NE(::lstat(ours.c_str(), &st), 0);
    // A directory now takes the same name, and the second call must leave it in place.
    ASSERT_EQ(::mkdir(ours.c_str(), 0755), 0);
    TemporaryName(target, "new");
    EXPECT_EQ(::lstat(ours.c_str(), &st), 0);
}

// The leftovers of gone processes go, links among them (whoever made
// them); a live process's, and directories, stay.
TEST(TempFiles, StaleLinksAreRemovedNotFollowed) {
    ScratchDir dir;
    ScratchDir elsewhere;
    const std::string target = dir.File("KSTREAD.CFG");
    const std::string victim = elsewhere.File("victim");
    WriteBytes(victim, {'v'});
    const pid_t gone = GonePid();
    const std::string link = target + ".new" + std::to_string(gone);
    // Trailing text after the process id does not protect a leftover from removal.
    const std::string file = target + ".new" + std::to_string(gone) + "x";
    // A second gone process is needed because the link already occupies the first one's name.
    const std::string directory = target + ".new" + std::to_string(GonePid());
    // Process 1 is always running, so this link counts as live.
    const std::string live = target + ".new1";
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    // Only root may give the link to another user; the sweep must remove it whoever owns it.
    if (::geteuid() == 0) {
        ASSERT_EQ(::lchown(link.c_str(), 12345, 12345), 0);
    }
    WriteBytes(file, {1});
    ASSERT_EQ(::mkdir(directory.c_str(), 0755), 0);
    ASSERT_EQ(::symlink(victim.c_str(), live.c_str()), 0);
    RemoveStaleTemporaries(target, "new");
    auto names = dir.Names();
    // Directory order is unspecified, so both lists are sorted before comparing.
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = {directory.substr(directory.rfind('/') + 1), "KSTREAD.CFG.new1"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    EXPECT_EQ(ReadBytes(victim), (Bytes{'v'}));
}

}   // namespace
