// RSS 2.0, RSS 1.0 (RDF) and Atom documents read into their items.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kstpack {

// One story, as plain UTF-8 (see plain_text.h): the title on one line, the
// text with its line and paragraph breaks.
struct FeedItem {
    std::string title;
    std::string text;
};

enum class FeedKind { rss2, rss1, atom };

struct ParsedFeed {
    FeedKind kind = FeedKind::rss2;
    std::vector<FeedItem> items;
};

// Parses a feed document. A feed is outside input: the parser reaches no
// network, loads no DTD and expands no entity of the document's own.
// Returns false with a one-line reason for a document that is not
// well-formed XML or not a feed; a feed without items is fine.
bool ParseFeed(std::string_view document, ParsedFeed& feed, std::string& error);

}   // namespace kstpack
