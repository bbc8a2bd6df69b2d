// The two status rows on the sysop's console: who is on and how long they
// have, then the sysop-key help.
#include <cstdio>
#include <string>

#include "door/kit/door_kit.h"
#include "door/kit/kit_output.h"
#include "door/kit/kit_session.h"

namespace kit {

namespace {
constexpr int kTitleStatusLine = 1;   // DoorSetStatusLine(1): the title row first
}

std::string StatusRowText(int row) {
    Session& s = TheSession();
    std::string text;
    if (row == 0 && s.statusLine == kTitleStatusLine) {
        text = doorControl.statusTitleText;
    } else if (row == 0) {
        char line[160];
        const char* name = doorControl.callerName[0] != '\0' ? doorControl.callerName : "Local";
        if (s.watchdogs.HasLimit() && (doorControl.disableFlags & kDisableTimeLimit) == 0) {
            std::snprintf(line, sizeof line, "  %-40.40s Time left: %3d min", name,
                          (s.watchdogs.SecondsLeft(NowMs()) + 59) / 60);
        } else {
            std::snprintf(line, sizeof line, "  %-40.40s", name);
        }
        text = line;
        if (s.keyboardOff) {
            text += "  [Keyboard off]";
        }
    } else {
        text = doorControl.statusKeysText;
    }
    text.resize(LocalScreen::kColumns, ' ');
    return text;
}

}   // namespace kit
