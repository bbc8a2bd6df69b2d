// The Debian package in a scratch root (dpkg --root, the maintainer scripts
// run against it): installed, re-installed, upgraded and purged while a
// sysop's live packets are in place.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>

#include "tests/support/harness.h"

namespace {

constexpr const char* kDoor = "/var/opt/kestrel";
constexpr const char* kOpt = "/opt/kestrel";

class PackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0 || std::system("command -v dpkg >/dev/null && command -v cpack >/dev/null") != 0) {
            GTEST_SKIP() << "needs root, dpkg and cpack";
        }
        NewRoot("root");
    }

    // An empty scratch root for dpkg, from now on the one it works on.
    void NewRoot(const std::string& name) {
        root = top.File(name);
        for (const char* dir : {"/var/lib/dpkg/updates", "/var/lib/dpkg/info"}) {
            harness::MakeDirectories(root + dir);
        }
        harness::WriteFile(root + "/var/lib/dpkg/status", "");
        harness::WriteFile(root + "/var/lib/dpkg/available", "");
    }

    // The previous version's layout: the door directory was /opt/kestrel
    // itself, its postinst made KSTREAD.CFG there from the sample, and the
    // record's live slots were the package's demo/day0..day4.
    std::string OldPackage() {
        const std::string tree = top.File("old");
        harness::MakeDirectories(tree + "/DEBIAN");
        harness::WriteFile(tree + "/DEBIAN/control",
                           "Package: kestrel-news-reader\nVersion: 0.9.0\nArchitecture: all\n"
                           "Maintainer: Kestrel Software <kestrel@example.org>\nDescription: old layout\n");
        harness::WriteFile(tree + "/DEBIAN/postinst",
                           "#!/bin/sh\nset -e\nopt=\"$DPKG_ROOT/opt/kestrel\"\n"
                           "[ -e \"$opt/KSTREAD.CFG\" ] || cp \"$opt/KSTREAD.CFG.sample\" \"$opt/KSTREAD.CFG\"\n");
        // A postrm of its own: removed, the package stays known to dpkg
        // with its configuration (the config-files state).
        harness::WriteFile(tree + "/DEBIAN/postrm", "#!/bin/sh\nexit 0\n");
        for (const char* script : {"/DEBIAN/postinst", "/DEBIAN/postrm"}) {
            ::chmod((tree + script).c_str(), 0755);
        }
        for (char day = '0'; day <= '4'; ++day) {
            harness::MakeDirectories(tree + kOpt + "/demo/day" + day);
            harness::WriteFile(tree + kOpt + "/demo/day" + day + "/NEWSLINE.KST", std::string("OLD DEMO ") + day);
        }
        harness::WriteFile(tree + std::string(kOpt) + "/KSTREAD.CFG.sample", "OLD SAMPLE RECORD");
        const std::string deb = top.File("old.deb");
        const std::string command =
            "dpkg-deb --root-owner-group -b '" + tree + "' '" + deb + "' >'" + deb + ".log' 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << harness::ReadFile(deb + ".log");
        return deb;
    }

    // The package of this build, with the version given.
    std::string Package(const std::string& version) {
        const std::string out = top.File("deb-" + version);
        const std::string command = "cd '" KESTREL_BINARY_DIR "' && cpack -G DEB -B '" + out +
                                    "' -D CPACK_PACKAGE_VERSION=" + version + " >'" + out + ".log' 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << harness::ReadFile(out + ".log");
        for (const auto& entry : std::filesystem::directory_iterator(out)) {
            if (entry.path().extension() == ".deb") {
                return entry.path().string();
            }
        }
        ADD_FAILURE() << "no package made in " << out;
        return {};
    }

    // dpkg against the scratch root; what it printed.
    std::string Dpkg(const std::string& action) {
        const std::string log = top.File("dpkg.log");
        const std::string command = "dpkg --root='" + root +
                                    "' --force-script-chrootless --force-depends --log=/dev/null " + action + " >'" +
                                    log + "' 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << harness::ReadFile(log);
        return harness::ReadFile(log);
    }

    std::string Live(const std::string& name) const { return root + kDoor + "/" + name; }

    harness::TempDir top;
    std::string root;
};

