// The small input routines every SETUP screen uses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/console_screen.h"

inline constexpr int kKeyBackspace = 8;
inline constexpr int kKeyEnter = 13;
inline constexpr int kKeyEscape = 27;

// Menu text with key markup: "#" draws the character after it in the key
// colour; everything else, CR and LF included, is drawn as it is.
void DrawMenuText(Console& console, std::string_view text, uint8_t textColour, uint8_t keyColour, uint8_t background);

// How SETUP ends when its terminal has gone: as a hang-up ends it, with
// nothing saved.
inline constexpr int kExitTerminalGone = 128 + 1;   // 128 + SIGHUP, as a shell tells a hang-up

// The next key, waiting (blocked, not spinning) as long as needed. When the
// terminal has gone, the program ends here (kExitTerminalGone).
int WaitKey(Console& console);

// Edits buffer in place at the cursor: printable keys append (up to
// maxLength), Backspace removes, Enter keeps, Esc empties; other control
// keys ring the bell.
void EditLine(Console& console, std::string& buffer, std::size_t maxLength);

// As EditLine for a path: the text is the filesystem's bytes, typed and
// shown in the terminal's encoding (a character outside ASCII is its bytes
// in the locale's encoding, not its CP437 byte). maxLength counts bytes;
// a character that does not fit whole rings the bell; Backspace removes a
// whole character.
void EditPath(Console& console, std::string& buffer, std::size_t maxLength);

// As EditLine for digits only; other keys are ignored without a bell.
// Enter gives the decimal value, or -1 for an empty (or non-decimal) text;
// Esc gives -1 and leaves the buffer as it was.
int EditNumber(Console& console, std::string& buffer, std::size_t maxLength);

// Cuts the text at its first tab and drops trailing codes 0..32.
void TrimInput(std::string& buffer);
