// Output to the caller and the local screen, below the door's Door... calls:
// the sysop functions and the watchdogs' warnings write through these.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "door/kit/kit_calls.h"

namespace kit {

// Door bytes to the caller (through the caller's model) and the kit's
// overlay bytes (kept out of it).
void SendToCaller(std::string_view bytes);
void SendOverlayToCaller(std::string_view bytes);
bool CallerHasAnsi();
// Text to both screens, and the colour set on both; neither looks for a
// pending end (the Door... calls do that first).
void DisplayText(std::string_view text);
void SetAttribute(uint8_t attribute);
// What the kit says itself: the pending end acted on, then the colour and
// the text, as DoorSetAttribute and DoorDisplay would.
void DisplayInColour(std::string_view text, uint8_t attribute);
// The caller's window width where known (NAWS, else measured), else 0.
int CallerColumns();
// After an erase: blanks in the current colour where the caller's terminal
// would not paint the erased cells itself (see kit_output.cpp).
void PaintErasedCells(bool wholeScreen);
// The console's status rows (status_line.cpp).
std::string StatusRowText(int row);

}   // namespace kit
