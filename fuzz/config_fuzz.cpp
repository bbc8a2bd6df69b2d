// KSTREAD.CFG from any bytes: the decode, the door's and SETUP's loads from
// a file, and the save of what was loaded.
#include <cstring>

#include "common/reader_config.h"
#include "fuzz/fuzz_support.h"

namespace {

bool Terminated(const char* field, std::size_t size) { return std::memchr(field, '\0', size) != nullptr; }

void CheckRecord(const ReaderConfig& config) {
    for (const auto& slot : config.packetDirs) {
        FUZZ_CHECK(Terminated(slot, sizeof slot));
    }
    FUZZ_CHECK(Terminated(config.transferCommand, sizeof config.transferCommand));
    FUZZ_CHECK(Terminated(config.swapDirectory, sizeof config.swapDirectory));
}

bool SameRecord(const ReaderConfig& a, const ReaderConfig& b) { return EncodeReaderConfig(a) == EncodeReaderConfig(b); }

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    ReaderConfig decoded;
    DecodeReaderConfig(data, size, decoded);
    CheckRecord(decoded);

    // Decoding what was encoded changes nothing.
    const auto encoded = EncodeReaderConfig(decoded);
    ReaderConfig again;
    DecodeReaderConfig(encoded.data(), encoded.size(), again);
    FUZZ_CHECK(SameRecord(decoded, again));

    static const std::string path = fuzz::ScratchFile("KSTREAD.CFG");
    fuzz::WriteScratch(path, data, size);

    ReaderConfig door;
    const ConfigLoadResult result = LoadReaderConfigForDoor(path.c_str(), door);
    FUZZ_CHECK((result == ConfigLoadResult::ok) == (size >= kReaderConfigSize));
    if (result == ConfigLoadResult::ok) {
        CheckRecord(door);
        FUZZ_CHECK(SameRecord(door, decoded));
    }

    ReaderConfig setup;
    LoadReaderConfigForSetup(path.c_str(), setup);
    CheckRecord(setup);
    FUZZ_CHECK(SameRecord(setup, decoded));

    // What SETUP saves loads back the same, whatever the file held.
    FUZZ_CHECK(SaveReaderConfig(path.c_str(), setup));
    ReaderConfig reloaded;
    FUZZ_CHECK(LoadReaderConfigForDoor(path.c_str(), reloaded) == ConfigLoadResult::ok);
    FUZZ_CHECK(SameRecord(reloaded, setup));
    return 0;
}
