/*
 * Checks that each file type a mode can name, other than a regular file or a symbolic link, gets
 * its own wording from NotRegularFile; the modes are built by hand, so no device or socket has to
 * exist.
 */
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "common/file_kind.h"

namespace {

struct KindCase {
    const char* name;
    // Type and permission bits together, as stat gives them.
    mode_t mode;
    const char* text;
};

class NotRegularFileTest : public ::testing::TestWithParam<KindCase> {};

TEST_P(NotRegularFileTest, SaysWhatTheFileIs) { EXPECT_EQ(NotRegularFile(GetParam().mode), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    Kinds, NotRegularFileTest,
    ::testing::Values(KindCase{"Directory", S_IFDIR | 0755, "a directory, not a regular file"},
                      KindCase{"Fifo", S_IFIFO | 0644, "a FIFO, not a regular file"},
                      KindCase{"Socket", S_IFSOCK | 0755, "a socket, not a regular file"},
                      KindCase{"CharacterDevice", S_IFCHR | 0666, "a character device, not a regular file"},
                      KindCase{"BlockDevice", S_IFBLK | 0660, "a block device, not a regular file"}),
    [](const auto& info) { return std::string(info.param.name); });

}   // namespace
