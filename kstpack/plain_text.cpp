/*
 * Reduces marked-up feed text to words, single spaces and line breaks. HtmlToText has libxml2
 * parse a fragment, and Walk goes through the tree in document order, turning text and elements
 * into calls on a PlainTextBuilder; AppendNodeText runs the same walk over nodes parsed elsewhere.
 * The builder holds spaces and breaks back until the next character that is not white space, and
 * Take ends the text and hands it over.
 */
#include "kstpack/plain_text.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <array>
#include <memory>

#include "common/no_case.h"

namespace kstpack {
namespace {

// ASCII white space only: a UTF-8 no-break space counts as text, and no byte of a multi-byte
// character can match.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Deeper nesting than this is not news text; it only costs stack.
constexpr int kMaxDepth = 200;

// Dropped with everything below them, text included.
constexpr std::array<std::string_view, 9> kSkipped = {"script",   "style",  "head",   "title", "noscript",
                                                      "template", "iframe", "object", "svg"};
constexpr std::array<std::string_view, 29> kBlocks = {
    "p",      "div",        "h1",    "h2",  "h3",   "h4",         "h5",      "h6",       "pre",    "ul",
    "ol",     "dl",         "table", "tr",  "hr",   "blockquote", "section", "article",  "header", "footer",
    "figure", "figcaption", "aside", "nav", "main", "address",    "form",    "fieldset", "center"};
constexpr std::array<std::string_view, 4> kLines = {"li", "dt", "dd", "caption"};

bool NameIn(const xmlNode* node, auto const& names) {
    const char* name = reinterpret_cast<const char*>(node->name);
    return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return nocase::Equals(name, n); });
}

// Siblings are looped over and only children recurse, so stack use follows the nesting and not the
// length of the text. Nodes below the depth limit are left out, while the walk goes on above it.
void Walk(const xmlNode* node, PlainTextBuilder& builder, int depth) {
    if (depth > kMaxDepth) {
        return;
    }
    for (; node != nullptr; node = node->next) {
        switch (node->type) {
            case XML_TEXT_NODE:
            case XML_CDATA_SECTION_NODE:
                if (node->content != nullptr) {
                    builder.Text(reinterpret_cast<const char*>(node->content));
                }
                break;
            case XML_ELEMENT_NODE:
                if (NameIn(node, kSkipped)) {
                    break;
                }
                if (NameIn(node, std::array<std::string_view, 1>{"br"})) {
                    builder.LineBreak();
                } else if (NameIn(node, kBlocks)) {
                    // Asked for on both sides, to part the block from loose text before and after
                    // it. Two blocks in a row ask twice, yet get one blank line, as the builder
                    // does not add requests up.
                    builder.ParagraphBreak();
                    Walk(node->children, builder, depth + 1);
                    builder.ParagraphBreak();
                } else if (NameIn(node, kLines)) {
                    builder.LineBreak();
                    Walk(node->children, builder, depth + 1);
                    builder.LineBreak();
                } else {
                    if (NameIn(node, std::array<std::string_view, 2>{"td", "th"})) {
                        // Keeps neighbouring cells apart: "12" and "34" would otherwise read
                        // "1234".
                        builder.Text(" ");
                    }
                    Walk(node->children, builder, depth + 1);
                }
                break;
            default:
                // Entity references are never expanded: a feed's own DTD
                // must not make its text grow (or reach for files).
                break;
        }
    }
}

struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

}   // namespace

// The stronger request wins: a line break (1) after a paragraph break (2) leaves 2. The waiting
// space is dropped, so no line ends in one.
void PlainTextBuilder::RequestBreak(int level) {
    pendingBreak_ = std::max(pendingBreak_, level);
    pendingSpace_ = false;
}

void PlainTextBuilder::Text(std::string_view text) {
    for (char c : text) {
        if (IsSpace(c)) {
            // White space after a pending break is ignored, so no line starts with a space. The
            // marks last between calls: "a " then "b" gives "a b", but "a" then "b" gives "ab".
            if (pendingBreak_ == 0) {
                pendingSpace_ = true;
            }
            continue;
        }
        // With nothing written yet, the waiting break or space is forgotten, which keeps the start
        // clean.
        if (!text_.empty()) {
            if (pendingBreak_ > 0) {
                text_.append(static_cast<std::size_t>(pendingBreak_), '\n');
            } else if (pendingSpace_) {
                text_.push_back(' ');
            }
        }
        pendingBreak_ = 0;
        pendingSpace_ = false;
        text_.push_back(c);
    }
}

std::string PlainTextBuilder::Take() {
    pendingBreak_ = 0;
    pendingSpace_ = false;
    return std::move(text_);
}

std::string CollapseSpace(std::string_view text) {
    PlainTextBuilder builder;
    builder.Text(text);
    return builder.Take();
}

std::string HtmlToText(std::string_view html) {
    // With no tag or entity in it there is nothing to parse; line ends in such text become single
    // spaces.
    if (html.find_first_of("<&") == std::string_view::npos) {
        return CollapseSpace(html);
    }
    // The parser takes its length as an int, so anything beyond that is cut off.
    const int size = static_cast<int>(std::min<std::size_t>(html.size(), 0x7FFFFFFF));
    std::unique_ptr<xmlDoc, DocFree> doc(htmlReadMemory(html.data(), size, nullptr, "UTF-8",
                                                        HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING));
    // Without a tree the raw text is used, tags and all, so the story is not lost.
    if (!doc) {
        return CollapseSpace(html);
    }
    PlainTextBuilder builder;
    Walk(xmlDocGetRootElement(doc.get()), builder, 0);
    return builder.Take();
}

void AppendNodeText(const _xmlNode* first, PlainTextBuilder& builder) { Walk(first, builder, 0); }

}   // namespace kstpack
