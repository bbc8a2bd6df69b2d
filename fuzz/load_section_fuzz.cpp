// A section file of any bytes, loaded by LoadSection and shown by the
// article viewer, paged by a few keys of the input.
//
// Input: byte 0 flags (bit 0 RIP, bits 1-3 the section, bits 4-5 which
// optional files the packet has), byte 1 the caller's rows, byte 2 how many
// key bytes follow; then the keys, then the file. The keys end with "XXX",
// so that the viewer leaves before the fed bytes run out (each X ends an
// escape or a two-key local key the keys may leave open, the last one the
// viewer or its help box). A 0 key met by a timed read of the key reader
// costs a poll pause, so only the first two zeros are kept.
#include <array>
#include <cstring>
#include <string>

#include "door/door_state.h"
#include "door/kit/door_kit.h"
#include "door/reading.h"
#include "door/screens.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr std::array<const char*, kMaxSections> kFiles = {
    "NEWSLINE.KST", "MONYLINE.KST", "SPRTLINE.KST", "LIFELINE.KST", "WTHRLINE.KST", "MOVIES", "BOXOFF"};
constexpr std::array<int16_t, 4> kSectionCounts = {5, 6, 7, 8};

void Prepare() {
    static bool done = false;
    if (done) {
        return;
    }
    done = true;
    const std::string slot = fuzz::ScratchDir() + "/";
    std::memset(&readerConfig, 0, sizeof readerConfig);
    std::memcpy(readerConfig.packetDirs[0], slot.c_str(), slot.size() + 1);
    readerConfig.issuesKept = 1;
    std::strcpy(packets.packetDates[0], "12/21/2026");
    packets.packetCount = 1;
    reading.articleBuffer.reset(new char[kArticleBufferSize]);
}

void CheckLines() {
    FUZZ_CHECK(reading.lineCount >= 0 && reading.lineCount <= kMaxDisplayLines);
    for (int k = 0; k < reading.lineCount; ++k) {
        FUZZ_CHECK(reading.lineStarts[k] < kArticleBufferSize);
        const char* line = DisplayLine(k);
        FUZZ_CHECK(strnlen(line, kDisplayLineWidth + 1) <= static_cast<std::size_t>(kDisplayLineWidth));
    }
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 3) {
        return 0;
    }
    Prepare();
    const uint8_t flags = data[0];
    const auto rows = static_cast<int16_t>(data[1] % 60);
    const std::size_t keyBytes = std::min<std::size_t>(data[2], size - 3);
    std::string keys;
    int zeros = 0;
    for (std::size_t i = 0; i < keyBytes; ++i) {
        const char key = static_cast<char>(data[3 + i]);
        if (key != 0 || ++zeros <= 2) {
            keys.push_back(key);
        }
    }
    keys += "XXX";
    const uint8_t* file = data + 3 + keyBytes;
    const std::size_t fileSize = size - 3 - keyBytes;

    packets.sectionCount = kSectionCounts[(flags >> 4) & 3];
    packets.currentPacket = 0;
    const auto section = static_cast<int16_t>(((flags >> 1) & 7) % ShownSections(packets.sectionCount));
    // Every section holds the same bytes, so moving between them pages the
    // same text again under another name and header rule.
    for (const char* name : kFiles) {
        fuzz::WriteScratch(fuzz::ScratchFile(name), file, fileSize);
    }

    fuzz::KitSession kitSession(keys, 38400, rows);
    session.ripMode = flags & 1;
    doorControl.callerHasRip = session.ripMode;
    doorControl.printfColourChar = 0;
    doorControl.printfColourDelimiter = 0;
    try {
        LoadSection(section);
        CheckLines();
        ArticleViewer(section);
        CheckLines();
    } catch (const fuzz::SessionEnded&) {
        // Only an exit the door asked for; the kit never hangs up here.
    }
    session.menuSelection = nullptr;
    return 0;
}
