// KSTREAD.CFG's byte layout: the record as 506 bytes and back. Reading and
// saving the file are reader_config_file.cpp's.
#include "common/reader_config.h"

#include <algorithm>
#include <cstring>

namespace {

// Converts the settings struct to its fixed byte image and back through one table of offsets.
// Encoding places each field at its offset; decoding lays the given bytes over an encoded new
// record and then reads every field out of the result. Defaults therefore come from one place, and
// a short input needs no separate path for each field.
constexpr std::size_t kTextSize = 66;
constexpr std::size_t kSlotCount = 5;
constexpr std::size_t kReservedSize = 36;

constexpr std::size_t kDownloadEnabledAt = 0;
constexpr std::size_t kSwapEnabledAt = 2;
constexpr std::size_t kUseXmsEmsAt = 4;
constexpr std::size_t kIssuesKeptAt = 6;
constexpr std::size_t kPacketDirsAt = 8;
constexpr std::size_t kTransferCommandAt = 338;
constexpr std::size_t kSwapDirectoryAt = 404;
constexpr std::size_t kReservedAt = 470;

// These checks tie each offset to the end of the field before it: 8 + 5 * 66 = 338, then 404, 470
// and 506. A changed size or offset stops the build instead of shifting the stored fields.
static_assert(kPacketDirsAt + kSlotCount * kTextSize == kTransferCommandAt);
static_assert(kTransferCommandAt + kTextSize == kSwapDirectoryAt);
static_assert(kSwapDirectoryAt + kTextSize == kReservedAt);
static_assert(kReservedAt + kReservedSize == kReaderConfigSize);
static_assert(sizeof(ReaderConfig::packetDirs[0]) == kTextSize);
static_assert(sizeof(ReaderConfig::reserved) == kReservedSize);

constexpr const char* kNewTransferCommand = "GSZ.EXE";

using Record = std::array<uint8_t, kReaderConfigSize>;

// Low byte first whatever the host's order: 258 is stored as 2, 1. Going through uint16_t keeps
// the shift well defined for negative values, so -1 becomes 255, 255.
void Put16(Record& bytes, std::size_t at, int16_t value) {
    const auto u = static_cast<uint16_t>(value);
    bytes[at] = static_cast<uint8_t>(u & 0xFF);
    bytes[at + 1] = static_cast<uint8_t>(u >> 8);
}

int16_t Get16(const Record& bytes, std::size_t at) {
    return static_cast<int16_t>(static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8)));
}

// Copies all 66 bytes, including whatever follows the terminator; the array reference makes the
// compiler reject a field of another size.
void PutText(Record& bytes, std::size_t at, const char (&text)[kTextSize]) {
    std::memcpy(bytes.data() + at, text, kTextSize);
}

// A damaged file may lack the terminator; the last byte is forced to zero
// in memory so that no reader runs off the field.
void GetText(const Record& bytes, std::size_t at, char (&text)[kTextSize]) {
    std::memcpy(text, bytes.data() + at, kTextSize);
    text[kTextSize - 1] = '\0';
}

}   // namespace

void NewReaderConfig(ReaderConfig& config) {
    // Zeroes every field first, so the texts not set below are empty and the reserved bytes start
    // at 0.
    config = ReaderConfig{};
    config.downloadEnabled = 1;
    config.swapEnabled = 1;
    config.useXmsEms = 1;
    config.issuesKept = 1;
    std::strcpy(config.transferCommand, kNewTransferCommand);
    // Must follow the reset, since the switch lives in a reserved byte that the reset clears.
    SetReadMarksEnabled(config, true);
}

std::array<uint8_t, kReaderConfigSize> EncodeReaderConfig(const ReaderConfig& config) {
    Record bytes{};
    Put16(bytes, kDownloadEnabledAt, config.downloadEnabled);
    Put16(bytes, kSwapEnabledAt, config.swapEnabled);
    Put16(bytes, kUseXmsEmsAt, config.useXmsEms);
    Put16(bytes, kIssuesKeptAt, config.issuesKept);
    for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
        PutText(bytes, kPacketDirsAt + slot * kTextSize, config.packetDirs[slot]);
    }
    PutText(bytes, kTransferCommandAt, config.transferCommand);
    PutText(bytes, kSwapDirectoryAt, config.swapDirectory);
    std::memcpy(bytes.data() + kReservedAt, config.reserved, kReservedSize);
    return bytes;
}

void DecodeReaderConfig(const uint8_t* bytes, std::size_t n, ReaderConfig& config) {
    // The bytes given lie over the new record's; a text field cut short is
    // padded with zeros rather than finished with the new record's text.
    ReaderConfig fresh;
    NewReaderConfig(fresh);
    Record image = EncodeReaderConfig(fresh);
    // Bytes past the record are ignored, and the copy cannot overrun the image.
    n = std::min(n, kReaderConfigSize);
    std::copy(bytes, bytes + n, image.begin());
    constexpr std::size_t kTextStarts[] = {kPacketDirsAt,
                                           kPacketDirsAt + kTextSize,
                                           kPacketDirsAt + 2 * kTextSize,
                                           kPacketDirsAt + 3 * kTextSize,
                                           kPacketDirsAt + 4 * kTextSize,
                                           kTransferCommandAt,
                                           kSwapDirectoryAt};
    for (const std::size_t at : kTextStarts) {
        // Only a field that the input ends inside is padded. With n = 340, the command at 338 has
        // two loaded bytes and 340 to 403 become zero; without this, the default's "Z.EXE" would
        // follow them. With n = 338 the whole default command stays.
        if (n > at && n < at + kTextSize) {
            std::fill(image.begin() + static_cast<std::ptrdiff_t>(n),
                      image.begin() + static_cast<std::ptrdiff_t>(at + kTextSize), 0);
        }
    }

    config.downloadEnabled = Get16(image, kDownloadEnabledAt);
    config.swapEnabled = Get16(image, kSwapEnabledAt);
    config.useXmsEms = Get16(image, kUseXmsEmsAt);
    config.issuesKept = Get16(image, kIssuesKeptAt);
    for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
        GetText(image, kPacketDirsAt + slot * kTextSize, config.packetDirs[slot]);
    }
    GetText(image, kTransferCommandAt, config.transferCommand);
    GetText(image, kSwapDirectoryAt, config.swapDirectory);
    // An input of 470 bytes or fewer leaves the new record's read-marks switch on, while a full
    // record brings its own value.
    std::memcpy(config.reserved, image.data() + kReservedAt, kReservedSize);
}
