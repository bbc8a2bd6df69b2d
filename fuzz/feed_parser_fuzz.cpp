// kstpack's feed parser over any document: RSS 2.0, RSS 1.0 and Atom come
// from servers nobody here controls. A story's title stays on one line and
// its text has no break at either end.
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "kstpack/feed_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    kstpack::ParsedFeed feed;
    std::string error;
    const std::string_view document(reinterpret_cast<const char*>(data), size);
    if (!kstpack::ParseFeed(document, feed, error)) {
        // The reason is one line, libxml2's own message included (corpus
        // case error_message_with_line_break).
        FUZZ_CHECK(!error.empty());
        FUZZ_CHECK(error.find('\n') == std::string::npos);
        return 0;
    }
    for (const kstpack::FeedItem& item : feed.items) {
        FUZZ_CHECK(item.title.find('\n') == std::string::npos);
        FUZZ_CHECK(item.text.empty() || (item.text.front() != '\n' && item.text.back() != '\n'));
    }
    return 0;
}
