/*
 * Checks the text reader on bytes sent through a real pipe: carriage returns are dropped, byte
 * 0x1A ends the text, and other bytes pass unchanged. A thread writes while the test reads, so a
 * source may hold more than the pipe does. Tests that need bytes declare the source before the
 * reader, so the descriptor stays open as long as the reader lives.
 */
#include "common/text_reader.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>

#include "common/unique_fd.h"

namespace {

// A pipe whose reading end gives the bytes, handed over in pieces of at
// most pieceSize so that the reader meets short reads.
class TextSource {
public:
    explicit TextSource(std::string bytes, std::size_t pieceSize = 1 << 20) {
        int ends[2];
        if (::pipe(ends) != 0) {
            return;
        }
        read_.Reset(ends[0]);
        // The thread owns the writing end. Its close gives the reader end of file; without it, a
        // read on the drained pipe would block for good.
        writer_ = std::thread([fd = ends[1], bytes = std::move(bytes), pieceSize] {
            for (std::size_t at = 0; at < bytes.size(); at += pieceSize) {
                const std::size_t n = std::min(pieceSize, bytes.size() - at);
                if (::write(fd, bytes.data() + at, n) != static_cast<ssize_t>(n)) {
                    break;
                }
            }
            ::close(fd);
        });
    }
    ~TextSource() {
        read_.Reset();   // a writer blocked on a full pipe gets EPIPE and ends
        if (writer_.joinable()) {
            writer_.join();
        }
    }
    int Fd() const { return read_.Get(); }

private:
    UniqueFd read_;
    std::thread writer_;
};

std::string ReadAll(TextReader& reader) {
    std::string text;
    char buffer[100];
    while (const std::size_t n = reader.Read(buffer, sizeof buffer)) {
        text.append(buffer, n);
    }
    return text;
}

struct TextCase {
    std::string file;
    std::string text;
};

class TextReaderTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextReaderTest, GivesTheTextAsDosTextModeDid) {
    TextSource source(GetParam().file);
    TextReader reader(source.Fd());
    EXPECT_EQ(ReadAll(reader), GetParam().text);
    EXPECT_EQ(reader.GetChar(), -1);
}

// The literal is split after \x1A because the "af" of "after" would otherwise be read as more hex
// digits. The last case gives its length, 6, since a plain literal would stop at the NUL.
INSTANTIATE_TEST_SUITE_P(Files, TextReaderTest,
                         ::testing::Values(TextCase{"", ""},
                                           TextCase{"line one\r\nline two\r\n", "line one\nline two\n"},
                                           TextCase{"\r\r\r", ""}, TextCase{"bare\rcr", "barecr"},
                                           TextCase{"end\x1A"
                                                    "after the end",
                                                    "end"},
                                           TextCase{"\x1A", ""},
                                           TextCase{std::string("nul\0\xFF\xC4", 6), std::string("nul\0\xFF\xC4", 6)}));

TEST(TextReaderBlocksTest, ReadsAcrossBlocksAndShortReads) {
    // CR LF pairs land on every block edge of the reader and of the pipe.
    std::string file;
    std::string text;
    for (int i = 0; i < 3000; ++i) {
        file += "ab\r\n";
        text += "ab\n";
    }
    file +=
        "\x1A"
        "tail";
    // 1001 is one more than a multiple of the 4-byte line, so each piece ends one byte further
    // into "ab\r\n" and some cuts fall between CR and LF.
    TextSource source(file, 1001);
    TextReader reader(source.Fd());
    EXPECT_EQ(ReadAll(reader), text);
}

TEST(TextReaderBlocksTest, CharactersComeOneAtATimeAsUnsignedValues) {
    TextSource source("\xC4\r\n\x1A");
    TextReader reader(source.Fd());
    // As a signed char this byte would be -60; unsigned values also keep 0xFF apart from the -1
    // that marks the end.
    EXPECT_EQ(reader.GetChar(), 0xC4);
    EXPECT_EQ(reader.GetChar(), '\n');
    EXPECT_EQ(reader.GetChar(), -1);
    EXPECT_EQ(reader.GetChar(), -1);
}

TEST(TextReaderBlocksTest, ReadErrorEndsTheText) {
    TextReader reader(-1);
    EXPECT_EQ(reader.GetChar(), -1);
}

}   // namespace
