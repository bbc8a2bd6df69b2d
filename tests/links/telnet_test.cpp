// The telnet layer: what the caller's client sends, split any way across
// reads, and what goes out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/kit/telnet.h"

namespace kit {
namespace {

// Feeds byte strings to TelnetFilter and compares what comes out. DecodeChunks is the path of
// every decoding test: one filter takes the chunks in turn, so a command or a CR left half done by
// one read meets the next. Decode works in place and returns how many bytes at the front of the
// buffer are left as data. Tests build a new filter for each stream, since that carried state
// would otherwise leak from one case into another. Encode is static and appends to a string, so
// sending needs no filter.
std::string DecodeChunks(TelnetFilter& filter, const std::vector<std::string>& chunks) {
    std::string out;
    // A copy, because Decode overwrites the bytes it is given.
    for (std::string chunk : chunks) {
        auto* bytes = reinterpret_cast<uint8_t*>(chunk.data());
        std::size_t n = filter.Decode(bytes, chunk.size());
        // The result goes back into the same buffer, so it must not grow.
        EXPECT_LE(n, chunk.size());
        out.append(chunk.data(), n);
    }
    return out;
}

struct DecodeCase {
    const char* label;
    // Each element stands for one read from the connection.
    std::vector<std::string> chunks;
    std::string expected;
};

// Built by count: a std::string made from the literal "\0" would be empty.
const std::string kNul(1, '\0');

// The window width the client reports (NAWS), split any way; other
// sub-negotiations and a short one change nothing.
TEST(TelnetFilterNaws, WidthTakenFromWindowSize) {
    struct Case {
        std::vector<std::string> chunks;
        // 0 means that no complete window size has been seen.
        int columns;
    };
    // The width is two bytes, high byte first: 00 64 is 100, 00 84 is 132 (here split between its
    // two bytes), and 01 FF is 511. The lengths are given because the literals hold NUL bytes.
    const Case cases[] = {
        {{std::string("\xFF\xFA\x1F\x00\x64\x00\x19\xFF\xF0", 9)}, 100},
        {{std::string("a\xFF\xFA\x1F\x00", 5), std::string("\x84\x00\x30\xFF", 4),
          "\xF0"
          "b"},
         132},
        {{std::string("\xFF\xFA\x1F\x01\xFF\xFF\x00\x19\xFF\xF0", 10)}, 511},   // IAC IAC is 0xFF
        {{std::string("\xFF\xFA\x18\x00VT100\xFF\xF0", 10)}, 0},                // terminal type
        {{std::string("\xFF\xFA\x1F\x00\x50\xFF\xF0", 7)}, 0},                  // cut short
    };
    for (const Case& c : cases) {
        TelnetFilter filter;
        DecodeChunks(filter, c.chunks);
        EXPECT_EQ(filter.Columns(), c.columns);
    }
}

// Literals are broken after a hex escape where a hex digit follows: in "\xFFb" the escape would
// take in the b.
std::vector<DecodeCase> DecodeCases() {
    return {
        {"plain data", {"abc"}, "abc"},
        {"IAC IAC is 0xFF",
         {"a\xFF\xFF"
          "b"},
         "a\xFF"
         "b"},
        {"IAC IAC split",
         {"a\xFF",
          "\xFF"
          "b"},
         "a\xFF"
         "b"},
        {"negotiation removed",
         {"a\xFF\xFD\x01"
          "b\xFF\xFB\x03\xFF\xFC\x01\xFF\xFE\x22"
          "c"},
         "abc"},
        {"negotiation split after IAC",
         {"x\xFF", "\xFD",
          "\x01"
          "y"},
         "xy"},
        {"two-byte commands removed",
         {"a\xFF\xF1"
          "b\xFF\xF6"
          "c"},
         "abc"},
        {"sub-negotiation across reads",
         {"x\xFF\xFA\x18" + kNul + "VT", "100\xFF",
          "\xF0"
          "y"},
         "xy"},
        {"IAC IAC inside a sub-negotiation",
         {"\xFF\xFA\x1F\xFF\xFF\x01\xFF\xF0"
          "z"},
         "z"},
        {"long sub-negotiation byte by byte",
         [] {
             std::vector<std::string> v{"a", "\xFF", "\xFA", "\x18"};
             // One payload byte a read, so the filter must stay inside the sub-negotiation for 500
             // calls.
             for (int i = 0; i < 500; ++i) v.emplace_back(1, static_cast<char>('A' + i % 26));
             v.insert(v.end(), {"\xFF", "\xF0", "b"});
             return v;
         }(),
         "ab"},
        {"CR NUL gives CR", {"a\r" + kNul + "b"}, "a\rb"},
        {"CR LF gives CR", {"a\r\nb"}, "a\rb"},
        {"lone CR stays", {"a\rb"}, "a\rb"},
        {"CR at the end of a read, LF next", {"a\r", "\nb"}, "a\rb"},
        {"CR at the end of a read, NUL next", {"a\r", kNul + "b"}, "a\rb"},
        {"CR at the end of a read, data next", {"a\r", "b"}, "a\rb"},
        {"CR CR LF", {"\r\r\n"}, "\r\r"},
        {"bare LF is Enter", {"a\nb"}, "a\rb"},
        {"LF after CR LF is a new Enter", {"\r\n\n"}, "\r\r"},
        {"LF LF is two Enters", {"\n", "\n"}, "\r\r"},
        {"NUL not after CR passes", {kNul}, kNul},
        {"CR then IAC IAC", {"\r\xFF\xFF"}, "\r\xFF"},
        {"CR, negotiation, LF", {"\r\xFF\xFB\x01\n"}, "\r"},
    };
}

TEST(TelnetDecode, Table) {
    for (const DecodeCase& c : DecodeCases()) {
        TelnetFilter filter;
        EXPECT_EQ(DecodeChunks(filter, c.chunks), c.expected) << c.label;
    }
}

// The CR at the very end must come out at once, not wait for a byte that may never follow.
TEST(TelnetDecode, AnySplitGivesTheSameBytes) {
    const std::string stream =
        "Hi\xFF\xFD\x01\r\n\xFF\xFA\x18"
        "ANSI\xFF\xFF\xFF\xF0\r" +
        kNul +
        "\xFF\xFF"
        "x\r";
    TelnetFilter whole;
    const std::string expected = DecodeChunks(whole, {stream});
    EXPECT_EQ(expected, "Hi\r\r\xFFx\r");
    // Cuts at 0 and at the full size also pass an empty chunk.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        TelnetFilter filter;
        EXPECT_EQ(DecodeChunks(filter, {stream.substr(0, cut), stream.substr(cut)}), expected) << "cut at " << cut;
    }
    std::vector<std::string> bytes;
    for (char c : stream) bytes.emplace_back(1, c);
    TelnetFilter single;
    EXPECT_EQ(DecodeChunks(single, bytes), expected);
}

TEST(TelnetEncode, DoublesOnlyIac) {
    const std::string data =
        "a\xFF"
        "b\xFF\xFF\r\n" +
        kNul;
    // Text already in the string must survive, as Encode appends. CR, LF and NUL go out unchanged.
    std::string out = "kept";
    TelnetFilter::Encode(reinterpret_cast<const uint8_t*>(data.data()), data.size(), out);
    EXPECT_EQ(out,
              "kepta\xFF\xFF"
              "b\xFF\xFF\xFF\xFF\r\n" +
                  kNul);
}

}   // namespace
}   // namespace kit
