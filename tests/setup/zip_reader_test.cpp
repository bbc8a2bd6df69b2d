// The import's own zip reader (Windows' way to the archive) against
// archives Info-ZIP's zip makes: deflated and stored members read back
// whole, and damage, a bound or a member count refused.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kstimp/zip_reader.h"

namespace kstimp {
namespace {

// Gives each test a fresh directory. The order is `Write` for the members, `Zip` to pack them into
// packet.zip, then `Archive` to load the result into memory, where a test can alter the bytes
// without touching the file.
class ZipReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // `mkdtemp` replaces the X's in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/kestrel-zip-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    void Write(const std::string& name, const std::string& bytes) {
        // The stream is a temporary that closes at the end of the statement, so the bytes are on
        // disk before zip runs.
        std::ofstream(dir_ + "/" + name, std::ios::binary) << bytes;
    }
    // zip run in the directory with the given options and names.
    void Zip(const std::string& options, const std::string& names) {
        // `-X` keeps extra file attributes out of the headers. The damage test relies on that when
        // it works out where a member's data starts.
        const std::string command = "cd '" + dir_ + "' && zip -q -X " + options + " packet.zip " + names;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    std::string Archive() {
        std::ifstream in(dir_ + "/packet.zip", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string dir_;
};

// The source refers to `bytes` and does not copy it, so the string must outlive every read. A
// temporary passed straight into a call lasts just long enough.
ZipSource SourceOf(const std::string& bytes) {
    ZipSource source;
    source.size = (long long)bytes.size();
    source.readAt = [&bytes](long long offset, void* into, std::size_t n) {
        // A range that runs past the end fails as a whole. Without this check `copy` would quietly
        // deliver fewer bytes than were asked for.
        if (offset < 0 || std::size_t(offset) + n > bytes.size()) return false;
        bytes.copy(static_cast<char*>(into), n, std::size_t(offset));
        return true;
    };
    return source;
}

// Collects the chunks as they arrive, so after a failure `out` still holds whatever was delivered
// before it.
ZipExtract Extract(const ZipSource& source, const ZipMember& member, long long limit, std::string& out) {
    out.clear();
    long long size = 0;
    return ExtractZipMember(
        source, member, limit,
        [&out](const uint8_t* bytes, std::size_t n) {
            out.append(reinterpret_cast<const char*>(bytes), n);
            return true;
        },
        size);
}

std::string Text(std::size_t bytes) {
    std::string text;
    for (std::size_t i = 0; text.size() < bytes; ++i)
        text += "Line " + std::to_string(i * 7919 % 1000) + " of news\r\n";
    text.resize(bytes);
    return text;
}

struct MethodCase {
    const char* option;
    uint16_t method;
};

class ZipMethodTest : public ZipReaderTest, public ::testing::WithParamInterface<MethodCase> {};

TEST_P(ZipMethodTest, MembersReadBackWhole) {
    const std::string news = Text(300000);
    const std::string movies = Text(10);
    Write("NEWSLINE.KST", news);
    Write("MOVIES", movies);
    Write("EMPTY", "");
    Zip(GetParam().option, "NEWSLINE.KST MOVIES EMPTY");
    const std::string archive = Archive();
    const ZipSource source = SourceOf(archive);
    std::vector<ZipMember> members;
    long long declared = 0;
    ASSERT_EQ(ReadZipDirectory(source, 64, members, declared), ZipStatus::ok);
    EXPECT_EQ(declared, 3);
    EXPECT_EQ(ZipDeclaredMembers(source), 3);
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0].name, "NEWSLINE.KST");
    // Only the large member's method is checked, because zip may store a tiny or empty file even
    // when told to deflate.
    EXPECT_EQ(members[0].method, GetParam().method);
    std::string out;
    ASSERT_EQ(Extract(source, members[0], 1 << 20, out), ZipExtract::ok);
    EXPECT_EQ(out, news);
    ASSERT_EQ(Extract(source, members[1], 1 << 20, out), ZipExtract::ok);
    EXPECT_EQ(out, movies);
    ASSERT_EQ(Extract(source, members[2], 1 << 20, out), ZipExtract::ok);
    EXPECT_EQ(out, "");
    // One byte short of the member's size is over the bound.
    EXPECT_EQ(Extract(source, members[0], (long long)news.size() - 1, out), ZipExtract::tooLarge);
    // The bound also limits what reaches the caller, not just the result code.
    EXPECT_LE(out.size(), news.size() - 1);
}

// 8 and 0 are the zip format's numbers for deflated and stored data, which the options -9 and -0
// select here.
INSTANTIATE_TEST_SUITE_P(Methods, ZipMethodTest, ::testing::Values(MethodCase{"-9", 8}, MethodCase{"-0", 0}));

// A byte changed in the member's data, in the directory, or the archive
// cut short: never read as whole.
TEST_F(ZipReaderTest, DamageIsRefused) {
    const std::string news = Text(20000);
    Write("NEWSLINE.KST", news);
    Zip("-9", "NEWSLINE.KST");
    const std::string archive = Archive();
    std::vector<ZipMember> members;
    long long declared = 0;
    ASSERT_EQ(ReadZipDirectory(SourceOf(archive), 64, members, declared), ZipStatus::ok);
    // A local header is 30 fixed bytes plus the name. With the 12 characters of NEWSLINE.KST the
    // data starts at 42, so this is offset 142, well inside the compressed stream.
    const std::size_t data = 30 + members[0].name.size() + 100;

    std::string flipped = archive;
    flipped[data] = char(flipped[data] ^ 0x55);
    std::string out;
    EXPECT_EQ(Extract(SourceOf(flipped), members[0], 1 << 20, out), ZipExtract::damaged);

    // The directory's size of the member one larger than the data holds.
    ZipMember longer = members[0];
    // The data starts 42 bytes into the archive, so a compressed size equal to the whole archive
    // must run past its end.
    longer.compressedSize = archive.size();
    EXPECT_EQ(Extract(SourceOf(archive), longer, 1 << 20, out), ZipExtract::damaged);
    ZipMember wrongSize = members[0];
    wrongSize.size += 1;
    EXPECT_EQ(Extract(SourceOf(archive), wrongSize, 1 << 20, out), ZipExtract::damaged);

    // The end record is 22 bytes when there is no archive comment, so cutting 30 removes all of it
    // and the last 8 bytes of the directory.
    const std::string cut = archive.substr(0, archive.size() - 30);
    EXPECT_NE(ReadZipDirectory(SourceOf(cut), 64, members, declared), ZipStatus::ok);
    EXPECT_EQ(ReadZipDirectory(SourceOf(std::string(600, 'x')), 64, members, declared), ZipStatus::notZip);
    EXPECT_EQ(ReadZipDirectory(SourceOf(std::string()), 64, members, declared), ZipStatus::notZip);
}

// More members than a packet holds: refused from the end record, before
// the directory is read.
TEST_F(ZipReaderTest, TooManyMembersAreRefusedFromTheCount) {
    std::string names;
    // 70 is above the limit of 64 passed below. The count is still reported in `declared`, while
    // `members` stays empty.
    for (int i = 0; i < 70; ++i) {
        Write("F" + std::to_string(i), "x");
        names += " F" + std::to_string(i);
    }
    Zip("-0", names);
    std::vector<ZipMember> members;
    long long declared = 0;
    EXPECT_EQ(ReadZipDirectory(SourceOf(Archive()), 64, members, declared), ZipStatus::tooManyMembers);
    EXPECT_EQ(declared, 70);
    EXPECT_TRUE(members.empty());
}

}   // namespace
}   // namespace kstimp
