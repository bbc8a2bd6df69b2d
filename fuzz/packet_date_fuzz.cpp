// ReadPacketDate over any NewsLine file: the date is empty or well formed,
// and the file is closed again.
#include <cstring>

#include "door/door_state.h"
#include "door/screens.h"
#include "fuzz/fuzz_support.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// MM/DD/ and zero to four digits of the year.
void CheckDate(const char out[11]) {
    // The bounded scan gives 11 when no terminator stands in the buffer, which the next check
    // refuses.
    const std::size_t length = strnlen(out, 11);
    FUZZ_CHECK(length < 11);
    if (length == 0) {
        return;
    }
    // Six characters are a date with no year digits, "12/21/", and ten a full one, "12/21/2026".
    FUZZ_CHECK(length >= 6 && length <= 10);
    FUZZ_CHECK(IsDigit(out[0]) && IsDigit(out[1]) && out[2] == '/');
    FUZZ_CHECK(IsDigit(out[3]) && IsDigit(out[4]) && out[5] == '/');
    const int month = (out[0] - '0') * 10 + (out[1] - '0');
    const int day = (out[3] - '0') * 10 + (out[4] - '0');
    FUZZ_CHECK(month >= 1 && month <= 12);
    FUZZ_CHECK(day >= 1);
    for (std::size_t i = 6; i < length; ++i) {
        FUZZ_CHECK(IsDigit(out[i]));
    }
}

// Counts the open descriptors among 0 to 63; F_GETFD fails on a number that is not open, and
// asking changes nothing.
int OpenDescriptors() {
    int count = 0;
    for (int fd = 0; fd < 64; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0) {
            ++count;
        }
    }
    return count;
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const std::string file = fuzz::ScratchFile("NEWSLINE.KST");
    // Runs once, before the first scratch write, so the count is the baseline that every later
    // execution is held to.
    static const int descriptorsBefore = [] {
        const std::string slot = fuzz::ScratchDir() + "/";
        std::memset(&readerConfig, 0, sizeof readerConfig);
        std::memcpy(readerConfig.packetDirs[0], slot.c_str(), slot.size() + 1);
        return OpenDescriptors();
    }();
    fuzz::WriteScratch(file, data, size);

    char out[11];
    // With no zero byte left in the buffer, a ReadPacketDate that writes nothing fails the
    // terminator check instead of passing as an empty date.
    std::memset(out, 'x', sizeof out);
    ReadPacketDate(0, out);
    CheckDate(out);
    FUZZ_CHECK(OpenDescriptors() == descriptorsBefore);
    return 0;
}
