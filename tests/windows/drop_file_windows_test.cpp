// A DOOR32.SYS as a Windows host writes it: CR LF lines, the socket handle
// on line 2 (long is 32 bits here), a Ctrl-Z after the last line.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "door/kit/drop_file.h"

namespace kit {
namespace {

struct HandleCase {
    const char* line;
    bool parses;
    long handle;
};

class Door32HandleTest : public ::testing::TestWithParam<HandleCase> {};

TEST_P(Door32HandleTest, SocketHandleLine) {
    const std::string text = std::string("2\r\n") + GetParam().line +
                             "\r\n38400\r\nMystic 1.12\r\n7\r\nJohn Smith\r\nJS\r\n100\r\n45\r\n1\r\n3\r\n\x1a";
    DropFileInfo info;
    std::string error;
    ASSERT_EQ(ParseDropFile("DOOR32.SYS", text, info, error, "C:\\MYSTIC\\TEMP3\\DOOR32.SYS"), GetParam().parses)
        << error;
    if (GetParam().parses) {
        EXPECT_EQ(info.commType, 2);
        EXPECT_EQ(info.handle, GetParam().handle);
        EXPECT_EQ(info.callerName, "John Smith");
        EXPECT_EQ(info.secondsLeft, 45 * 60);
        EXPECT_EQ(info.node, 3);
    } else {
        EXPECT_NE(error.find("line 2"), std::string::npos) << error;
    }
}

INSTANTIATE_TEST_SUITE_P(Handles, Door32HandleTest,
                         ::testing::Values(HandleCase{"424", true, 424}, HandleCase{"2147483647", true, INT_MAX},
                                           HandleCase{"socket", false, 0}));

}   // namespace
}   // namespace kit
