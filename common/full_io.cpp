/*
 * Both loops advance by the count each call returns and ask only for the rest, so a short transfer
 * resumes where it stopped.
 */
#include "common/full_io.h"

#include <unistd.h>

#include <cerrno>

std::size_t ReadFully(int fd, uint8_t* buffer, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, buffer + got, n - got);
        if (r > 0) {
            got += static_cast<std::size_t>(r);
        } else if (r < 0 && errno == EINTR) {
            continue;
        } else {
            // End of file and a read error both stop here, and the bytes already read still count.
            break;
        }
    }
    return got;
}

bool WriteFully(int fd, const uint8_t* buffer, std::size_t n) {
    std::size_t put = 0;
    while (put < n) {
        const ssize_t w = ::write(fd, buffer + put, n - put);
        if (w > 0) {
            put += static_cast<std::size_t>(w);
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else {
            if (w == 0) {
                // A write that returns 0 sets no errno, so the caller would otherwise report a
                // stale one.
                errno = ENOSPC;
            }
            return false;
        }
    }
    return true;
}
