// The real door with a NEWSLINE.KST that is no ordinary file: it answers at
// once, and a caller who hangs up during start-up ends the door within a
// second, with no processor time burnt on the file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "common/unique_fd.h"
#include "tests/support/harness.h"

namespace {

// Exit status the test expects from the door once its caller has gone.
constexpr int kCarrierLost = 2;

enum class Kind { devZero, fifoWithWriter, sparse };

struct HangUpCase {
    const char* name;
    Kind kind;
    bool waitForAnswer;   // hang up after the door's first answer, else at once
    const char* answer;   // what the caller sees before hanging up
};

class StrangeNewsLine : public ::testing::TestWithParam<HangUpCase> {
protected:
    void SetUp() override {
        const std::string today = dir_.File("today");
        ASSERT_TRUE(harness::MakePacket(today, "DEC 21, 2026"));
        const std::string news = today + "/NEWSLINE.KST";
        // symlink and mkfifo fail with EEXIST when the name is taken, so any NEWSLINE.KST from
        // MakePacket goes first.
        std::remove(news.c_str());
        switch (GetParam().kind) {
            case Kind::devZero:
                ASSERT_EQ(symlink("/dev/zero", news.c_str()), 0);
                break;
            case Kind::fifoWithWriter:
                ASSERT_EQ(mkfifo(news.c_str(), 0644), 0);
                // The read end must be opened first: a non-blocking open for writing fails with
                // ENXIO while the FIFO has no reader.
                reader_.Reset(open(news.c_str(), O_RDONLY | O_NONBLOCK));
                writer_.Reset(open(news.c_str(), O_WRONLY | O_NONBLOCK));
                ASSERT_TRUE(writer_.Valid());
                break;
            case Kind::sparse: {
                const std::string start = "KESTREL NEWS\r\nNEWSLINE\r\nDEC 21, 2026\r\n----\r\n";
                UniqueFd fd(open(news.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
                ASSERT_TRUE(fd.Valid());
                ASSERT_EQ(write(fd.Get(), start.data(), start.size()), static_cast<ssize_t>(start.size()));
                // Extends the file with a hole, so 2 GiB takes hardly any disk. The LL matters:
                // 2147483648 is one more than a 32-bit int holds.
                ASSERT_EQ(ftruncate(fd.Get(), 2LL * 1024 * 1024 * 1024), 0);
                break;
            }
        }
        ASSERT_TRUE(harness::WriteConfig(dir_.Path(), {today}));
        // The handle must be the descriptor number the test gives to SocketAtFd.
        ASSERT_TRUE(harness::WriteDoor32Sys(dir_.File("DOOR32.SYS"), {.handle = 5}));
    }

    harness::TempDir dir_;
    // Both ends stay open until the test is over. With a writer that sends nothing, a blocking
    // read of the FIFO waits instead of seeing end of file.
    UniqueFd reader_;
    UniqueFd writer_;
};

TEST_P(StrangeNewsLine, HangUpEndsTheDoorAtOnce) {
    const HangUpCase& c = GetParam();
    harness::Session door({KSTREAD_BIN, dir_.File("DOOR32.SYS")}, harness::Link::SocketAtFd(5),
                          {.workingDirectory = dir_.Path()});
    if (c.waitForAnswer) {
        ASSERT_TRUE(door.WaitForText(c.answer, 10000)) << door.Caller().Dump();
    }
    door.CloseCaller();
    EXPECT_EQ(door.WaitExit(1000), kCarrierLost) << door.Caller().Dump();
    // A door that outlives its second has already failed the check above; it is killed here so
    // that it doesn't run on after the test.
    if (!door.Exited()) {
        door.Signal(SIGKILL);
        door.WaitExit(5000);
    }
    EXPECT_LT(door.CpuTimeMs(), 500);
}

// The sparse file starts with a proper heading and date, so its caller gets the menu; the other
// two kinds leave no usable packet.
const HangUpCase kHangUps[] = {
    {"dev_zero_at_once", Kind::devZero, false, ""},
    {"dev_zero_after_answer", Kind::devZero, true, "No packets found, notify sysop."},
    {"fifo_at_once", Kind::fifoWithWriter, false, ""},
    {"fifo_after_answer", Kind::fifoWithWriter, true, "No packets found, notify sysop."},
    {"sparse_at_once", Kind::sparse, false, ""},
    {"sparse_after_answer", Kind::sparse, true, "Read Articles"},
};

INSTANTIATE_TEST_SUITE_P(Files, StrangeNewsLine, ::testing::ValuesIn(kHangUps),
                         [](const auto& info) { return std::string(info.param.name); });

}   // namespace
