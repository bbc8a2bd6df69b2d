/*
 * Checks name matching that ignores the case of ASCII letters, first on pairs of strings and then
 * on files in a scratch directory, where one of several matching names has to be picked the same
 * way each time.
 */
#include "common/no_case.h"

#include <gtest/gtest.h>

#include "tests/common/common_helpers.h"

namespace {

struct CompareCase {
    const char* a;
    const char* b;
    bool equal;
    // Whether a begins with b; the order of the two matters here, but not for equal.
    bool startsWith;
};

class NoCaseCompare : public ::testing::TestWithParam<CompareCase> {};

TEST_P(NoCaseCompare, IgnoresTheCaseOfAsciiLettersOnly) {
    const CompareCase& c = GetParam();
    EXPECT_EQ(nocase::Equals(c.a, c.b), c.equal);
    EXPECT_EQ(nocase::StartsWith(c.a, c.b), c.startsWith);
}

// '@' and '`' differ by the same single bit as 'A' and 'a', so folding that bit without asking for
// a letter would make them equal.
INSTANTIATE_TEST_SUITE_P(Table, NoCaseCompare,
                         ::testing::Values(CompareCase{"door32.sys", "DOOR32.SYS", true, true},
                                           CompareCase{"DORINFO1.DEF", "dorinfo", false, true},
                                           CompareCase{"COM1", "com", false, true},
                                           CompareCase{"co", "COM", false, false}, CompareCase{"", "", true, true},
                                           // Not letters: '@' is not '`', '[' is not '{'.
                                           CompareCase{"@[", "`{", false, false},
                                           // Bytes above 127 are compared as they are.
                                           CompareCase{"\xc4", "\xe4", false, false}));

TEST(NoCaseFind, TakesTheSmallestNameThatDiffersOnlyInCase) {
    common_test::ScratchDir dir;
    for (const char* name : {"door.sys", "DOOR.SYS", "Door.Sys", "DOOR.SYX"}) {
        common_test::WriteBytes(dir.File(name), {'x'});
    }
    const std::string directory = dir.Path().string() + "/";
    // Three of the files match. Capitals come before small letters in byte order, so "DOOR.SYS" is
    // the smallest, whatever order the directory lists them in.
    EXPECT_EQ(nocase::FindInDirectory(directory, "dOoR.sYs"), "DOOR.SYS");
    EXPECT_EQ(nocase::FindInDirectory(directory, "door.syx"), "DOOR.SYX");
    EXPECT_EQ(nocase::FindInDirectory(directory, "door32.sys"), "");
    // A directory that is not there gives the same empty answer as a name not found.
    EXPECT_EQ(nocase::FindInDirectory(directory + "missing/", "door.sys"), "");
}

}   // namespace
