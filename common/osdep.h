// What differs between the systems the door runs on, in one place: every
// call that is not the same on Linux, the BSDs and macOS goes through here,
// and so does every reading of the clocks. One file per system family in
// common/osdep/ carries the system calls; the build picks the one for the
// host (KESTREL_OSDEP overrides it, so that the portable one is built and
// tested on Linux too).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace osdep {

// The monotonic clock (never set back, counts on through a suspend where the
// system allows it).
int64_t MonotonicNs();
int64_t MonotonicMs();
// The time of day.
timespec WallClock();

// The local time of day t falls on (localtime_r, localtime_s on Windows).
std::tm LocalTime(std::time_t t);

// Whether anything stands under path, a link or reparse point included,
// without following it (lstat()).
bool NameExists(const char* path);

// The characters that end a path's directory part: "/" on Unix, "/\\" on
// Windows, where a host hands over C:\BBS\NODE1\DOOR32.SYS.
extern const char* const kPathSeparators;

// Sleeps until the monotonic clock reads deadlineNs. A signal ends the sleep
// early; the caller looks at its flags and the clock again.
void SleepUntil(int64_t deadlineNs);
// Sleeps for ms milliseconds, going on after signals.
void SleepMs(int ms);

// A pipe whose two ends are close-on-exec and non-blocking. False (errno
// set, fds untouched) when it cannot be made.
bool OpenPipe(int fds[2]);

// Asks for a pipe that holds at least bytes (writeFd is its write end):
// the bytes it holds now, or 0 where the system cannot say or change it.
int GrowPipe(int writeFd, int bytes);

// Sends what a non-blocking socket takes now without raising SIGPIPE on a
// peer that has gone: the count sent, or -1 with errno (EAGAIN when full,
// EPIPE or ECONNRESET when the caller is gone).
ssize_t SendNoSignal(int fd, const void* data, std::size_t n);

// Closes every descriptor from lowest up (in a child before exec).
void CloseFrom(int lowest);

// A file's last modification, in nanoseconds since the epoch, from what
// stat() gave.
int64_t ModifiedNs(const struct stat& info);

// Renames fromDir/from to toDir/to unless to exists (then false with
// EEXIST): a name that appeared meanwhile is never replaced. Neither name
// is followed if it is a link.
bool RenameNoReplace(int fromDir, const char* from, int toDir, const char* to);

// The portable ways, for the files of systems without a better call: a
// relative nanosleep to the deadline, and close() on each descriptor up to
// the limit.
void SleepRelativeUntil(int64_t deadlineNs);
void CloseEachFrom(int lowest);
// A second name made (never through a link), then the first removed: for
// systems and file systems without an exclusive rename.
bool RenameNoReplaceByLink(int fromDir, const char* from, int toDir, const char* to);

}   // namespace osdep
