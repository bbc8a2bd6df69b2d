// SETUP run as root over a door directory the BBS user owns: links that
// user planted under the names of SETUP's temporaries (for this process
// and for the pids to come) are never written through.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "setup/setup.h"
#include "tests/setup/virtual_console.h"
#include "tests/support/harness.h"

namespace {

constexpr uid_t kBbsUser = 12345;   // a uid without a user: none is needed

TEST(PlantedLinks, TheScriptAndTheRecordAreNotWrittenThroughThem) {
    // Giving files to another uid takes root's rights, so the test is skipped without them.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    harness::TempDir top;
    const std::string door = top.File("door") + "/";
    const std::string incoming = top.File("incoming") + "/";
    ASSERT_TRUE(harness::MakeDirectories(door));
    ASSERT_TRUE(harness::MakeDirectories(incoming));
    const std::string victim = top.File("root-only");
    ASSERT_TRUE(harness::WriteFile(victim, "root's own"));
    // The exact mode is compared at the end, so a chmod that followed a link would be noticed as
    // well as a write.
    ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);

    VirtualSetup setup(door);
    setup.session.config.issuesKept = 2;
    for (int slot = 0; slot < 2; ++slot) {
        const std::string dir = door + "day" + std::to_string(slot) + "/";
        ASSERT_TRUE(harness::MakeDirectories(dir));
        SetFieldText(setup.session.config.packetDirs[slot], dir);
    }
    ASSERT_EQ(::chown(door.c_str(), kBbsUser, kBbsUser), 0);
    const pid_t pid = ::getpid();
    // Covers the temporary name for this process id and for the 63 ids after it.
    for (pid_t next = pid; next < pid + 64; ++next) {
        for (const char* name : {"KSTIMP.SH.new", "KSTREAD.CFG.new"}) {
            const std::string link = door + name + std::to_string(next);
            ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
            // lchown changes the owner of the link itself; chown would follow it and give the
            // victim file away.
            ASSERT_EQ(::lchown(link.c_str(), kBbsUser, kBbsUser), 0);
        }
    }

    setup.console.Type(incoming.substr(0, incoming.size() - 1)).Enter().Key(' ');
    BatchFileScreen(setup.session);
    EXPECT_NE(setup.console.FindRow("KSTIMP.SH created"), 0) << setup.console.Dump();
    EXPECT_TRUE(SaveSetupConfig(setup.session, stdout));

    EXPECT_EQ(harness::ReadFile(victim), "root's own");
    struct stat st {};
    ASSERT_EQ(::stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    for (const char* name : {"KSTIMP.SH", "KSTREAD.CFG"}) {
        // lstat does not follow links, so a link sitting under the final name would fail the
        // regular-file check.
        ASSERT_EQ(::lstat((door + name).c_str(), &st), 0) << name;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
        // The link planted for this very process must be gone as well, leaving no temporary
        // behind; those for other ids are not checked.
        const std::string own = door + name + ".new" + std::to_string(pid);
        EXPECT_NE(::lstat(own.c_str(), &st), 0) << own << " is still there";
    }
}

}   // namespace
