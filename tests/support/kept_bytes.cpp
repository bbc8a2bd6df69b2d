/*
 * Turns sent bytes into diffable text, masks the date, and compares the result with a stored file
 * or rewrites that file.
 */
#include "tests/support/kept_bytes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/support/fixtures.h"

namespace harness {

std::string Escaped(std::string_view bytes) {
    std::string text;
    for (char c : bytes) {
        // Where char is signed, 0xC4 would otherwise widen to a negative int and not print as
        // \xC4.
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\\') {
            text += "\\\\";
        } else if (byte >= 0x20 && byte < 0x7F) {
            text += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            text += hex;
            // A newline becomes \x0A plus a real line break.
            if (byte == '\n') text += '\n';
        }
    }
    return text;
}

std::string WithoutToday(std::string text, std::string_view today) {
    // An empty date would match at every position, so the loop would never end.
    if (today.empty()) return text;
    for (std::size_t at = text.find(today); at != std::string::npos; at = text.find(today, at)) {
        text.replace(at, today.size(), "<today>");
    }
    return text;
}

void ExpectKeptBytes(std::string_view name, const std::string& text) {
    const std::string path =
        std::string(KESTREL_SOURCE_DIR) + "/tests/download/menu_bytes/" + std::string(name) + ".txt";
    const char* write = std::getenv("KESTREL_WRITE_MENU_BYTES");
    if (write != nullptr && std::strcmp(write, "1") == 0) {
        ASSERT_TRUE(WriteFile(path, text)) << path;
        return;
    }
    // ReadFile returns an empty string for a missing file, which would equal empty text.
    ASSERT_TRUE(FileExists(path)) << path;
    EXPECT_EQ(text, ReadFile(path)) << path;
}

}   // namespace harness
