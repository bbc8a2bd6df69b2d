// Feed text reduced to plain UTF-8: words separated by single spaces, '\n'
// for a line break and "\n\n" between paragraphs, nothing else.
#pragma once

#include <string>
#include <string_view>

struct _xmlNode;

namespace kstpack {

// Collapses runs of white space and keeps the breaks asked for; breaks at
// the start or the end are never written.
class PlainTextBuilder {
public:
    void Text(std::string_view text);
    void LineBreak() { RequestBreak(1); }
    void ParagraphBreak() { RequestBreak(2); }
    std::string Take();

private:
    void RequestBreak(int level);
    std::string text_;
    bool pendingSpace_ = false;
    int pendingBreak_ = 0;
};

// Text as it stands, white space collapsed (titles, Atom text constructs).
std::string CollapseSpace(std::string_view text);

// An HTML fragment as plain text: the text nodes, with <br> as a line break
// and the block elements (p, div, headings, lists, ...) as paragraph
// breaks; scripts and styles left out; entities decoded by the parser.
std::string HtmlToText(std::string_view html);

// The same over nodes already parsed (an Atom xhtml construct): the node
// list starting at first and everything below it.
void AppendNodeText(const _xmlNode* first, PlainTextBuilder& builder);

}   // namespace kstpack
