// A frame on the Win32 console for a look from outside (console_in_tmux.sh):
// "Kestrel" in yellow on blue (attribute 0x1E) on the first row, a status
// row in black on grey under it, then every key read is written to the file
// named by the argument, four hex digits a line, until 'q'.
#include <cstdio>
#include <memory>

#include "common/cell_screen.h"
#include "common/curses_console.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: console_look KEYS-FILE\n");
        return 2;
    }
    CursesOptions options;
    options.raw = true;
    options.altKeys = true;
    options.restoreOnSignal = false;
    auto console = CursesConsole::Open(options);
    if (!console) {
        std::fprintf(stderr, "console_look: no console\n");
        return 1;
    }
    CellScreen screen{WrapPolicy::deferred};
    screen.SetAttribute(0x1E);
    screen.Write("Kestrel \x10 0x1E", 0);
    console->DrawScreen(screen, 1);
    for (int x = 0; x < 20; ++x) {
        console->DrawCell(1, x, ScreenCell{static_cast<uint8_t>(x < 6 ? "Status"[x] : ' '), 0x70});
    }
    console->PlaceCursor(0, 0);
    console->Update();
    FILE* keys = std::fopen(argv[1], "wb");
    if (keys == nullptr) {
        return 1;
    }
    for (;;) {
        const KeyRead read = console->ReadKey(-1);
        if (read.kind == KeyRead::gone) {
            break;
        }
        if (read.kind != KeyRead::pressed) {
            continue;
        }
        if (read.key == 'q') {
            break;
        }
        std::fprintf(keys, "%04x\n", read.key);
        std::fflush(keys);
    }
    std::fprintf(keys, "end\n");
    std::fclose(keys);
    return 0;
}
