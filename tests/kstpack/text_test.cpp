// UTF-8 to CP437, HTML to plain text, and wrapping.
#include <gtest/gtest.h>

#include <string>

#include "kstpack/cp437.h"
#include "kstpack/plain_text.h"
#include "kstpack/section_writer.h"

namespace {

// Checks text conversion against tables of literal inputs: UTF-8 to CP437 bytes, HTML to UTF-8
// plain text, and one line cut to a width. Each of the three tables has a row struct, an empty
// parameterised fixture and one test body that compares the function's result with the row, so a
// new case is just a new row. Capitalising CP437 text has a single plain test, and no state passes
// between cases.
struct Conversion {
    const char* utf8;
    const char* cp437;
};

class Cp437Case : public ::testing::TestWithParam<Conversion> {};

TEST_P(Cp437Case, Converts) { EXPECT_EQ(kstpack::Utf8ToCp437(GetParam().utf8), GetParam().cp437); }

// A \x escape takes every hex digit after it, so a literal is split where the next letter is one,
// as in "\xB1" "ez". Damaged input does not always give one question mark: the cut sequence E2 82
// gives one, the overlong C0 AF gives two. A combining accent is dropped, not joined to its
// letter.
INSTANTIATE_TEST_SUITE_P(
    Table, Cp437Case,
    ::testing::Values(Conversion{"plain ASCII 123", "plain ASCII 123"},
                      Conversion{"Jos\xC3\xA9 M\xC3\xBCller", "Jos\x82 M\x81ller"},   // in CP437
                      Conversion{"\xC3\x85ngstr\xC3\xB6m \xC3\x91u\xC3\xB1"
                                 "ez",
                                 "\x8Fngstr\x94m \xA5u\xA4"
                                 "ez"},
                      Conversion{"\xC5\x81ukasz \xC3\x98stberg \xC3\x80 \xC5\x93uvre", "Lukasz Ostberg A oeuvre"},
                      Conversion{"\xE2\x80\x9Cquoted\xE2\x80\x9D it\xE2\x80\x99s", "\"quoted\" it's"},
                      Conversion{"a\xE2\x80\x94"
                                 "b\xE2\x80\x93"
                                 "c\xE2\x80\xA6",
                                 "a--b-c..."},
                      Conversion{"10\xE2\x82\xAC \xC2\xA9 \xE2\x84\xA2", "10EUR (C) (TM)"},
                      Conversion{"\xE2\x94\x80\xE2\x95\x90\xE2\x94\x8C 12\xC2\xB0 \xC2\xBD",
                                 "\xC4\xCD\xDA 12\xF8 \xAB"},
                      Conversion{"no\xC2\xA0"
                                 "break",
                                 "no break"},
                      Conversion{"e\xCC\x81 soft\xC2\xAD"
                                 "hyphen zero\xE2\x80\x8Bwidth",
                                 "e softhyphen zerowidth"},
                      Conversion{"emoji \xF0\x9F\x98\x80 kanji \xE6\xBC\xA2", "emoji ? kanji ?"},
                      Conversion{"bad \xFF byte", "bad ? byte"}, Conversion{"cut \xE2\x82", "cut ?"},
                      Conversion{"cut \xE2\x82 mid", "cut ? mid"}, Conversion{"overlong \xC0\xAF", "overlong ??"},
                      Conversion{"surrogate \xED\xA0\x80", "surrogate ?"},
                      Conversion{"ctrl \x1A\x1B[0m\x07", "ctrl ??[0m?"}, Conversion{"tab\there", "tab here"},
                      Conversion{"\xEF\xBC\xA1\xEF\xBC\xA2", "AB"}));

TEST(Cp437Upper, CapitalsWhereCp437HasThem) {
    // Input and result are CP437 bytes, not UTF-8: 0x82 becomes 0x90 and 0x81 becomes 0x9A. CP437
    // has no capital for 0x85, so that byte must come back unchanged.
    EXPECT_EQ(kstpack::Cp437Upper("caf\x82 \x81"
                                  "ber \x85 z"),
              "CAF\x90 \x9A"
              "BER \x85 Z");
}

struct Reduction {
    const char* html;
    const char* text;
};

class HtmlCase : public ::testing::TestWithParam<Reduction> {};

TEST_P(HtmlCase, ReducesToPlainText) { EXPECT_EQ(kstpack::HtmlToText(GetParam().html), GetParam().text); }

// Blank lines come only between blocks, so nested or final blocks leave no stray newlines.
// Entities must be decoded after tags are removed, or "&lt;tag&gt;" would vanish as markup instead
// of giving "<tag>".
INSTANTIATE_TEST_SUITE_P(Table, HtmlCase,
                         ::testing::Values(Reduction{"  just   some\n text ", "just some text"},
                                           Reduction{"<p>One</p><p>Two <b>bold</b></p>", "One\n\nTwo bold"},
                                           Reduction{"line<br>next<br/>last", "line\nnext\nlast"},
                                           Reduction{"Fish &amp; chips &eacute;t&eacute; &#8212; &lt;tag&gt;",
                                                     "Fish & chips \xC3\xA9t\xC3\xA9 \xE2\x80\x94 <tag>"},
                                           Reduction{"<script>alert(1)</script><style>p{}</style>Shown", "Shown"},
                                           Reduction{"<ul><li>one</li><li>two</li></ul>after", "one\ntwo\n\nafter"},
                                           Reduction{"<div><p>nested</p></div>", "nested"},
                                           Reduction{"<img src=x alt=picture>", ""},
                                           Reduction{"unclosed <b>bold", "unclosed bold"}));

struct Wrap {
    std::string text;
    std::size_t width;
    std::vector<std::string> lines;
};

class WrapCase : public ::testing::TestWithParam<Wrap> {};

TEST_P(WrapCase, CutsAtSpaces) { EXPECT_EQ(kstpack::WrapLine(GetParam().text, GetParam().width), GetParam().lines); }

// Empty text gives no lines, not one empty line. A word longer than the width is cut, and its tail
// shares a line with what follows: at width 5 "abcdefghijkl x" ends in "kl x". The space at a
// break is dropped, so 75 letters still fit a width of 75.
INSTANTIATE_TEST_SUITE_P(Table, WrapCase,
                         ::testing::Values(Wrap{"", 10, {}}, Wrap{"exactly10!", 10, {"exactly10!"}},
                                           Wrap{"one two three", 7, {"one two", "three"}},
                                           Wrap{"a  b   c", 3, {"a b", "c"}},
                                           Wrap{"abcdefghijklmnop", 5, {"abcde", "fghij", "klmno", "p"}},
                                           Wrap{"go abcdefghijkl x", 5, {"go", "abcde", "fghij", "kl x"}},
                                           Wrap{std::string(75, 'x') + " y", 75, {std::string(75, 'x'), "y"}}));

}   // namespace
