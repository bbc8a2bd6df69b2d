// The platform-free common code, built by mingw-w64 and run on Windows:
// what could differ there is the width of long and wchar_t, the CRT's
// descriptors and the file system's case rules.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "common/cp437.h"
#include "common/no_case.h"
#include "common/reader_config.h"
#include "common/text_reader.h"

namespace {

std::string TempFile(const char* name) {
    const char* base = std::getenv("TEMP");
    return std::string(base != nullptr ? base : ".") + "\\" + name;
}

void WriteBinary(const std::string& path, const std::string& bytes) {
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
}

// The reader does text mode itself over a binary descriptor: CR dropped,
// Ctrl-Z the end, every other byte (0xFF and 0x00 too) as it is.
TEST(CommonWindows, TextReaderOnABinaryDescriptor) {
    const std::string path = TempFile("kestrel-text.txt");
    WriteBinary(path, std::string("one\r\ntwo\xff\0three\r\n\x1a"
                                  "after",
                                  20));
    const int fd = ::_open(path.c_str(), _O_RDONLY | _O_BINARY);
    ASSERT_GE(fd, 0);
    std::string text;
    {
        TextReader reader(fd);
        for (int c; (c = reader.GetChar()) >= 0;) {
            text += static_cast<char>(c);
        }
    }
    ::_close(fd);
    std::remove(path.c_str());
    EXPECT_EQ(text, std::string("one\ntwo\xff\0three\n", 15));
}

// The record's 506 bytes are the same whatever the host's integers.
TEST(CommonWindows, ConfigurationRecordKeepsItsByteLayout) {
    ReaderConfig config{};
    NewReaderConfig(config);
    config.issuesKept = -2;
    std::snprintf(config.packetDirs[4], sizeof config.packetDirs[4], "C:\\KESTREL\\P5\\");
    const auto bytes = EncodeReaderConfig(config);
    ASSERT_EQ(bytes.size(), 506u);
    EXPECT_EQ(bytes[6], 0xFE);
    EXPECT_EQ(bytes[7], 0xFF);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()) + 8 + 4 * 66), "C:\\KESTREL\\P5\\");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()) + 338), "GSZ.EXE");
    EXPECT_EQ(bytes[470], 1);   // read marks on in a new record

    ReaderConfig back{};
    DecodeReaderConfig(bytes.data(), bytes.size(), back);
    EXPECT_EQ(EncodeReaderConfig(back), bytes);
    EXPECT_EQ(back.issuesKept, -2);
}

TEST(CommonWindows, FindsANameInAnotherCase) {
    const std::string path = TempFile("Kestrel-Case.Sys");
    WriteBinary(path, "x");
    const char* base = std::getenv("TEMP");
    EXPECT_EQ(nocase::FindInDirectory(base != nullptr ? base : ".", "KESTREL-CASE.SYS"), "Kestrel-Case.Sys");
    std::remove(path.c_str());
}

// The upper half goes through char32_t, never the 16-bit wchar_t.
TEST(CommonWindows, Cp437UpperHalfRoundTrips) {
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        EXPECT_EQ(UnicodeToCp437(Cp437ToUnicode(static_cast<uint8_t>(byte))), byte) << byte;
    }
    EXPECT_EQ(Cp437ToUnicode(0xDB), U'\u2588');
}

}   // namespace
