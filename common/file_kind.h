// Saying what a file that is not a regular one is, for the messages of the
// programs that refuse to read or write anything else.
#pragma once

#include <string>

#include <sys/types.h>

// "a FIFO, not a regular file", "a directory, not a regular file", ...
std::string NotRegularFile(mode_t mode);
