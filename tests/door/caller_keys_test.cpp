#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "door/screens.h"
#include "tests/support/door_session.h"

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
    {"page_up_vt", "\x1b[5~", {}, {-73}},
    {"page_down_vt", "\x1b[6~", {}, {-81}},
    {"page_up_bbs", "\x1b[V", {}, {-73}},
    {"page_down_bbs", "\x1b[U", {}, {-81}},
    {"page_keys_in_a_row", "\x1b[6~\x1b[6~\x1b[5~x", {}, {-81, -81, -73, 'x'}},
    {"home_vt", "\x1b[1~x", {}, {0, 'x'}},
    {"end_vt", "\x1b[4~x", {}, {0, 'x'}},
    {"insert_vt", "\x1b[2~x", {}, {0, 'x'}},
    {"function_key_two_digits", "\x1b[17~x", {}, {0, 'x'}},
    {"home_ansi", "\x1b[Hx", {}, {0, 'x'}},
    {"end_ansi", "\x1b[Fx", {}, {0, 'x'}},
    {"end_bbs", "\x1b[Kx", {}, {0, 'x'}},
    {"numbered_key_broken_off", "\x1b[5\rx", {}, {'\r', 'x'}},
    {"meaningless_sequence_ignored", "\x1b[5xy", {}, {0, 'y'}},
    // Whole sequences: modifiers and late reports leak no digit or letter.
    {"ctrl_f2", "\x1b[12;5~x", {}, {0, 'x'}},
    {"alt_f3", "\x1b[13;3~x", {}, {0, 'x'}},
    {"shift_f5", "\x1b[15;2~x", {}, {0, 'x'}},
    {"ctrl_up", "\x1b[1;5A", {}, {-72}},
    {"ctrl_page_down", "\x1b[6;5~", {}, {-81}},
    {"late_cursor_report", "\x1b[12;40Rx", {}, {0, 'x'}},
    {"device_attributes_answer", "\x1b[>83;40900;0cx", {}, {0, 'x'}},
    {"intermediate_byte", "\x1b[ qx", {}, {0, 'x'}},
    // A stray NUL goes; CR NUL is Enter; doorway NUL + scan code stays a key.
    {"lone_nul_then_letter", std::string("\0x\r", 3), {}, {'x', '\r'}},
    {"cr_nul_is_enter", std::string("\r\0H", 3), {}, {'\r', 'H'}},
    {"doorway_down", std::string("\0P", 2), {}, {-80}},
    {"doorway_f1", std::string("\0;", 2), {}, {-59}},
    {"local_page_down", "", {81 * 256}, {-81}},
    {"caller_zero_then_h", std::string("\0H", 2), {}, {-72}},
    {"local_up", "", {72 * 256}, {-72}},
    {"local_page_up", "", {73 * 256}, {-73}},
    {"local_character", "", {0x1E61}, {'a'}},
    // A ZMODEM receiver still running after a download: its hex headers
    // (end of session, ready to receive) and cancel strings are no keys;
    // only their padding stars, which mean nothing, come through.
    {"receivers_end_frame",
     "**\x18"
     "B0800000000022d\r\x8ax",
     {},
     {'*', '*', 'x'}},
    {"receivers_ready_frame_with_xon",
     "**\x18"
     "B0100000023be50\r\x8a\x11x",
     {},
     {'*', '*', 'x'}},
    {"end_frame_twice_then_enter",
     "**\x18"
     "B0800000000022d\r\x8a**\x18"
     "B0800000000022d\r\x8a\r",
     {},
     {'*', '*', '*', '*', '\r'}},
    {"cancel_string", "\x18\x18\x18\x18\x18\x18\x18\x18\x08\x08\x08\x08\x08\x08\x08\x08r", {}, {'r'}},
    {"ctrl_x_then_a_letter", "\x18r", {}, {'r'}},
};

class CallerKeyTest : public door_test::DoorSession, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(CallerKeyTest, Codes) {
    link_->Feed(GetParam().callerBytes);
    for (uint16_t key : GetParam().localKeys) kit::PushLocalKey(key);
    for (int16_t code : GetParam().codes) EXPECT_EQ(ReadCallerKey(), code);
}

INSTANTIATE_TEST_SUITE_P(Cases, CallerKeyTest, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

class LoneEscapeTest : public door_test::DoorSession {};

TEST_F(LoneEscapeTest, GivesZeroAfterOneToTwoSeconds) {
    link_->Feed("\x1b");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadCallerKey(), 0);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(990));
    // Two seconds at most, and room for a loaded machine to run us again.
    EXPECT_LE(took, std::chrono::milliseconds(2000 + 1000));
    link_->Feed("q");
    EXPECT_EQ(ReadCallerKey(), 'q');
}

}   // namespace
