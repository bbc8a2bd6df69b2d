// A packet's date as the door reads it: the third line of its NewsLine
// file, "MON DD, YYYY" in any case, given as "MM/DD/YYYY" (the year as
// written, up to four digits). The import reads it the same way.
#pragma once

// The date of the open NewsLine file fd, read from its start, or false.
// Never reads past the first 40000 bytes or a Ctrl-Z.
bool ReadPacketDateText(int fd, char out[11]);
