// Feed documents: the three kinds, an empty one, damaged and hostile ones.
#include <gtest/gtest.h>

#include <string>

#include "kstpack/feed_fetch.h"
#include "kstpack/feed_parser.h"

namespace {

using kstpack::ParsedFeed;

// Runs stored sample feeds through fetching and parsing, and compares the kind, the item count and
// the cleaned UTF-8 text with fixed values. Parse does both steps for the fixture tests: a caller
// that passes errorOut judges the outcome itself, while without it a parse failure fails the test.
// The table at the end skips the fetch and hands short documents straight to ParseFeed, expecting
// a one-line refusal.
ParsedFeed Parse(const char* name, std::string* errorOut = nullptr) {
    std::string document, error;
    EXPECT_TRUE(kstpack::FetchFeed(std::string(KSTPACK_FIXTURES "/") + name, {}, document, error)) << error;
    ParsedFeed feed;
    const bool ok = kstpack::ParseFeed(document, feed, error);
    // Success leaves errorOut empty, so a test that looks for an error message also fails when the
    // document parses after all.
    if (errorOut != nullptr) {
        *errorOut = ok ? "" : error;
    } else {
        EXPECT_TRUE(ok) << error;
    }
    return feed;
}

TEST(FeedParser, Rss2) {
    const ParsedFeed feed = Parse("rss2.xml");
    EXPECT_EQ(feed.kind, kstpack::FeedKind::rss2);
    ASSERT_EQ(feed.items.size(), 5u);
    EXPECT_EQ(feed.items[0].title, "Town Opens \xE2\x80\x9CNew\xE2\x80\x9D Library \xE2\x80\x94 At Last\xE2\x80\xA6");
    // The literal is cut where an escape meets a hex digit: \xA0 followed directly by the a of
    // a.m. would be read as one longer escape.
    EXPECT_EQ(feed.items[0].text,
              "The library opened on Monday with a reading hour led by Jos\xC3\xA9 M\xC3\xBCller & Zo\xC3\xAB "
              "\xC3\x85ngstr\xC3\xB6m.\n\n\xC5\x81ukasz Nowak, the architect, said it\xE2\x80\x99s \xE2\x80\x9C"
              "a house for everyone\xE2\x80\x9D.\nDoors open at 9\xC2\xA0"
              "a.m.");
    EXPECT_EQ(feed.items[3].text, "From Monday the first ferry leaves at 6:40.");   // content:encoded
}

TEST(FeedParser, Rss1) {
    const ParsedFeed feed = Parse("rss1.rdf");
    EXPECT_EQ(feed.kind, kstpack::FeedKind::rss1);
    ASSERT_EQ(feed.items.size(), 2u);
    EXPECT_EQ(feed.items[0].title, "Shares rise 2% in Z\xC3\xBCrich");
    EXPECT_EQ(feed.items[0].text, "Banks led the gains; the franc held steady at 0.94\xE2\x82\xAC.");
}

TEST(FeedParser, Atom) {
    const ParsedFeed feed = Parse("atom.xml");
    EXPECT_EQ(feed.kind, kstpack::FeedKind::atom);
    ASSERT_EQ(feed.items.size(), 3u);
    EXPECT_EQ(feed.items[0].title, "Harbour Rovers win the cup");
    EXPECT_EQ(feed.items[0].text,
              "A late goal by S\xC3\xB8ren Kierkegaard gave the Rovers a 2\xE2\x80\x93"
              "1 win.");
    EXPECT_EQ(feed.items[1].text, "The route runs along the sea front.\n\nStart at the pier\nFinish at the square");
}

// No errorOut is passed, so the document must also parse successfully, not merely yield no items.
TEST(FeedParser, EmptyFeedHasNoItems) { EXPECT_TRUE(Parse("empty.xml").items.empty()); }

TEST(FeedParser, BrokenFeedIsRefusedWithItsLine) {
    std::string error;
    Parse("broken.xml", &error);
    // rfind with position 0 can match only at the start, which makes this a prefix test; the line
    // number itself is left open.
    EXPECT_EQ(error.rfind("not well-formed XML (line ", 0), 0u) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
}

TEST(FeedParser, EntitiesOfTheDocumentAreNotExpanded) {
    const ParsedFeed feed = Parse("entities.xml");
    ASSERT_EQ(feed.items.size(), 1u);
    EXPECT_EQ(feed.items[0].title, "Outside text");
    // Exact equality matters: replacement text of an entity would lengthen the string and fail
    // here.
    EXPECT_EQ(feed.items[0].text, "Inside text");
}

struct NotAFeed {
    const char* document;
    const char* error;
};

class NotAFeedCase : public ::testing::TestWithParam<NotAFeed> {};

TEST_P(NotAFeedCase, IsRefused) {
    ParsedFeed feed;
    std::string error;
    EXPECT_FALSE(kstpack::ParseFeed(GetParam().document, feed, error));
    // The table holds only the start of each message, so the Atom entry leaves open which element
    // the message names.
    EXPECT_EQ(error.rfind(GetParam().error, 0), 0u) << error;
    // One line, whatever libxml2 says (its bad-UTF-8 message has a break).
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

// The last document has balanced tags and fails on its text alone: the byte 0xFF cannot occur in
// UTF-8, which XML assumes when no encoding is declared.
INSTANTIATE_TEST_SUITE_P(
    Table, NotAFeedCase,
    ::testing::Values(NotAFeed{"", "not well-formed XML"},
                      NotAFeed{"<html><body>Moved</body></html>", "not an RSS or Atom feed (document element <html>)"},
                      NotAFeed{"<feed><entry/></feed>", "not an RSS or Atom feed"},   // Atom without its namespace
                      NotAFeed{"<?xml version=\"1.0\"?><rss><item>\xFF</item></rss>", "not well-formed XML"}));

}   // namespace
