// kitdemo: the door kit on its own. Draws a box, shows each key DoorGetKey
// returns, and leaves on q. "kitdemo LOCAL" tries the sysop's console;
// "kitdemo <drop file>" takes a caller the way the door does.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "door/kit/door_kit.h"

namespace {

constexpr int kKeysShown = 12;
// The first keyCount entries are in use, oldest first.
int keys[kKeysShown];
int keyCount = 0;

void DrawKeys() {
    std::string line = "Keys:";
    for (int i = 0; i < keyCount; ++i) {
        line += " " + std::to_string(keys[i]);
    }
    DoorSetCursor(12, 3);
    DoorSetAttribute(0x0F);
    // Cleared first because the new list can be shorter than the one on screen, as when a
    // three-digit code drops off.
    DoorClearLine();
    DoorDisplay(line);
}

// Repaints the whole screen from keys and keyCount, so it can also serve as the hook after chat
// and after the shell.
void Redraw() {
    DoorSetAttribute(0x07);
    DoorClearScreen();
    DoorSetAttribute(0x1F);
    DoorSetCursor(2, 3);
    DoorDisplay("\xC9" + std::string(30, '\xCD') + "\xBB");
    DoorSetCursor(3, 3);
    // The text between the bars is 30 columns wide to match the horizontal edges; the escape
    // sequences take up no columns.
    DoorDisplayEmulated("\xBA\x1b[33m   Kestrel kit demo           \x1b[37m\xBA");
    DoorSetCursor(4, 3);
    DoorDisplay("\xC8" + std::string(30, '\xCD') + "\xBC");
    DoorSetAttribute(0x0E);
    DoorSetCursor(6, 3);
    DoorDisplay("Press keys; q leaves. Alt-C chat, Alt-J shell, Alt-H hang up.");
    DrawKeys();
    DoorSetCursor(1, 80);
}

}   // namespace

int main(int argc, char** argv) {
    if (argc < 2 || strcasecmp(argv[1], "LOCAL") == 0) {
        doorControl.forceLocal = 1;
    } else {
        std::snprintf(doorControl.dropFilePath, sizeof doorControl.dropFilePath, "%s", argv[1]);
    }
    std::snprintf(doorControl.programName, sizeof doorControl.programName, "%s", "Kestrel kit demo");
    // The local flag or drop file path must be set before this call; callerBps is tested after it.
    DoorInitialise();
    doorControl.printfColourChar = 0;
    doorControl.printfColourDelimiter = 0;
    if (doorControl.callerBps == 0) {
        DoorSetStatusLine(8);
        doorControl.inactivityTimeout = 0;
        doorControl.disableFlags |= 4;
    }
    std::snprintf(doorControl.statusKeysText, sizeof doorControl.statusKeysText, "%s",
                  "  Alt: [C]hat [H]angup [J]Dos [K]eyboard-Off [D]rop to BBS");
    doorControl.afterChatHook = Redraw;
    doorControl.afterShellHook = Redraw;
    Redraw();
    for (;;) {
        const int key = DoorGetKey(true);
        // Just the lower-case q leaves; a capital Q is listed like other keys.
        if (key == 'q') {
            break;
        }
        if (keyCount == kKeysShown) {
            // Drops the oldest key by moving the other eleven down one place. The ranges overlap,
            // hence memmove.
            std::memmove(keys, keys + 1, sizeof keys - sizeof keys[0]);
            --keyCount;
        }
        keys[keyCount++] = key;
        DrawKeys();
        DoorSetCursor(1, 80);
    }
    DoorSetAttribute(0x07);
    DoorClearScreen();
    DoorExit(0, false);
}
