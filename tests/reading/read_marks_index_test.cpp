// The read marks' index: the headlines found in a section's lines, and
// what a headline is known by.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "door/read_marks_index.h"

namespace reading_test {
namespace {

// --- Headlines -------------------------------------------------------------

std::vector<std::string_view> Lines(const std::vector<std::string>& text) { return {text.begin(), text.end()}; }

TEST(ReadMarksHeadlines, FoundByTheHeadlineRule) {
    // Index 7 is all capitals but follows a text line, and index 11 follows a blank line but is in
    // lower case, so neither is a headline.
    const std::vector<std::string> text = {
        "",          "TOWN OPENS NEW LIBRARY",       "The library opened on Monday.", "", "RAIN AND WIND",
        "TONIGHT  ", "Showers will last.",           "NOT AFTER A BLANK LINE",        "", "   ",
        "",          "lower case after a blank line"};
    const auto found = marks::FindHeadlines("NewsLine", Lines(text));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].line, 1);
    EXPECT_EQ(found[0].hash, marks::HeadlineHash("NewsLine", "TOWN OPENS NEW LIBRARY"));
    // A headline can run over several lines: indexes 4 and 5 make one entry, placed at its first
    // line and hashed as the joined text.
    EXPECT_EQ(found[1].line, 4);
    EXPECT_EQ(found[1].hash, marks::HeadlineHash("NewsLine", "RAIN AND WIND TONIGHT"));
}

TEST(ReadMarksHeadlines, KnownByTextAndSectionNotPlace) {
    const std::vector<std::string> before = {"", "BIG STORY", "text."};
    const std::vector<std::string> after = {"", "NEW ONE", "more.", "", "BIG STORY", "text."};
    EXPECT_EQ(marks::FindHeadlines("NewsLine", Lines(before))[0].hash,
              marks::FindHeadlines("NewsLine", Lines(after))[1].hash);
    // The section name is part of the hash, so one headline printed in two sections is marked
    // separately in each.
    EXPECT_NE(marks::FindHeadlines("NewsLine", Lines(before))[0].hash,
              marks::FindHeadlines("SportsLine", Lines(before))[0].hash);
}

TEST(ReadMarksHeadlines, BlanksDoNotCountWhereTheLinesWereCut) {
    EXPECT_EQ(marks::HeadlineHash("NewsLine", "A LONG HEADL INE"), marks::HeadlineHash("NewsLine", "A LONG HEADLINE"));
    // Only blanks are ignored; one more letter makes another headline.
    EXPECT_NE(marks::HeadlineHash("NewsLine", "A LONG HEADLINE"), marks::HeadlineHash("NewsLine", "A LONG HEADLINES"));
}

}   // namespace
}   // namespace reading_test
