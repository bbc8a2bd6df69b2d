/*
 * Keeps parser state between writes, so a split ANSI sequence continues.
 */
#include "door/kit/local_screen.h"

#include "common/ansi_screen.h"

namespace kit {

void LocalScreen::WriteEmulated(std::string_view text) { WriteAnsi(parser_, *this, text); }

}   // namespace kit
