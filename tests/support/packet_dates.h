// How the door reads a packet's date from NEWSLINE.KST's third line: the
// cases the door's own test and the import's both run, so that the two
// readings cannot drift apart.
#pragma once

#include <string>

namespace harness {

struct PacketDateCase {
    const char* name;
    std::string file;   // NEWSLINE.KST
    std::string date;   // as the door gives it; empty for none
};

inline const PacketDateCase kPacketDateCases[] = {
    {"upper_case_month", "KESTREL\r\nNEWSLINE\r\nJAN 15, 1995\r\nx\r\n", "01/15/1995"},
    {"month_spelt_out", "h1\r\nh2\r\nJanuary 5, 1995\r\n", "01/05/1995"},
    {"lower_case_two_digit_year", "h1\r\nh2\r\ndec 31, 95\r\n", "12/31/95"},
    {"bare_line_feeds", "h1\nh2\nMAR 3, 2026\n", "03/03/2026"},
    {"weekday_first", "h1\r\nh2\r\nMonday, JAN 15, 1995\r\n", ""},
    {"three_digit_day", "h1\r\nh2\r\nJAN 123, 1995\r\n", "01/12/1995"},
    // The comma search starts at the third digit, so a day 12 then 3,1995.
    {"three_digit_day_comma_next", "h1\r\nh2\r\nJAN 123,1995\r\n", "01/12/1995"},
    {"day_zero", "h1\r\nh2\r\nJAN 0, 1995\r\n", ""},
    {"day_double_zero", "h1\r\nh2\r\nJAN 00, 1995\r\n", ""},
    {"no_day_on_line", "h1\r\nh2\r\nJAN\r\n15, 1995\r\n", ""},
    {"comma_on_later_line", "h1\r\nh2\r\nJAN 15 1995\r\nthen, 1996\r\n", "01/15/1996"},
    {"no_comma_at_all", "h1\r\nh2\r\nJAN 15 1995\r\nnothing more\r\n", ""},
    {"empty_year", "h1\r\nh2\r\nJAN 15,   \r\nmore\r\n", "01/15/"},
    {"file_ends_after_year", "h1\r\nh2\r\nJAN 15, 1995", ""},
    {"one_character_after_year", "h1\r\nh2\r\nJAN 15, 1995 ", "01/15/1995"},
    {"five_digit_year", "h1\r\nh2\r\nJAN 15, 19956\r\n", "01/15/1995"},
    {"file_ends_after_day", "h1\r\nh2\r\nJAN 1", ""},
    {"two_line_file", "h1\r\nh2\r\n", ""},
    {"short_token", "h1\r\nh2\r\nJA", ""},
    {"empty_file", "", ""},
    {"ctrl_z_ends_text", "h1\r\nh2\r\nJAN 15\x1a, 1995\r\n", ""},
    {"carriage_returns_dropped", "h1\r\nh2\r\nFEB\r 9,\r 2001\r\n", "02/09/2001"},
    {"nul_bytes", std::string("h\0\r\nh2\r\nJUN 2, 2026\r\n", 21), "06/02/2026"},
    // The file is read in small pieces; what the date needs may lie far on.
    {"long_lines_before_date", std::string(700, 'a') + "\r\n" + std::string(900, 'b') + "\r\nJAN 15, 1995\r\n",
     "01/15/1995"},
    {"line_end_split_across_reads", std::string(511, 'a') + "\r\nh2\r\nMAY 7, 2004\r\n", "05/07/2004"},
    {"comma_far_down", "h1\r\nh2\r\nJAN 15 1995\r\n" + std::string(5000, 'y') + "\r\n, 2001\r\n", "01/15/2001"},
    {"ctrl_z_far_down", "h1\r\nh2\r\nJAN 15 1995\r\n" + std::string(1000, 'y') + "\x1a, 2001\r\n", ""},
    // 40000 bytes are read at most: the year must end before they do.
    {"comma_at_end_of_read_limit", "h1\r\nh2\r\nJAN 15 1995" + std::string(39990 - 19, 'y') + ", 2001\r\n",
     "01/15/2001"},
    {"comma_past_read_limit", "h1\r\nh2\r\nJAN 15 1995" + std::string(40000 - 19, 'y') + ", 2001\r\n", ""},
};

}   // namespace harness
