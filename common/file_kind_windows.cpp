// Windows' stat() has no sockets or block devices to report: a directory,
// a pipe (FIFO) or a character device (a console, NUL, a serial port).
#include "common/file_kind.h"

#include <sys/stat.h>

std::string NotRegularFile(mode_t mode) {
    const char* what = S_ISDIR(mode)    ? "a directory"
                       : S_ISFIFO(mode) ? "a FIFO"
                       : S_ISCHR(mode)  ? "a character device"
                                        : "not a file";
    return std::string(what) + ", not a regular file";
}
