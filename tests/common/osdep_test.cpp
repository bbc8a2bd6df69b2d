// The system-dependent calls give the same answers on every system family.
#include "common/osdep.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/common/common_helpers.h"

namespace {

// A modification time set to the nanosecond reads back whole, seconds and
// nanoseconds both (the newest of two drop files written in one second
// still wins).
TEST(Osdep, ModifiedNsIsTheModificationTimeInNanoseconds) {
    common_test::ScratchDir dir;
    const std::string path = dir.File("DOOR.SYS");
    common_test::WriteBytes(path, {0x78});
    for (const timespec when : {timespec{1'700'000'000, 123'456'789}, timespec{86'400, 999'999'999}}) {
        const timespec times[2] = {when, when};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(osdep::ModifiedNs(info), static_cast<int64_t>(when.tv_sec) * 1'000'000'000 + when.tv_nsec);
    }
}

}   // namespace