TEST_F(PackageTest, LivePacketsOutlastInstallUpgradeAndPurge) {
    const std::string deb = Package("1.0.0");
    const std::string upgrade = Package("1.0.1");
    ASSERT_FALSE(deb.empty() || upgrade.empty());

    // First install: the live slots seeded from the demo, once.
    const std::string first = Dpkg("-i '" + deb + "'");
    EXPECT_NE(first.find("the packet slots in /var/opt/kestrel/packets hold the demo packets"), std::string::npos)
        << first;
    EXPECT_TRUE(harness::FileExists(root + kOpt + "/bin/kstread"));
    EXPECT_EQ(harness::ReadFile(Live("KSTREAD.CFG")), harness::ReadFile(root + kOpt + "/KSTREAD.CFG.sample"));
    EXPECT_NE(harness::ReadFile(Live("KSTREAD.CFG")).find("/var/opt/kestrel/packets/day0/"), std::string::npos);
    EXPECT_EQ(harness::ReadFile(Live("packets/day3/NEWSLINE.KST")),
              harness::ReadFile(root + kOpt + "/demo/day3/NEWSLINE.KST"));
    EXPECT_TRUE(harness::FileExists(Live("incoming")));

    // The crontab lines of the README and of kstpack.conf.example, as
    // written: every command by its full path, every path one the package
    // lays out (kstpack.conf copied from the example as they say, KSTIMP.SH
    // the script SETUP writes into the door directory).
    harness::WriteFile(Live("kstpack.conf"), harness::ReadFile(root + kOpt + "/kstpack.conf.example"));
    const std::regex cron(R"(^[#\s]*\d+\s+\d+\s+\*\s+\*\s+\*\s+(.*)$)");
    int lines = 0;
    for (const char* text : {"/share/doc/kestrel-news-reader/README.md", "/kstpack.conf.example"}) {
        std::istringstream in(harness::ReadFile(root + kOpt + text));
        for (std::string line; std::getline(in, line);) {
            std::smatch match;
            if (!std::regex_match(line, match, cron) || match[1].str().find("/opt/bbs/") == 0) {
                continue;
            }
            ++lines;
            std::istringstream words(match[1].str());
            bool command = true;
            for (std::string word; words >> word;) {
                if (word == "&&") {
                    command = true;
                    continue;
                }
                if (command) {
                    EXPECT_EQ(word.front(), '/') << line;
                }
                if (word == std::string(kDoor) + "/KSTIMP.SH") {
                    EXPECT_TRUE(std::filesystem::is_directory(root + kDoor)) << line;
                } else if (word.front() == '/') {
                    EXPECT_TRUE(harness::FileExists(root + word)) << word << " in " << line;
                    if (command) {
                        EXPECT_EQ(::access((root + word).c_str(), X_OK), 0) << line;
                    }
                }
                command = false;
            }
        }
    }
    EXPECT_GE(lines, 3);
    const std::regex incomingLine(R"(^incoming\s*=\s*(\S+)\s*$)");
    std::istringstream example(harness::ReadFile(Live("kstpack.conf")));
    std::string incomingDir;
    for (std::string line; std::getline(example, line);) {
        std::smatch match;
        if (std::regex_match(line, match, incomingLine)) {
            incomingDir = match[1].str();
        }
    }
    EXPECT_EQ(incomingDir, std::string(kDoor) + "/incoming");

    // The sysop's day: news imported, one day gone, an archive waiting,
    // the configuration edited, the script and kstpack.conf written.
    std::string config = harness::ReadFile(Live("KSTREAD.CFG"));
    config[6] = 3;
    harness::WriteFile(Live("KSTREAD.CFG"), config);
    harness::WriteFile(Live("packets/day0/NEWSLINE.KST"), "TODAY'S NEWS\r\n");
    ASSERT_EQ(std::system(("rm -rf '" + Live("packets/day4") + "'").c_str()), 0);
    harness::WriteFile(Live("incoming/KESTREL.ZIP"), "tomorrow");
    harness::WriteFile(Live("KSTIMP.SH"), "#!/bin/sh\n");
    harness::WriteFile(Live("kstpack.conf"), "incoming = /var/opt/kestrel/incoming\n");
    harness::WriteFile(Live("KSTIMP.SH.orig"), "#!/bin/sh\n# the sysop's copy\n");
    harness::WriteFile(Live("KSTREAD.CFG.newer"), "the sysop's copy");
    const auto check = [&](const char* when) {
        EXPECT_EQ(harness::ReadFile(Live("KSTREAD.CFG")), config) << when;
        EXPECT_EQ(harness::ReadFile(Live("packets/day0/NEWSLINE.KST")), "TODAY'S NEWS\r\n") << when;
        EXPECT_FALSE(harness::FileExists(Live("packets/day4"))) << when;
        EXPECT_EQ(harness::ReadFile(Live("incoming/KESTREL.ZIP")), "tomorrow") << when;
        EXPECT_EQ(harness::ReadFile(Live("KSTIMP.SH")), "#!/bin/sh\n") << when;
        EXPECT_TRUE(harness::FileExists(Live("kstpack.conf"))) << when;
    };

    const std::string again = Dpkg("-i '" + deb + "'");
    EXPECT_EQ(again.find("hold the demo packets"), std::string::npos) << again;
    check("re-installed");
    Dpkg("-i '" + upgrade + "'");
    check("upgraded");
    Dpkg("--remove kestrel-news-reader");
    check("removed");
    EXPECT_FALSE(harness::FileExists(root + kOpt + "/bin/kstread"));

    // Purge: the configuration and the script go, the sysop's news stays
    // and is named.
    // SETUP's temporaries of a save killed half-way go with them; the
    // sysop's copies by similar names stay.
    harness::WriteFile(Live("KSTREAD.CFG.new4242"), "torn");
    harness::WriteFile(Live("KSTIMP.SH.new4242"), "torn");
    const std::string purged = Dpkg("--purge kestrel-news-reader");
    for (const char* gone : {"KSTREAD.CFG", "KSTIMP.SH", "KSTREAD.CFG.new4242", "KSTIMP.SH.new4242"}) {
        EXPECT_FALSE(harness::FileExists(Live(gone))) << gone;
    }
    EXPECT_EQ(harness::ReadFile(Live("KSTIMP.SH.orig")), "#!/bin/sh\n# the sysop's copy\n");
    EXPECT_EQ(harness::ReadFile(Live("KSTREAD.CFG.newer")), "the sysop's copy");
    EXPECT_EQ(harness::ReadFile(Live("packets/day0/NEWSLINE.KST")), "TODAY'S NEWS\r\n");
    EXPECT_EQ(harness::ReadFile(Live("incoming/KESTREL.ZIP")), "tomorrow");
    EXPECT_NE(purged.find("kestrel-news-reader: left in /var/opt/kestrel, as the sysop's own: KSTIMP.SH.orig "
                          "KSTREAD.CFG.newer incoming kstpack.conf packets"),
              std::string::npos)
        << purged;
    EXPECT_FALSE(harness::FileExists(root + kOpt));

    // With nothing of the sysop's left, purge leaves nothing at all.
    Dpkg("-i '" + deb + "'");
    Dpkg("--purge kestrel-news-reader");
    ASSERT_EQ(std::system(("rm -rf '" + root + kDoor + "'").c_str()), 0);
    Dpkg("-i '" + deb + "'");
    ASSERT_EQ(std::system(("rm -rf '" + Live("packets") + "'/*/* '" + Live("incoming") + "'/*").c_str()), 0);
    const std::string clean = Dpkg("--purge kestrel-news-reader");
    EXPECT_FALSE(harness::FileExists(root + kDoor)) << clean;
    EXPECT_EQ(clean.find("left in"), std::string::npos) << clean;
}

