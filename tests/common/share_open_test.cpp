/*
 * Tests how OpenWithRetry behaves when another party holds the file and when the open fails for
 * some other reason. The contention tests start a Holder on a scratch file, assert that it is
 * holding, then open and compare LastOpenAttempts with the full retry budget. That count describes
 * the latest call, so it is read before the next open. The remaining tests need no holder and
 * cover immediate errors, creation mode, truncation, descriptor flags and FIFOs.
 */
#include "common/share_open.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <cerrno>

#include "common/unique_fd.h"
#include "tests/common/common_helpers.h"

namespace {

using common_test::Bytes;
using common_test::Holder;
using common_test::MsSince;
using common_test::ReadBytes;
using common_test::ScratchDir;
using common_test::WriteBytes;
using Clock = std::chrono::steady_clock;

// One first try, ten quick retries and 40 waits of a tick: 1 + 10 + 40 = 51.
constexpr int kAllAttempts = 51;

// The iterator's own descriptor on the directory is counted too, so only the difference between
// two calls means anything.
std::size_t OpenDescriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++n;
    }
    return n;
}

class ShareOpenTest : public ::testing::Test {
protected:
    void SetUp() override { WriteBytes(file_, {'o', 'l', 'd'}); }
    ScratchDir dir_;
    // Initialised from dir_, which must therefore stay declared above it.
    std::string file_ = dir_.File("HELD.DAT");
};

TEST_F(ShareOpenTest, DenyAllHeldThreeSecondsGivesUpAfter51Attempts) {
    // 3000 ms outlasts the 2700 ms upper bound checked below, so the lock cannot free up during
    // the retries.
    Holder holder(file_, O_RDWR, 3000);
    ASSERT_TRUE(holder.Holding());

    // Counted after the holder is set up, so that whatever it keeps open appears in both counts.
    const std::size_t descriptors = OpenDescriptors();
    const auto start = Clock::now();
    const int fd = OpenWithRetry(file_.c_str(), O_RDONLY);
    // Copied at once, since later calls may overwrite errno.
    const int error = errno;
    const double ms = MsSince(start);

    EXPECT_EQ(fd, -1);
    EXPECT_EQ(error, EWOULDBLOCK);
    EXPECT_EQ(LastOpenAttempts(), kAllAttempts);
    // 40 waits of one tick each, the first one partial: 39 to 40 ticks.
    EXPECT_GE(ms, 2100.0);
    EXPECT_LT(ms, 2700.0);
    EXPECT_EQ(OpenDescriptors(), descriptors);   // no attempt left one open
}

TEST_F(ShareOpenTest, ReleasedWithinTheFirstSecondIsOpenedLater) {
    // 600 ms is past the quick retries but well inside the waiting phase, which lasts at least
    // 2100 ms.
    Holder holder(file_, O_WRONLY, 600);
    ASSERT_TRUE(holder.Holding());

    UniqueFd fd(OpenWithRetry(file_.c_str(), O_RDWR));

    EXPECT_TRUE(fd.Valid());
    // The ten quick retries are over long before the holder lets go.
    EXPECT_GT(LastOpenAttempts(), 11);
    EXPECT_LT(LastOpenAttempts(), kAllAttempts);
}

TEST_F(ShareOpenTest, SharedReaderLetsReadersInAndKeepsWritersOut) {
    Holder holder(file_, O_RDONLY);
    ASSERT_TRUE(holder.Holding());

    {
        // The scope closes this reader before the writer tries, leaving the holder as the only
        // obstacle.
        UniqueFd reader(OpenWithRetry(file_.c_str(), O_RDONLY));
        EXPECT_TRUE(reader.Valid());
        EXPECT_EQ(LastOpenAttempts(), 1);
    }

    const int writer = OpenWithRetry(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
    EXPECT_EQ(writer, -1);
    EXPECT_EQ(LastOpenAttempts(), kAllAttempts);
    // The truncation waited for a lock it never got.
    EXPECT_EQ(ReadBytes(file_), (Bytes{'o', 'l', 'd'}));
}

struct ImmediateFailure {
    const char* name;
    int flags;
    int error;
};

class ShareOpenFailureTest : public ::testing::TestWithParam<ImmediateFailure> {};

TEST_P(ShareOpenFailureTest, FailsAtOnceWithoutWaiting) {
    ScratchDir dir;
    WriteBytes(dir.File("PLAIN"), {'x'});
    const std::string path = dir.File(GetParam().name);

    const int fd = OpenWithRetry(path.c_str(), GetParam().flags);

    EXPECT_EQ(fd, -1);
    EXPECT_EQ(errno, GetParam().error);
    EXPECT_EQ(LastOpenAttempts(), 1);
}

// O_CREAT makes the file but not its parent, so NODIR/FILE.DAT gives ENOENT. PLAIN is a regular
// file, so a path through it gives ENOTDIR.
INSTANTIATE_TEST_SUITE_P(Errors, ShareOpenFailureTest,
                         ::testing::Values(ImmediateFailure{"MISSING.DAT", O_RDONLY, ENOENT},
                                           ImmediateFailure{"NODIR/FILE.DAT", O_WRONLY | O_CREAT, ENOENT},
                                           ImmediateFailure{"PLAIN/FILE.DAT", O_RDONLY, ENOTDIR},
                                           ImmediateFailure{"", O_WRONLY, EISDIR}));

TEST(ShareOpenCreateTest, CreatesAnOrdinaryFileWithTheUmaskApplied) {
    ScratchDir dir;
    const std::string path = dir.File("NEW.DAT");
    // The umask belongs to the whole process, so it is restored before an assertion can leave the
    // test. A requested 0666 without the 027 bits gives the 0640 expected below.
    const mode_t oldMask = ::umask(027);
    UniqueFd fd(OpenWithRetry(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC));
    ::umask(oldMask);
    ASSERT_TRUE(fd.Valid());

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(ShareOpenCreateTest, TruncatesOnceTheLockIsHeld) {
    ScratchDir dir;
    const std::string path = dir.File("OLD.DAT");
    WriteBytes(path, {'o', 'l', 'd'});

    UniqueFd fd(OpenWithRetry(path.c_str(), O_WRONLY | O_TRUNC));

    ASSERT_TRUE(fd.Valid());
    EXPECT_TRUE(ReadBytes(path).empty());
}

TEST(ShareOpenCreateTest, DescriptorIsNotInheritedByPrograms) {
    ScratchDir dir;
    const std::string path = dir.File("OLD.DAT");
    WriteBytes(path, {'o'});
    UniqueFd fd(OpenWithRetry(path.c_str(), O_RDONLY));
    ASSERT_TRUE(fd.Valid());
    EXPECT_TRUE(::fcntl(fd.Get(), F_GETFD) & FD_CLOEXEC);
    // Reads on the returned descriptor must block normally, whatever flags the open itself used.
    EXPECT_FALSE(::fcntl(fd.Get(), F_GETFL) & O_NONBLOCK);
}

TEST(ShareOpenCreateTest, AFifoWithoutAWriterDoesNotHangTheOpen) {
    ScratchDir dir;
    const std::string path = dir.File("PIPE");
    ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
    // Run in a child so that a hanging open cannot stall the suite: the alarm kills the child
    // after five seconds and WIFEXITED is then false. With no writer, read returns 0 for end of
    // file.
    const int status = common_test::InChild([&path] {
        ::alarm(5);
        UniqueFd fd(OpenWithRetry(path.c_str(), O_RDONLY));
        char c;
        return fd.Valid() && ::read(fd.Get(), &c, 1) == 0 ? 0 : 1;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}   // namespace
