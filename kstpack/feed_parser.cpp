/*
 * Reads an RSS or Atom document into plain-text items by walking the tree libxml2 builds from it.
 * ParseFeed parses the memory block, looks at the document element and hands the tree to
 * ReadRssItems or ReadAtomEntries, which find title and text with Child and pass both to AddItem.
 * RssText and AtomText decide how markup becomes plain text, with the help of plain_text.h. The
 * node pointers belong to the parsed document and are good only while ParseFeed holds it; the
 * items own copies of their strings.
 */
#include "kstpack/feed_parser.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "kstpack/plain_text.h"

namespace kstpack {
namespace {

// Compared as exact strings with the namespace an element resolves to, so the prefix a feed
// happens to use makes no difference.
constexpr const char* kRdfNs = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr const char* kRss1Ns = "http://purl.org/rss/1.0/";
constexpr const char* kRss090Ns = "http://my.netscape.com/rdf/simple/0.9/";
constexpr const char* kAtomNs = "http://www.w3.org/2005/Atom";
constexpr const char* kContentNs = "http://purl.org/rss/1.0/modules/content/";

struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct ContextFree {
    void operator()(xmlParserCtxt* context) const { xmlFreeParserCtxt(context); }
};

// No external entity or DTD is ever read, whatever the document asks for.
xmlParserInputPtr RefuseExternal(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

// A null ns does not mean any namespace: it matches only elements that have none, as in RSS 2.0.
bool Is(const xmlNode* node, const char* name, const char* ns) {
    if (node->type != XML_ELEMENT_NODE || std::strcmp(reinterpret_cast<const char*>(node->name), name) != 0) {
        return false;
    }
    if (ns == nullptr) {
        return node->ns == nullptr;
    }
    return node->ns != nullptr && node->ns->href != nullptr &&
           std::strcmp(reinterpret_cast<const char*>(node->ns->href), ns) == 0;
}

// Looks at direct children only and returns the first match, so a title nested inside some other
// element of an item is not taken for the item's own.
const xmlNode* Child(const xmlNode* parent, const char* name, const char* ns) {
    for (const xmlNode* c = parent->children; c != nullptr; c = c->next) {
        if (Is(c, name, ns)) {
            return c;
        }
    }
    return nullptr;
}

// The character data below node, entity references left out.
void CollectText(const xmlNode* node, std::string& out, int depth = 0) {
    // Bounds the recursion, and with it the stack, on deeply nested input; text further down is
    // dropped without an error.
    if (depth > 100) {
        return;
    }
    for (const xmlNode* c = node->children; c != nullptr; c = c->next) {
        if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content != nullptr) {
            out += reinterpret_cast<const char*>(c->content);
        } else if (c->type == XML_ELEMENT_NODE) {
            CollectText(c, out, depth + 1);
        }
    }
}

// Takes null and gives an empty string, so that the result of Child can be passed straight in.
std::string RawText(const xmlNode* node) {
    std::string text;
    if (node != nullptr) {
        CollectText(node, text);
    }
    return text;
}

// Gives an empty string for a missing attribute as for an empty one. Attributes with a namespace
// prefix are passed over, and entity references within a value are left out.
std::string Attribute(const xmlNode* node, const char* name) {
    for (const xmlAttr* a = node->properties; a != nullptr; a = a->next) {
        if (a->ns == nullptr && std::strcmp(reinterpret_cast<const char*>(a->name), name) == 0) {
            std::string value;
            for (const xmlNode* c = a->children; c != nullptr; c = c->next) {
                if (c->type == XML_TEXT_NODE && c->content != nullptr) {
                    value += reinterpret_cast<const char*>(c->content);
                }
            }
            return value;
        }
    }
    return {};
}

// An RSS description (HTML, escaped or in CDATA), or content:encoded when
// the description is empty.
std::string RssText(const xmlNode* item, const char* ns) {
    std::string text = HtmlToText(RawText(Child(item, "description", ns)));
    if (text.empty()) {
        text = HtmlToText(RawText(Child(item, "encoded", kContentNs)));
    }
    return text;
}

// An Atom text construct by its type; nothing for out-of-line content or
// a media type that is not text.
std::string AtomText(const xmlNode* node) {
    if (node == nullptr || !Attribute(node, "src").empty()) {
        return {};
    }
    const std::string type = Attribute(node, "type");
    // The Atom format makes plain text the default, hence the empty type here.
    if (type.empty() || type == "text" || type == "text/plain") {
        return CollapseSpace(RawText(node));
    }
    if (type == "html" || type == "text/html") {
        // In this type the markup is escaped, so the parser delivers it as character data, and the
        // tags only appear as tags to HtmlToText.
        return HtmlToText(RawText(node));
    }
    if (type == "xhtml" || type == "application/xhtml+xml") {
        // Here the markup is real elements in the tree, so the nodes are walked. RawText would
        // join the text of neighbouring paragraphs without a break.
        PlainTextBuilder builder;
        AppendNodeText(node->children, builder);
        return builder.Take();
    }
    return {};
}

void AddItem(std::string title, std::string text, ParsedFeed& feed) {
    // An item needs only one of the two: a title alone or a text alone is kept, and one with
    // neither is dropped.
    if (!title.empty() || !text.empty()) {
        feed.items.push_back({std::move(title), std::move(text)});
    }
}

// The parent is the channel in RSS 2.0 but the document element in RDF, where items stand beside
// the channel. The same ns is used for the item, its title and its description.
void ReadRssItems(const xmlNode* parent, const char* ns, ParsedFeed& feed) {
    for (const xmlNode* c = parent->children; c != nullptr; c = c->next) {
        if (Is(c, "item", ns)) {
            AddItem(CollapseSpace(RawText(Child(c, "title", ns))), RssText(c, ns), feed);
        }
    }
}

void ReadAtomEntries(const xmlNode* root, ParsedFeed& feed) {
    for (const xmlNode* c = root->children; c != nullptr; c = c->next) {
        if (!Is(c, "entry", kAtomNs)) {
            continue;
        }
        // The summary is preferred, and content is read only when the summary is missing or comes
        // out empty.
        std::string text = AtomText(Child(c, "summary", kAtomNs));
        if (text.empty()) {
            text = AtomText(Child(c, "content", kAtomNs));
        }
        // A title of type html or xhtml may come back with line breaks; CollapseSpace brings it to
        // the one line that FeedItem promises.
        AddItem(CollapseSpace(AtomText(Child(c, "title", kAtomNs))), std::move(text), feed);
    }
}

}   // namespace

bool ParseFeed(std::string_view document, ParsedFeed& feed, std::string& error) {
    // The entity loader is a setting of the whole process, so any other use of libxml2 in it is
    // refused external entities too. call_once keeps the set-up from running twice.
    static std::once_flag setUp;
    std::call_once(setUp, [] {
        xmlInitParser();
        xmlSetExternalEntityLoader(RefuseExternal);
    });
    feed = {};
    // xmlCtxtReadMemory takes the length as an int, and a larger size would not survive the cast
    // below.
    if (document.size() > 0x7FFFFFFF) {
        error = "document too large";
        return false;
    }
    std::unique_ptr<xmlParserCtxt, ContextFree> context(xmlNewParserCtxt());
    if (!context) {
        error = "out of memory";
        return false;
    }
    // No XML_PARSE_NOENT, DTDLOAD or DTDATTR: entities stay references.
    std::unique_ptr<xmlDoc, DocFree> doc(xmlCtxtReadMemory(context.get(), document.data(),
                                                           static_cast<int>(document.size()), nullptr, nullptr,
                                                           XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc) {
        // The error record belongs to the context, so its text is copied while the context still
        // exists.
        const xmlError* e = xmlCtxtGetLastError(context.get());
        std::string message = e != nullptr && e->message != nullptr ? e->message : "unreadable document";
        // libxml2's messages may hold line breaks; the reason is one line.
        for (char& c : message) {
            if (c == '\n' || c == '\r') c = ' ';
        }
        // A line break that ended the message is a space by now and is removed here.
        while (!message.empty() && message.back() == ' ') {
            message.pop_back();
        }
        error = "not well-formed XML";
        if (e != nullptr && e->line > 0) {
            error += " (line " + std::to_string(e->line) + ")";
        }
        error += ": " + message;
        return false;
    }
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (root == nullptr) {
        error = "empty document";
        return false;
    }
    if (Is(root, "rss", nullptr)) {
        feed.kind = FeedKind::rss2;
        // Goes through every channel element, and their items are joined in document order.
        for (const xmlNode* c = root->children; c != nullptr; c = c->next) {
            if (Is(c, "channel", nullptr)) {
                ReadRssItems(c, nullptr, feed);
            }
        }
        return true;
    }
    if (Is(root, "RDF", kRdfNs)) {
        feed.kind = FeedKind::rss1;
        // Both passes run whichever namespace the feed uses; for the other one nothing matches. A
        // feed of either kind is reported as rss1.
        ReadRssItems(root, kRss1Ns, feed);
        ReadRssItems(root, kRss090Ns, feed);
        return true;
    }
    if (Is(root, "feed", kAtomNs)) {
        feed.kind = FeedKind::atom;
        ReadAtomEntries(root, feed);
        return true;
    }
    error =
        std::string("not an RSS or Atom feed (document element <") + reinterpret_cast<const char*>(root->name) + ">)";
    return false;
}

}   // namespace kstpack
