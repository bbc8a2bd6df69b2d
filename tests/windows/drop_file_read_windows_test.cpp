// The drop file found from a path as a Windows host gives it: a directory
// with or without its trailing backslash, the file itself, forward slashes.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>

#include "door/kit/drop_file.h"

namespace kit {
namespace {

// Puts a small DOOR32.SYS into a directory named after the process id, then has ReadDropFile find
// it under four spellings of its location. SetUp creates directory and file before the test body;
// TearDown deletes the file first, because RemoveDirectoryA takes only an empty directory.
class DropFileReadWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char temp[MAX_PATH];
        ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
        directory = std::string(temp) + "kestrel-drop-" + std::to_string(GetCurrentProcessId());
        // A directory left by an earlier run with the same process id is accepted; opening the
        // file with "wb" below then replaces whatever it held.
        ASSERT_TRUE(CreateDirectoryA(directory.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
        file = directory + "\\DOOR32.SYS";
        std::FILE* out = std::fopen(file.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fputs("2\r\n424\r\n38400\r\nMystic 1.12\r\n7\r\nJohn Smith\r\nJS\r\n100\r\n45\r\n1\r\n3\r\n\x1a", out);
        std::fclose(out);
    }
    void TearDown() override {
        DeleteFileA(file.c_str());
        RemoveDirectoryA(directory.c_str());
    }
    std::string directory;
    std::string file;
};

TEST_F(DropFileReadWindowsTest, FoundByEveryFormOfThePath) {
    std::string forward = file;
    for (char& c : forward) {
        if (c == '\\') c = '/';
    }
    for (const std::string& path : {directory, directory + "\\", file, forward}) {
        DropFileInfo info;
        std::string error;
        ASSERT_TRUE(ReadDropFile(path.c_str(), info, error)) << path << ": " << error;
        EXPECT_EQ(info.format, DropFileFormat::door32) << path;
        EXPECT_EQ(info.handle, 424) << path;
        EXPECT_EQ(info.callerName, "John Smith") << path;
    }
    // SetUp writes no DOOR.SYS, so a full path to it must fail and name that file, even though a
    // readable DOOR32.SYS lies beside it.
    DropFileInfo info;
    std::string error;
    EXPECT_FALSE(ReadDropFile((directory + "\\DOOR.SYS").c_str(), info, error));
    EXPECT_NE(error.find("DOOR.SYS"), std::string::npos) << error;
}

}   // namespace
}   // namespace kit
