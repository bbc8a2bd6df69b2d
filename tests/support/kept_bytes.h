// Bytes a screen sends, kept as text in tests/download/menu_bytes/: the one
// place where a menu's or a scene's exact bytes are written down. A test
// compares what a screen sent with its file; KESTREL_WRITE_MENU_BYTES=1
// writes the files anew instead (for a change that means to alter a
// screen, and only then).
//
//   harness::ExpectKeptBytes("main_rip_script", harness::Escaped(sent));
#pragma once

#include <string>
#include <string_view>

namespace harness {

// The bytes as text that can be read and diffed: printable ASCII as it is,
// a backslash doubled, everything else as \xHH, a line break after each
// "\n".
std::string Escaped(std::string_view bytes);
// Today's date changes from run to run; in the files it stands as <today>.
std::string WithoutToday(std::string text, std::string_view today);
// Checks text against menu_bytes/<name>.txt, or writes it there when
// KESTREL_WRITE_MENU_BYTES=1.
void ExpectKeptBytes(std::string_view name, const std::string& text);

}   // namespace harness
