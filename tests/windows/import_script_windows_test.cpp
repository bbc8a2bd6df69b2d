// KSTIMP.CMD, the command file setup writes for the Task Scheduler: its
// bytes, and cmd.exe running it hands kstimp.exe its arguments whole and
// passes its exit code on. The program under test is this one: started
// with --echo-arguments it writes its arguments to the file
// KESTREL_ECHO_FILE names, one a line, and exits 3; copied as kstimp.exe
// it does so unasked, and as setup.exe with --write-script it writes a
// KSTIMP.CMD naming the kstimp.exe beside it.
#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "setup/import_script.h"
#include "setup/setup_files.h"

namespace {

constexpr int kEchoStatus = 3;

std::string Joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) text += part;
    return text;
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(KstimpCmdTest, BytesAsTheGoldenFile) {
    ReaderConfig config{};
    const std::string written = Joined(
        MakeImportScript(ImportScriptKind::windowsCmd, config, "C:\\BBS\\IN 100% & more", "C:\\KSTREAD\\kstimp.exe"));
    EXPECT_EQ(written, Slurp(KESTREL_WINDOWS_FIXTURES "/KSTIMP.CMD"));
    EXPECT_EQ(ImportScriptName(ImportScriptKind::windowsCmd), "KSTIMP.CMD");
}

struct QuoteCase {
    const char* path;
    const char* word;
};

class CmdWordTest : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(CmdWordTest, Quoted) { EXPECT_EQ(CmdWord(GetParam().path), GetParam().word); }

INSTANTIATE_TEST_SUITE_P(Paths, CmdWordTest,
                         ::testing::Values(QuoteCase{"C:\\IN", "\"C:\\IN\""}, QuoteCase{"C:\\IN\\", "\"C:\\IN\\\\\""},
                                           QuoteCase{"C:\\A B\\\\", "\"C:\\A B\\\\\\\\\""},
                                           QuoteCase{"C:\\100%\\x", "\"C:\\100%%\\x\""},
                                           QuoteCase{"C:\\a&b|c<d>e^f!g", "\"C:\\a&b|c<d>e^f!g\""}));

TEST(CmdQuotableTest, NoQuoteOrControlCharacter) {
    EXPECT_TRUE(CmdQuotable("C:\\IN 100% & ^ !"));
    EXPECT_FALSE(CmdQuotable("C:\\IN\"X"));
    EXPECT_FALSE(CmdQuotable("C:\\IN\r\nX"));
}

// cmd.exe runs the written file: the program gets the file's own full path
// after --script and the incoming directory after --, each whole, and the
// file exits with the program's status.
// Setup's directory screen and kstimp join a relative slot to the door
// directory; whatever Windows itself opens from the root (a drive, a share,
// the current drive's root) stays as typed, so all three agree on the place.
TEST(SlotPathTest, AbsoluteAsWindowsOpensIt) {
    const struct {
        const char* path;
        bool absolute;
    } cases[] = {{"C:\\BBS\\PACKETS\\", true}, {"c:/bbs/", true},   {"\\\\server\\share\\", true},
                 {"\\PACKETS\\TODAY\\", true}, {"/PACKETS/", true}, {"PACKETS\\TODAY\\", false},
                 {"..\\PACKETS\\", false},     {"", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(IsAbsolutePath(c.path), c.absolute) << c.path;
    }
}

TEST(KstimpCmdTest, CmdRunsTheProgramWithItsArgumentsWhole) {
    const char* base = std::getenv("TEMP");
    const std::string dir =
        std::string(base != nullptr ? base : ".") + "\\kestrel cmd & 100-" + std::to_string(::GetCurrentProcessId());
    ASSERT_TRUE(::CreateDirectoryA(dir.c_str(), nullptr)) << dir;
    char self[MAX_PATH];
    ASSERT_GT(::GetModuleFileNameA(nullptr, self, sizeof self), 0u);
    const std::string script = dir + "\\KSTIMP.CMD";
    const std::string echoed = dir + "\\echoed.txt";
    const std::string incoming = dir + "\\in ^ & | !x! %PATH%\\";
    ReaderConfig config{};
    {
        std::ofstream out(script, std::ios::binary);
        // The test program stands for kstimp.exe; its first argument asks
        // it to echo.
        std::string parts = Joined(MakeImportScript(ImportScriptKind::windowsCmd, config, incoming, self));
        const std::string quoted = CmdWord(self);
        ASSERT_EQ(parts.find(quoted + " --script"), parts.find(quoted));
        parts.insert(parts.find(quoted) + quoted.size(), " --echo-arguments");
        out << parts;
    }
    ASSERT_TRUE(::SetEnvironmentVariableA("KESTREL_ECHO_FILE", echoed.c_str()));
    std::string command = "cmd.exe /c \"\"" + script + "\"\"";
    STARTUPINFOA start{};
    start.cb = sizeof start;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(
        ::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(), &start, &process))
        << ::GetLastError();
    ASSERT_EQ(::WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
    DWORD status = 0;
    ::GetExitCodeProcess(process.hProcess, &status);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(process.hThread);
    EXPECT_EQ(status, DWORD{kEchoStatus});
    EXPECT_EQ(Slurp(echoed), "--script\n" + script + "\n--\n" + incoming + "\n");
    ::DeleteFileA(echoed.c_str());
    ::DeleteFileA(script.c_str());
    ::RemoveDirectoryA(dir.c_str());
}

// Runs command (wide) in dir and waits: its exit status, or -1.
long RunIn(std::wstring command, const std::wstring& dir) {
    STARTUPINFOW start{};
    start.cb = sizeof start;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(), &start,
                          &process)) {
        return -1;
    }
    DWORD status = DWORD(-1);
    if (::WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) {
        ::GetExitCodeProcess(process.hProcess, &status);
    }
    ::CloseHandle(process.hProcess);
    ::CloseHandle(process.hThread);
    return long(status);
}

