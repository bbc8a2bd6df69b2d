// The drop-file readers over any bytes: the first byte picks the format
// (and a DORINFOn node), the rest is the file.
#include <string>
#include <string_view>
#include <vector>

#include "door/kit/drop_file.h"
#include "fuzz/fuzz_support.h"

namespace {

// A speed of 0 passes only together with port -1, while any other speed passes with whatever port
// was read.
void CheckParsed(const kit::DropFileInfo& info) {
    FUZZ_CHECK(info.secondsLeft >= 0 && info.secondsLeft <= kit::kMaxSecondsLeft);
    FUZZ_CHECK(info.screenLength >= kit::kMinScreenLength && info.screenLength <= kit::kMaxScreenLength);
    FUZZ_CHECK(info.bps != 0 || info.comPort == -1);
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const uint8_t selector = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    kit::DropFileInfo info;
    std::string error;
    bool ok = false;
    // The remainder picks the reader and the quotient the DORINFO node: 7 gives 7 % 3 = 1, so
    // ParseDoorSys; 8 gives remainder 2 and node 1 + 8 / 3 = 3. Nodes run from 1 to 85 (selector
    // 254).
    switch (selector % 3) {
        case 0:
            ok = kit::ParseDoor32(text, info, error);
            break;
        case 1:
            ok = kit::ParseDoorSys(text, info, error);
            break;
        default:
            ok = kit::ParseDorinfo(text, 1 + selector / 3, info, error);
            break;
    }
    if (ok) {
        CheckParsed(info);
    } else {
        FUZZ_CHECK(!error.empty());
    }

    // The same bytes as a file name and as a directory listing.
    kit::DropFileFormat format;
    int node = 0;
    // Without a line break find gives npos, and substr then takes the whole text as the name.
    const std::string_view name = text.substr(0, text.find('\n'));
    if (kit::DropFileFormatOf(name, format, node)) {
        FUZZ_CHECK(format != kit::DropFileFormat::dorinfo || node >= 0);
    }
    std::vector<std::string> names;
    std::size_t start = 0;
    // A start equal to the size is still a valid substr position, so "a\n" gives "a" and an empty
    // last name, and empty text gives one empty name. The cap of 64 bounds the work on input full
    // of line breaks.
    while (start <= text.size() && names.size() < 64) {
        const std::size_t end = text.find('\n', start);
        names.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    const int picked = kit::PickDropFile(names);
    FUZZ_CHECK(picked >= -1 && picked < static_cast<int>(names.size()));
    return 0;
}