// The previous version over which this one is installed: the news the
// daily import put into /opt/kestrel/demo is the sysop's, and reaches the
// new door directory before the demo edition is unpacked over it. Both
// ways there: an upgrade, and an install after the old one was removed
// with its configuration kept.
TEST_F(PackageTest, OldLayoutsLiveNewsMovesToTheDoorDirectory) {
    const std::string old = OldPackage();
    const std::string deb = Package("1.0.0");
    ASSERT_FALSE(old.empty() || deb.empty());
    struct Case {
        const char* name;
        bool removedFirst;   // dpkg --remove of the old version before
    };
    for (const Case& c : {Case{"upgrade", false}, Case{"config-files", true}}) {
        SCOPED_TRACE(c.name);
        NewRoot(std::string("root-") + c.name);
        Dpkg("-i '" + old + "'");
        const std::string oldDoor = root + kOpt;
        ASSERT_EQ(harness::ReadFile(oldDoor + "/KSTREAD.CFG"), "OLD SAMPLE RECORD");
        // The sysop's day under the old layout: the import wrote today's
        // packet over the package's own day0 and added a file of its own.
        harness::WriteFile(oldDoor + "/KSTREAD.CFG", "SYSOP'S OLD RECORD");
        harness::WriteFile(oldDoor + "/demo/day0/NEWSLINE.KST", "TODAY'S NEWS\r\n");
        harness::WriteFile(oldDoor + "/demo/day0/MARKER.KST", "today's marker");
        harness::WriteFile(oldDoor + "/demo/day1/MARKER.KST", "yesterday's marker");
        if (c.removedFirst) {
            Dpkg("--remove kestrel-news-reader");
        }

        const std::string out = Dpkg("-i '" + deb + "'");
        EXPECT_NE(out.find("kestrel-news-reader: the live packets of /opt/kestrel/demo are now in "
                           "/var/opt/kestrel/packets, the old record in /var/opt/kestrel/KSTREAD.CFG.old"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("run /opt/kestrel/bin/setup /var/opt/kestrel"), std::string::npos) << out;
        EXPECT_EQ(out.find("hold the demo packets"), std::string::npos) << out;
        EXPECT_EQ(harness::ReadFile(Live("packets/day0/MARKER.KST")), "today's marker");
        EXPECT_EQ(harness::ReadFile(Live("packets/day1/MARKER.KST")), "yesterday's marker");
        EXPECT_EQ(harness::ReadFile(Live("KSTREAD.CFG.old")), "SYSOP'S OLD RECORD");
        EXPECT_EQ(harness::ReadFile(Live("KSTREAD.CFG")), harness::ReadFile(root + kOpt + "/KSTREAD.CFG.sample"));
        if (!c.removedFirst) {
            // What dpkg unpacked over: the old package's own file there.
            EXPECT_EQ(harness::ReadFile(Live("packets/day0/NEWSLINE.KST")), "TODAY'S NEWS\r\n");
            EXPECT_EQ(harness::ReadFile(Live("packets/day3/NEWSLINE.KST")), "OLD DEMO 3");
        }

        // Once moved, never again: a re-install leaves the door directory be.
        harness::WriteFile(Live("packets/day0/MARKER.KST"), "imported since");
        const std::string again = Dpkg("-i '" + deb + "'");
        EXPECT_EQ(again.find("now in"), std::string::npos) << again;
        EXPECT_EQ(harness::ReadFile(Live("packets/day0/MARKER.KST")), "imported since");
    }
}

// What the package says and owns: the description whole, /opt not its
// own (purge leaves it, and the sysop's other packages there, without a
// word), purge's list of what it left taken as names.
TEST_F(PackageTest, DescriptionWholeAndOptNotThePackages) {
    const std::string deb = Package("1.0.0");
    ASSERT_FALSE(deb.empty());
    const std::string info = top.File("info.txt");
    ASSERT_EQ(std::system(("dpkg-deb -I '" + deb + "' >'" + info + "'").c_str()), 0);
    EXPECT_NE(harness::ReadFile(info).find("go to /opt/kestrel; the door directory"), std::string::npos)
        << harness::ReadFile(info);
    const std::string contents = top.File("contents.txt");
    ASSERT_EQ(std::system(("dpkg-deb -c '" + deb + "' >'" + contents + "'").c_str()), 0);
    EXPECT_FALSE(std::regex_search(harness::ReadFile(contents), std::regex(R"( \./opt/\n)")))
        << harness::ReadFile(contents);

    Dpkg("-i '" + deb + "'");
    harness::MakeDirectories(root + "/opt/other-package");
    // A file named * and a link by a temporary's name in the door directory.
    harness::WriteFile(Live("*"), "the sysop's star");
    ASSERT_EQ(::symlink("/etc/passwd", Live("KSTIMP.SH.new99999999").c_str()), 0);
    const std::string purged = Dpkg("--purge kestrel-news-reader");
    EXPECT_EQ(purged.find("not empty"), std::string::npos) << purged;
    EXPECT_EQ(purged.find("warning"), std::string::npos) << purged;
    EXPECT_TRUE(std::filesystem::is_directory(root + "/opt/other-package"));
    EXPECT_FALSE(harness::FileExists(root + kOpt));
    EXPECT_NE(purged.find("as the sysop's own: * packets\n"), std::string::npos) << purged;
    EXPECT_FALSE(std::filesystem::is_symlink(Live("KSTIMP.SH.new99999999")));
}

// The upgrade from the old layout as root, over directories the BBS user
// owns (the old README's chown -R bbs:): links planted there are never
// written through nor copied from, and the migration runs once only.
TEST_F(PackageTest, OldLayoutsMigrationNeverFollowsALinkAndRunsOnce) {
    const std::string old = OldPackage();
    const std::string deb = Package("1.0.0");
    ASSERT_FALSE(old.empty() || deb.empty());
    constexpr uid_t kBbsUser = 12345;
    Dpkg("-i '" + old + "'");
    const std::string opt = root + kOpt;
    const std::string door = root + kDoor;
    harness::MakeDirectories(door);
    harness::WriteFile(opt + "/KSTREAD.CFG", "SYSOP'S OLD RECORD");
    const std::string victim = top.File("secret");
    harness::WriteFile(victim, "root's own");
    ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
    ASSERT_EQ(::symlink(victim.c_str(), Live("KSTREAD.CFG.old").c_str()), 0);
    ASSERT_EQ(::symlink(victim.c_str(), (opt + "/demo/day1/SECRET.KST").c_str()), 0);
    // As on a real system, the BBS user can reach the door directory.
    ASSERT_EQ(::chmod(top.Path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    const std::string chown =
        "chown -hR " + std::to_string(kBbsUser) + ":" + std::to_string(kBbsUser) + " '" + opt + "' '" + door + "'";
    ASSERT_EQ(std::system(chown.c_str()), 0);

    const std::string out = Dpkg("-i '" + deb + "'");
    EXPECT_NE(out.find("the old record in /var/opt/kestrel/KSTREAD.CFG.old"), std::string::npos) << out;
    EXPECT_EQ(harness::ReadFile(victim), "root's own");
    struct stat st {};
    ASSERT_EQ(::stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_FALSE(std::filesystem::is_symlink(Live("KSTREAD.CFG.old")));
    EXPECT_EQ(harness::ReadFile(Live("KSTREAD.CFG.old")), "SYSOP'S OLD RECORD");
    // The planted link came along as a link, never as a copy of root's file.
    EXPECT_TRUE(std::filesystem::is_symlink(Live("packets/day1/SECRET.KST")));

    // Once: the packets gone (the sysop's choice), a re-install does not
    // bring the old layout's files back.
    ASSERT_EQ(std::system(("rm -rf '" + Live("packets") + "' '" + Live("KSTREAD.CFG.old") + "'").c_str()), 0);
    harness::WriteFile(opt + "/KSTREAD.CFG", "STILL THERE");
    const std::string again = Dpkg("-i '" + deb + "'");
    EXPECT_EQ(again.find("now in"), std::string::npos) << again;
    EXPECT_FALSE(harness::FileExists(Live("KSTREAD.CFG.old")));
}

}   // namespace

namespace {

// The BBS user who owns the door directory (the README's chown) plants
// links under every name the package's scripts make there, over and over,
// while root re-installs the package: nothing is written through them.
TEST_F(PackageTest, LinksPlantedDuringReinstallsAreNeverWrittenThrough) {
    if (std::system("command -v setpriv >/dev/null") != 0) {
        GTEST_SKIP() << "needs setpriv to act as the BBS user";
    }
    const std::string deb = Package("1.0.0");
    ASSERT_FALSE(deb.empty());
    Dpkg("-i '" + deb + "'");
    constexpr uid_t kBbsUser = 12346;
    const std::string id = std::to_string(kBbsUser);
    const std::string door = root + kDoor;
    ASSERT_EQ(std::system(("chown -R " + id + ":" + id + " '" + door + "'").c_str()), 0);
    // Root's own files in the scratch root: a password file and a
    // directory nobody else may write.
    const std::string passwd = root + "/etc/passwd";
    const std::string rootOnly = root + "/root";
    harness::MakeDirectories(rootOnly);
    harness::MakeDirectories(root + "/etc");
    ASSERT_TRUE(harness::WriteFile(passwd, "root:x:0:0:root:/root:/bin/sh\n"));
    ASSERT_EQ(::chmod(passwd.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(rootOnly.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(top.Path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);

    const std::string stop = top.File("stop");
    const std::string planter = "cd '" + door + "' && while [ ! -e '" + stop +
                                "' ]; do"
                                " rm -rf KSTREAD.CFG packets incoming 2>/dev/null;"
                                " ln -s '" +
                                passwd + "' KSTREAD.CFG 2>/dev/null; ln -s '" + rootOnly +
                                "' packets 2>/dev/null;"
                                " ln -s '" +
                                rootOnly +
                                "' incoming 2>/dev/null;"
                                " rm -f KSTREAD.CFG packets incoming 2>/dev/null; done";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execlp("setpriv", "setpriv", ("--reuid=" + id).c_str(), ("--regid=" + id).c_str(), "--clear-groups", "sh",
                 "-c", planter.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int reinstall = 0; reinstall < 10; ++reinstall) {
        Dpkg("-i '" + deb + "'");
    }
    harness::WriteFile(stop, "");
    int status = 0;
    ::waitpid(pid, &status, 0);

    EXPECT_EQ(harness::ReadFile(passwd), "root:x:0:0:root:/root:/bin/sh\n");
    EXPECT_TRUE(std::filesystem::is_empty(rootOnly));
    // What the scripts made there is the BBS user's, as the rest is.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(door)) {
        struct stat info {};
        ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, kBbsUser) << entry.path();
    }
}

}   // namespace