// setup.exe in a directory whose name is no ASCII: the script names the
// kstimp.exe beside it in the code page cmd.exe reads it in, and cmd.exe
// finds and starts it. (This program, copied, is both: as setup.exe with
// --write-script it writes KSTIMP.CMD in its working directory; as
// kstimp.exe it echoes.)
TEST(KstimpCmdTest, CmdFindsKstimpBesideSetupInADirectoryNamedOutsideAscii) {
    wchar_t temp[MAX_PATH];
    ASSERT_GT(::GetTempPathW(MAX_PATH, temp), 0u);
    const std::wstring dir = std::wstring(temp) + L"kestrel T\u00fcr-" + std::to_wstring(::GetCurrentProcessId());
    ASSERT_TRUE(::CreateDirectoryW(dir.c_str(), nullptr));
    wchar_t self[MAX_PATH];
    ASSERT_GT(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    const std::wstring setup = dir + L"\\setup.exe";
    const std::wstring kstimp = dir + L"\\kstimp.exe";
    const std::wstring script = dir + L"\\KSTIMP.CMD";
    ASSERT_TRUE(::CopyFileW(self, setup.c_str(), TRUE));
    ASSERT_TRUE(::CopyFileW(self, kstimp.c_str(), TRUE));
    const std::string echoed = std::string(std::getenv("TEMP") != nullptr ? std::getenv("TEMP") : ".") +
                               "\\kestrel-echo-" + std::to_string(::GetCurrentProcessId()) + ".txt";
    ASSERT_TRUE(::SetEnvironmentVariableA("KESTREL_ECHO_FILE", echoed.c_str()));

    EXPECT_EQ(RunIn(L"\"" + setup + L"\" --write-script", dir), 0);
    EXPECT_EQ(RunIn(L"cmd.exe /c \"\"" + script + L"\"\"", dir), long{kEchoStatus});
    const std::string arguments = Slurp(echoed);
    EXPECT_EQ(arguments.rfind("--script\n", 0), 0u) << arguments;
    EXPECT_NE(arguments.find("\n--\nC:\\IN\\\n"), std::string::npos) << arguments;

    ::DeleteFileA(echoed.c_str());
    for (const std::wstring& file : {setup, kstimp, script}) ::DeleteFileW(file.c_str());
    ::RemoveDirectoryW(dir.c_str());
}

// This program's name, less its directory, in lower case.
std::string OwnName() {
    char self[MAX_PATH];
    const DWORD n = ::GetModuleFileNameA(nullptr, self, sizeof self);
    std::string name(self, n);
    name = name.substr(name.find_last_of('\\') + 1);
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

}   // namespace

int main(int argc, char** argv) {
    const std::string own = OwnName();
    if (own == "setup.exe" && argc > 1 && std::strcmp(argv[1], "--write-script") == 0) {
        std::ofstream out("KSTIMP.CMD", std::ios::binary);
        out << Joined(
            MakeImportScript(ImportScriptKind::windowsCmd, ReaderConfig{}, "C:\\IN\\", DefaultImportProgram()));
        return out.good() ? 0 : 1;
    }
    if (own == "kstimp.exe") {
        const char* path = std::getenv("KESTREL_ECHO_FILE");
        std::FILE* out = path != nullptr ? std::fopen(path, "wb") : nullptr;
        for (int i = 1; out != nullptr && i < argc; ++i) std::fprintf(out, "%s\n", argv[i]);
        if (out != nullptr) std::fclose(out);
        return kEchoStatus;
    }
    if (argc > 1 && std::strcmp(argv[1], "--echo-arguments") == 0) {
        const char* path = std::getenv("KESTREL_ECHO_FILE");
        std::FILE* out = path != nullptr ? std::fopen(path, "wb") : nullptr;
        for (int i = 2; out != nullptr && i < argc; ++i) std::fprintf(out, "%s\n", argv[i]);
        if (out != nullptr) std::fclose(out);
        return kEchoStatus;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
