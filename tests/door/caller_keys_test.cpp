#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "door/screens.h"
#include "tests/door/kit_session.h"

namespace {

struct KeyCase {
    const char* name;
    std::string callerBytes;
    std::vector<uint16_t> localKeys;   // scan * 256 + character
    std::vector<int16_t> codes;
};

const KeyCase kKeyCases[] = {
    {"plain_letter", "x", {}, {'x'}},
    {"cursor_up", "\x1b[A", {}, {-72}},
    {"cursor_down", "\x1b[B", {}, {-80}},
    {"cursor_right", "\x1b[C", {}, {-77}},
    {"cursor_left", "\x1b[D", {}, {-75}},
    {"small_letter_final", "\x1b[a", {}, {-72}},
    {"application_mode_keys", "\x1bOA", {}, {'O', 'A'}},
    {"page_key_sequence", "\x1b[5~", {}, {'5', '~'}},
    {"caller_zero_then_h", std::string("\0H", 2), {}, {-72}},
    {"local_up", "", {72 * 256}, {-72}},
    {"local_page_up", "", {73 * 256}, {-73}},
    {"local_character", "", {0x1E61}, {'a'}},
};

class CallerKeyTest : public KitSessionTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(CallerKeyTest, Codes) {
    link->Feed(GetParam().callerBytes);
    for (uint16_t key : GetParam().localKeys) kit::PushLocalKey(key);
    for (int16_t code : GetParam().codes) EXPECT_EQ(ReadCallerKey(), code);
}

INSTANTIATE_TEST_SUITE_P(Cases, CallerKeyTest, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

class LoneEscapeTest : public KitSessionTest {};

TEST_F(LoneEscapeTest, GivesZeroAfterOneToTwoSeconds) {
    link->Feed("\x1b");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadCallerKey(), 0);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(990));
    EXPECT_LE(took, std::chrono::milliseconds(2200));
    link->Feed("q");
    EXPECT_EQ(ReadCallerKey(), 'q');
}

}  // namespace
