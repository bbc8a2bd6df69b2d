// What child_process_windows.cpp decides on its own and the Windows tests
// check apart from a started child: the command line a child gets, and
// where its program is found.
#pragma once

#include <string>
#include <vector>

namespace kit {

// The arguments as one command line that the C runtime's parser (and
// CommandLineToArgvW) splits back into the same words: a word with a blank,
// a tab or a quote (or an empty one) goes in quotes, a quote inside as \",
// backslashes before a quote or the closing quote doubled. The program's
// own word is only put in quotes (a file name holds no quote); false when
// it has one.
bool BuildWindowsCommandLine(const std::vector<std::string>& arguments, std::string& line);

// The file that is started for program: a name with a directory part (a
// backslash, a slash or a drive) as it stands, any other name along PATH
// only (not the current directory first, as a plain CreateProcess would
// look); ".exe" is tried where the name has no extension. Batch files
// (.bat, .cmd) are refused: they would run through cmd.exe, which reads the
// arguments by rules of its own. 0, with path set, or the errno why not.
int FindChildProgram(const std::string& program, std::string& path);

}   // namespace kit
