// NEWSLINE.KST as the packet date's source is read only when it is a
// regular file, and only its first bytes: a device, a FIFO, a directory or a
// huge file gives its answer at once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "common/unique_fd.h"
#include "door/door_state.h"
#include "door/screens.h"
#include "tests/support/fixtures.h"

namespace {

constexpr long long kTwoGigabytes = 2LL * 1024 * 1024 * 1024;

// A sparse file: bytes at its start, then a hole up to size.
bool MakeSparse(const std::string& path, const std::string& start, long long size) {
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    return fd.Valid() && write(fd.Get(), start.data(), start.size()) == static_cast<ssize_t>(start.size()) &&
           ftruncate(fd.Get(), size) == 0;
}

struct DateFileCase {
    const char* name;
    std::function<bool(const std::string& path)> make;
    std::string date;
};

const DateFileCase kDateFiles[] = {
    {"directory", [](const std::string& path) { return mkdir(path.c_str(), 0755) == 0; }, ""},
    {"dev_zero", [](const std::string& path) { return symlink("/dev/zero", path.c_str()) == 0; }, ""},
    {"fifo_without_writer", [](const std::string& path) { return mkfifo(path.c_str(), 0644) == 0; }, ""},
    {"fifo_with_writer", [](const std::string& path) { return mkfifo(path.c_str(), 0644) == 0; }, ""},
    {"sparse_with_date",
     [](const std::string& path) { return MakeSparse(path, "h1\r\nh2\r\nDEC 21, 2026\r\n", kTwoGigabytes); },
     "12/21/2026"},
    {"sparse_without_line_end", [](const std::string& path) { return MakeSparse(path, "h1", kTwoGigabytes); }, ""},
    // The date is looked for in the first 40000 bytes only.
    {"date_past_the_bound",
     [](const std::string& path) {
         return harness::WriteFile(path, std::string(40000, 'x') + "\r\nh2\r\nDEC 21, 2026\r\n");
     },
     ""},
    {"date_just_inside_the_bound",
     [](const std::string& path) {
         return harness::WriteFile(path, std::string(39977, 'x') + "\r\nh2\r\nDEC 21, 2026\r\n");
     },
     "12/21/2026"},
};

class DateFile : public ::testing::TestWithParam<DateFileCase> {
protected:
    void SetUp() override {
        readerConfig = {};
        packets = {};
        const std::string slot = harness::DirSlot(dir_.Path());
        std::strncpy(readerConfig.packetDirs[0], slot.c_str(), sizeof readerConfig.packetDirs[0] - 1);
    }
    harness::TempDir dir_;
};

TEST_P(DateFile, AnswersAtOnce) {
    const DateFileCase& c = GetParam();
    const std::string path = dir_.File("NEWSLINE.KST");
    ASSERT_TRUE(c.make(path));
    // The writer keeps the FIFO open, so a read on it would block for ever.
    UniqueFd reader;
    UniqueFd writer;
    if (std::string(c.name) == "fifo_with_writer") {
        reader.Reset(open(path.c_str(), O_RDONLY | O_NONBLOCK));
        writer.Reset(open(path.c_str(), O_WRONLY | O_NONBLOCK));
        ASSERT_TRUE(writer.Valid());
        ASSERT_EQ(write(writer.Get(), "h1\nh2\nDEC 21, 2026\n", 19), 19);
    }
    char out[11] = "garbage!!";
    ReadPacketDate(0, out);
    EXPECT_EQ(std::string(out), c.date);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DateFile, ::testing::ValuesIn(kDateFiles),
                         [](const auto& info) { return std::string(info.param.name); });

}   // namespace
