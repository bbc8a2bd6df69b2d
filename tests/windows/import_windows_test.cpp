// kstimp.exe on Windows: real archives made by Info-ZIP's zip imported
// (deflated and stored), a second day rotating the first one older, bad
// archives refused with nothing changed, and a run stopped part-way by a
// fault rolled back or finished by the next run.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/reader_config.h"

namespace {

// A Unix path of the build as wine reaches it.
std::string OnZ(const std::string& unixPath) {
    std::string path = "Z:" + unixPath;
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) { return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

struct Ran {
    DWORD status = 0xFFFFFFFF;
    std::string output;
};

class ImportTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* base = std::getenv("TEMP");
        // Short: the record's directory fields hold 65 bytes.
        static int made = 0;
        door_ = std::string(base != nullptr ? base : ".") + "\\ki" + std::to_string(++made) + "-" +
                std::to_string(::GetCurrentProcessId());
        for (const std::string& dir : {door_, Path("TODAY"), Path("DAY1"), Path("IN")}) {
            ASSERT_TRUE(::CreateDirectoryA(dir.c_str(), nullptr)) << dir;
        }
        ReaderConfig config{};
        config.issuesKept = 2;
        std::snprintf(config.packetDirs[0], sizeof config.packetDirs[0], "%s", (door_ + "\\TODAY\\").c_str());
        std::snprintf(config.packetDirs[1], sizeof config.packetDirs[1], "%s", (door_ + "\\DAY1\\").c_str());
        const auto bytes = EncodeReaderConfig(config);
        std::ofstream(Path("KSTREAD.CFG"), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    void TearDown() override { Remove(door_); }

    static void Remove(const std::string& dir) {
        WIN32_FIND_DATAA found{};
        const HANDLE search = ::FindFirstFileA((dir + "\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::string name = found.cFileName;
                if (name == "." || name == "..") continue;
                const std::string path = dir + "\\" + name;
                if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                    Remove(path);
                } else {
                    ::DeleteFileA(path.c_str());
                }
            } while (::FindNextFileA(search, &found));
            ::FindClose(search);
        }
        ::RemoveDirectoryA(dir.c_str());
    }

    std::string Path(const std::string& name) const { return door_ + "\\" + name; }
    static std::string Zip(const std::string& name) { return OnZ(KESTREL_IMPORT_ZIPS "/" + name); }
    static std::string Member(const std::string& zip, const std::string& name) {
        return Slurp(OnZ(KESTREL_IMPORT_ZIPS "/" + zip + "." + name));
    }

    void Arrive(const std::string& zip) {
        ASSERT_TRUE(::CopyFileA(Zip(zip).c_str(), Path("IN\\KESTREL.ZIP").c_str(), FALSE)) << zip;
    }

    // program with the door directory and the incoming one, its output
    // and errors kept.
    Ran Run(const std::string& program, const std::string& options = "", const char* maxMb = nullptr) {
        Ran ran;
        const std::string output = Path("output.txt");
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE out = ::CreateFileA(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
        EXPECT_NE(out, INVALID_HANDLE_VALUE);
        ::SetEnvironmentVariableA("KSTIMP_MAX_MB", maxMb);
        std::string command = "\"" + OnZ(program) + "\" " + options + " \"" + door_ + "\" IN";
        STARTUPINFOA start{};
        start.cb = sizeof start;
        start.dwFlags = STARTF_USESTDHANDLES;
        start.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
        start.hStdOutput = out;
        start.hStdError = out;
        PROCESS_INFORMATION process{};
        const bool started = ::CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                              door_.c_str(), &start, &process);
        ::CloseHandle(out);
        ::SetEnvironmentVariableA("KSTIMP_MAX_MB", nullptr);
        EXPECT_TRUE(started) << command << ": " << ::GetLastError();
        if (!started) return ran;
        EXPECT_EQ(::WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
        ::GetExitCodeProcess(process.hProcess, &ran.status);
        ::CloseHandle(process.hProcess);
        ::CloseHandle(process.hThread);
        ran.output = Slurp(output);
        ::DeleteFileA(output.c_str());
        return ran;
    }

    std::string door_;
};

class ArchiveTest : public ImportTest, public ::testing::WithParamInterface<const char*> {};

// Deflated or stored, the members land in today's directory byte for byte
// with the archive beside them, and the incoming directory is empty.
TEST_P(ArchiveTest, ImportedWhole) {
    Arrive(GetParam());
    const Ran ran = Run(KSTIMP_EXE);
    ASSERT_EQ(ran.status, 0u) << ran.output;
    EXPECT_NE(ran.output.find("the packet of 01/02/2026 is today's"), std::string::npos) << ran.output;
    EXPECT_EQ(Slurp(Path("TODAY\\NEWSLINE.KST")), Member("day1", "NEWSLINE.KST"));
    EXPECT_EQ(Slurp(Path("TODAY\\MOVIES")), Member("day1", "MOVIES"));
    EXPECT_EQ(Slurp(Path("TODAY\\KESTREL.ZIP")), Slurp(Zip(GetParam())));
    EXPECT_FALSE(Exists(Path("IN\\KESTREL.ZIP")));
    EXPECT_FALSE(Exists(Path("TODAY\\.kstimp")));
    EXPECT_FALSE(Exists(Path(".KSTIMP.journal")));
}

INSTANTIATE_TEST_SUITE_P(Methods, ArchiveTest, ::testing::Values("day1-deflate.zip", "day1-stored.zip"));

// The next day's archive: today's packet moves a slot older, whole.
TEST_F(ImportTest, TheNextDayRotatesTodayOlder) {
    Arrive("day1-deflate.zip");
    ASSERT_EQ(Run(KSTIMP_EXE).status, 0u);
    Arrive("day2-deflate.zip");
    const Ran ran = Run(KSTIMP_EXE);
    ASSERT_EQ(ran.status, 0u) << ran.output;
    EXPECT_EQ(Slurp(Path("TODAY\\NEWSLINE.KST")), Member("day2", "NEWSLINE.KST"));
    EXPECT_FALSE(Exists(Path("TODAY\\MOVIES")));
    EXPECT_EQ(Slurp(Path("DAY1\\NEWSLINE.KST")), Member("day1", "NEWSLINE.KST"));
    EXPECT_EQ(Slurp(Path("DAY1\\MOVIES")), Member("day1", "MOVIES"));
    EXPECT_EQ(Slurp(Path("DAY1\\KESTREL.ZIP")), Slurp(Zip("day1-deflate.zip")));
}

struct RefusalCase {
    const char* zip;
    const char* maxMb;
    const char* said;
};

class RefusalTest : public ImportTest, public ::testing::WithParamInterface<RefusalCase> {};

// A bad archive is refused with its reason; today's packet stays and the
// archive waits where it arrived.
TEST_P(RefusalTest, RefusedWithNothingChanged) {
    Arrive("day1-deflate.zip");
    ASSERT_EQ(Run(KSTIMP_EXE).status, 0u);
    Arrive(GetParam().zip);
    const Ran ran = Run(KSTIMP_EXE, "", GetParam().maxMb);
    EXPECT_EQ(ran.status, 1u) << ran.output;
    EXPECT_NE(ran.output.find(GetParam().said), std::string::npos) << ran.output;
    EXPECT_EQ(Slurp(Path("TODAY\\NEWSLINE.KST")), Member("day1", "NEWSLINE.KST"));
    EXPECT_EQ(Slurp(Path("IN\\KESTREL.ZIP")), Slurp(Zip(GetParam().zip)));
    EXPECT_FALSE(Exists(Path("DAY1\\NEWSLINE.KST")));
    EXPECT_FALSE(Exists(Path("TODAY\\.kstimp")));
    EXPECT_FALSE(Exists(Path(".KSTIMP.journal")));
}

INSTANTIATE_TEST_SUITE_P(Archives, RefusalTest,
                         ::testing::Values(RefusalCase{"not-a-zip.zip", nullptr, "cannot be read as a zip archive"},
                                           RefusalCase{"damaged.zip", nullptr, "is damaged"},
                                           RefusalCase{"too-many.zip", nullptr, "holds 70 members, more than the 64"},
                                           RefusalCase{"too-large.zip", "1", "unpacks to more than 1 MB"}));

// Stopped as on a full disk while staging: rolled back, the archive
// waiting again. Killed after the copy: the next run takes the claim up
// and imports.
TEST_F(ImportTest, AFullDiskWhileStagingRollsBack) {
    Arrive("day1-deflate.zip");
    const Ran ran = Run(KSTIMP_FAULTS_EXE, "--fault staging-0=full");
    EXPECT_EQ(ran.status, 1u) << ran.output;
    EXPECT_NE(ran.output.find("the new KESTREL.ZIP still waits"), std::string::npos) << ran.output;
    EXPECT_EQ(Slurp(Path("IN\\KESTREL.ZIP")), Slurp(Zip("day1-deflate.zip")));
    EXPECT_FALSE(Exists(Path("IN\\.KESTREL.ZIP.importing")));
    EXPECT_FALSE(Exists(Path("TODAY\\.kstimp")));
    EXPECT_FALSE(Exists(Path("TODAY\\NEWSLINE.KST")));
    ASSERT_EQ(Run(KSTIMP_EXE).status, 0u);
    EXPECT_EQ(Slurp(Path("TODAY\\NEWSLINE.KST")), Member("day1", "NEWSLINE.KST"));
}

TEST_F(ImportTest, AKilledRunIsFinishedByTheNext) {
    Arrive("day1-deflate.zip");
    ASSERT_EQ(Run(KSTIMP_EXE).status, 0u);
    Arrive("day2-deflate.zip");
    const Ran killed = Run(KSTIMP_FAULTS_EXE, "--fault switched-1=kill");
    EXPECT_EQ(killed.status, 137u) << killed.output;
    EXPECT_TRUE(Exists(Path(".KSTIMP.journal")));
    const Ran ran = Run(KSTIMP_EXE);
    ASSERT_EQ(ran.status, 0u) << ran.output;
    EXPECT_NE(ran.output.find("finishing the import an earlier run left part-way"), std::string::npos) << ran.output;
    EXPECT_EQ(Slurp(Path("TODAY\\NEWSLINE.KST")), Member("day2", "NEWSLINE.KST"));
    EXPECT_EQ(Slurp(Path("DAY1\\NEWSLINE.KST")), Member("day1", "NEWSLINE.KST"));
    EXPECT_FALSE(Exists(Path(".KSTIMP.journal")));
}

// The lock file of a run under way keeps a second run waiting, not
// importing twice; a lock file that is a directory stops the run.
TEST_F(ImportTest, ALockThatIsNoFileStopsTheRun) {
    Arrive("day1-deflate.zip");
    ASSERT_TRUE(::CreateDirectoryA(Path(".KSTIMP.lock").c_str(), nullptr));
    const Ran ran = Run(KSTIMP_EXE);
    EXPECT_EQ(ran.status, 1u) << ran.output;
    EXPECT_NE(ran.output.find("is not the import's own"), std::string::npos) << ran.output;
    EXPECT_TRUE(Exists(Path("IN\\KESTREL.ZIP")));
}

}   // namespace
