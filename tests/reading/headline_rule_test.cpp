// What counts as a headline line: the two tests on a line and the rule over
// a line and the one before it.
#include <gtest/gtest.h>

#include "door/headline_rule.h"

namespace reading_test {
namespace {

struct PredicateCase {
    const char* line;
    bool blank;
    bool noLowercase;
};

TEST(LinePredicates, Table) {
    const PredicateCase cases[] = {
        {"", true, true},        {"   \t", true, true}, {"\xB3\xC4 \xFF", true, true},
        {"\x7F", false, true},   {"!", false, true},    {"HEADLINE 42", false, true},
        {"Mixed", false, false}, {"z", false, false},   {"\xE1\xE2", true, true},
    };
    for (const PredicateCase& c : cases) {
        EXPECT_EQ(IsBlankLine(c.line), c.blank) << '"' << c.line << '"';
        EXPECT_EQ(HasNoLowercase(c.line), c.noLowercase) << '"' << c.line << '"';
    }
}

struct RuleCase {
    bool beforeIsHeadline;
    const char* before;
    const char* line;
    bool headline;
};

TEST(HeadlineRule, Table) {
    const RuleCase cases[] = {
        {false, "", "STOCKS RISE", true},   // after a blank line
        {false, "   ", "STOCKS RISE", true},
        {false, "story text.", "STOCKS RISE", false},   // not after a blank line
        {true, "STOCKS RISE", "AGAIN TODAY", true},     // carries on a headline
        {true, "STOCKS RISE", "Markets closed up.", false},
        {false, "", "Markets closed up.", false},
        {true, "STOCKS RISE", "", true},   // a blank line has no lower case
        {false, "THE END.", "", false},
    };
    for (const RuleCase& c : cases) {
        EXPECT_EQ(HeadlineLineAfter(c.beforeIsHeadline, c.before, c.line), c.headline)
            << c.beforeIsHeadline << " \"" << c.before << "\" \"" << c.line << '"';
    }
}

}   // namespace
}   // namespace reading_test
