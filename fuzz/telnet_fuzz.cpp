// The telnet input filter over any bytes: however the stream is split into
// reads, the caller's data comes out the same, and never longer than what
// went in. What Encode escapes decodes back unchanged.
#include <string>

#include "door/kit/telnet.h"
#include "fuzz/fuzz_support.h"

namespace {

std::string DecodeInPieces(const uint8_t* data, std::size_t size, uint32_t seed) {
    kit::TelnetFilter filter;
    std::string out;
    std::size_t pos = 0;
    while (pos < size) {
        // Read lengths of 1 to 16 from a small generator; seed 0 means one read.
        seed = seed * 1103515245u + 12345u;
        const std::size_t n = seed == 12345u ? size - pos : std::min<std::size_t>(1 + (seed >> 16) % 16, size - pos);
        std::string chunk(reinterpret_cast<const char*>(data + pos), n);
        const std::size_t got = filter.Decode(reinterpret_cast<uint8_t*>(chunk.data()), n);
        FUZZ_CHECK(got <= n);
        out.append(chunk, 0, got);
        pos += n;
    }
    return out;
}

}   // namespace

// Byte 0 seeds the split; the rest is the stream from the caller.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const uint8_t* stream = data + 1;
    const std::size_t n = size - 1;
    const std::string whole = DecodeInPieces(stream, n, 0);
    const std::string pieces = DecodeInPieces(stream, n, data[0] + 1u);
    FUZZ_CHECK(whole == pieces);

    // Data without a CR (which the filter folds with the byte after it)
    // survives a trip out and back, but for each LF: with no CR before it,
    // it is a bare LF, which is Enter and comes back as CR.
    std::string plain;
    std::string expected;
    for (std::size_t i = 0; i < n; ++i) {
        if (stream[i] != '\r') {
            plain.push_back(static_cast<char>(stream[i]));
            expected.push_back(stream[i] == '\n' ? '\r' : static_cast<char>(stream[i]));
        }
    }
    std::string wire;
    kit::TelnetFilter::Encode(reinterpret_cast<const uint8_t*>(plain.data()), plain.size(), wire);
    FUZZ_CHECK(DecodeInPieces(reinterpret_cast<const uint8_t*>(wire.data()), wire.size(), data[0]) == expected);
    return 0;
}
