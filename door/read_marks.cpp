// Read marks: who the caller is, and the store and the index started and
// stopped together.
#include "door/read_marks.h"

#include <cstring>
#include <string_view>

#include "door/door_state.h"
#include "door/kit/door_kit.h"
#include "door/kit/kit_calls.h"

namespace {

constexpr std::string_view kReadersDirectory = "readers";

}   // namespace

void StartReadMarks() {
    if (!ReadMarksEnabled(readerConfig)) return;
    marks::Identity identity;
    identity.local = session.localMode != 0;
    if (!identity.local) {
        identity.userRecord = doorControl.callerRecord;
        static_assert(sizeof doorControl.callerName - 1 == marks::kOldNameCut);
        // The kit's field holds the first 63 bytes of the name; the whole
        // of it tells apart two callers alike in those.
        const std::string_view field(doorControl.callerName,
                                     strnlen(doorControl.callerName, sizeof doorControl.callerName));
        const std::string_view whole = kit::CallerWholeName();
        identity.name = field.size() == marks::kOldNameCut && whole.size() > field.size() && whole.starts_with(field)
                            ? whole
                            : field;
    }
    StartReadMarksFor(identity, std::string(kReadersDirectory));
}

void StartReadMarksFor(const marks::Identity& identity, const std::string& directory) {
    StopReadMarks();
    if (!OpenReadMarksStore(identity, directory)) return;
    IndexCurrentPacket();
}

void StopReadMarks() {
    CloseReadMarksStore();
    ForgetReadMarksIndex();
}
