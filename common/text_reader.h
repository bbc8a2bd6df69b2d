// Text-mode reading: CR bytes dropped, a Ctrl-Z ends the text.
#pragma once

#include <cstddef>
#include <cstdint>

class TextReader {
public:
    explicit TextReader(int fd) : fd_(fd) {}
    TextReader(const TextReader&) = delete;
    TextReader& operator=(const TextReader&) = delete;

    // Next character of the text (0..255), or -1 at the end of the text,
    // after a Ctrl-Z or on a read error.
    int GetChar();
    // Up to n characters of the text into buffer; returns how many.
    std::size_t Read(char* buffer, std::size_t n);

private:
    bool Fill();
    int fd_;
    bool ended_ = false;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    uint8_t chunk_[4096];
};
