// kstpack.conf: the shipped example, the defaults and the damaged lines.
#include <gtest/gtest.h>

#include <string>

#include "kstpack/pack_config.h"

namespace {

using kstpack::PackConfig;

// Checks how the text of kstpack.conf becomes a PackConfig, from a file through LoadPackConfig or
// from a string through ParsePackConfig, which also takes the base directory for relative paths.
// Good input is compared field by field. Damaged input stands in a table beside the start of its
// error: most entries name the offending line, while a missing incoming or feed can be known only
// after the whole text is read.
TEST(PackConfig, ShippedExampleParses) {
    PackConfig config;
    std::string error;
    ASSERT_TRUE(kstpack::LoadPackConfig(KESTREL_SOURCE_DIR "/kstpack/kstpack.conf.example", config, error)) << error;
    // Only the first section must have a feed, so the rest of the example can change without
    // breaking this test.
    EXPECT_FALSE(config.sections[0].empty());
}

TEST(PackConfig, SectionsItemsAndPaths) {
    PackConfig config;
    std::string error;
    // Covers tolerated variations too: a CR LF line end, a section name in lower case, and blanks
    // inside the brackets.
    const char* text =
        "# comment\n"
        "incoming = in\r\n"
        "timeout = 5\n"
        "max_size = 512K\n"
        "items = 3\n"
        "[newsline]\n"
        "feed = https://example.org/a.rss\n"
        "feed = feeds/local.xml\n"
        "items = 7\n"
        "[ Boxoffice ]\n"
        "feed = /abs/box.xml\n";
    ASSERT_TRUE(kstpack::ParsePackConfig(text, "/etc/bbs/", config, error)) << error;
    // Relative paths are appended to the base directory, which brings its own closing slash; the
    // URL and the absolute path below stay as written.
    EXPECT_EQ(config.incoming, "/etc/bbs/in");
    EXPECT_EQ(config.timeoutSeconds, 5);
    EXPECT_EQ(config.maxBytes, 512 * 1024);
    ASSERT_EQ(config.sections[0].size(), 2u);
    EXPECT_EQ(config.sections[0][0].location, "https://example.org/a.rss");
    EXPECT_EQ(config.sections[0][1].location, "/etc/bbs/feeds/local.xml");
    EXPECT_EQ(config.sections[0][0].items, 7);   // the section's count, though given after its feeds
    ASSERT_EQ(config.sections[6].size(), 1u);
    EXPECT_EQ(config.sections[6][0].items, 3);   // the global default
    EXPECT_EQ(config.sections[6][0].location, "/abs/box.xml");
}

struct Damaged {
    const char* text;
    const char* error;
};

class DamagedConfig : public ::testing::TestWithParam<Damaged> {};

TEST_P(DamagedConfig, NamesTheLine) {
    PackConfig config;
    std::string error;
    EXPECT_FALSE(kstpack::ParsePackConfig(GetParam().text, "", config, error));
    EXPECT_EQ(error.rfind(GetParam().error, 0), 0u) << error;
}

// The negative sizes guard against wrap-around: -17592186044415 times 1048576 is 1048576 minus
// 2^64, which 64-bit unsigned arithmetic turns into a plausible 1048576. The long row of nines
// does not fit into 64 bits at all.
INSTANTIATE_TEST_SUITE_P(
    Table, DamagedConfig,
    ::testing::Values(Damaged{"incoming = x\n[Sports]\nfeed = a\n", "line 2: unknown section [Sports]"},
                      Damaged{"incoming = x\n[NewsLine\n", "line 2: a section name"},
                      Damaged{"incoming = x\nfeed = a.xml\n", "line 2: unknown key feed before"},
                      Damaged{"incoming = x\n[NewsLine]\nfeed = ftp://host/a\n", "line 3: a feed is"},
                      Damaged{"incoming = x\n[NewsLine]\nitems = 0\n", "line 3: items takes"},
                      Damaged{"timeout = 5s\n", "line 1: timeout takes"},
                      Damaged{"max_size = 99999999999999999999\n", "line 1: max_size takes"},
                      Damaged{"max_size = -17592186044415M\n", "line 1: max_size takes"},
                      Damaged{"max_size = -1K\n", "line 1: max_size takes"},
                      Damaged{"incoming\n", "line 1: expected key = value"},
                      Damaged{"incoming =\n", "line 1: no value"}, Damaged{"[NewsLine]\nfeed = a.xml\n", "no incoming"},
                      Damaged{"incoming = x\n[NewsLine]\n", "no feed"}));

TEST(PackConfig, MissingFileIsReported) {
    PackConfig config;
    std::string error;
    EXPECT_FALSE(kstpack::LoadPackConfig("/nonexistent/kstpack.conf", config, error));
    EXPECT_NE(error.find("/nonexistent/kstpack.conf"), std::string::npos);
}

}   // namespace
