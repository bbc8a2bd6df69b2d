// Text mode as DOS gave it: CR bytes vanish, a Ctrl-Z is the end of the text.
#include "common/text_reader.h"

#include <unistd.h>
#include <cerrno>

namespace {

constexpr uint8_t kCarriageReturn = 0x0D;
constexpr uint8_t kEndOfText = 0x1A;   // Ctrl-Z

}   // namespace

bool TextReader::Fill() {
    for (;;) {
        const ssize_t got = ::read(fd_, chunk_, sizeof chunk_);
        if (got > 0) {
            pos_ = 0;
            len_ = static_cast<std::size_t>(got);
            return true;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // End of file or a read error: either way the text is over.
        ended_ = true;
        pos_ = len_ = 0;
        return false;
    }
}

int TextReader::GetChar() {
    while (!ended_) {
        if (pos_ == len_ && !Fill()) {
            break;
        }
        const uint8_t c = chunk_[pos_++];
        if (c == kCarriageReturn) {
            continue;
        }
        if (c == kEndOfText) {
            ended_ = true;
            break;
        }
        return c;
    }
    return -1;
}

std::size_t TextReader::Read(char* buffer, std::size_t n) {
    std::size_t count = 0;
    while (count < n) {
        const int c = GetChar();
        if (c < 0) {
            break;
        }
        buffer[count++] = static_cast<char>(c);
    }
    return count;
}
