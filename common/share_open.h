// Opening a file that other nodes may hold at the same moment.
#pragma once

#include <fcntl.h>

// Windows' CRT has no O_NONBLOCK: nothing opened there waits for a FIFO's
// other end, so the flag asks for nothing.
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif

// Opens path with open(2) flags (O_RDONLY, O_WRONLY or O_RDWR, optionally
// O_CREAT, O_TRUNC and O_NONBLOCK) and takes the share lock for it: shared
// for read-only access (deny-write), exclusive for any access with writing
// (deny-all). O_TRUNC is honoured only after the lock is held. The open
// never waits on a FIFO; without O_NONBLOCK the descriptor blocks again
// afterwards. A file created here is an ordinary file, mode 0666 less the
// umask.
//
// While the file is held by another process (a lock conflict, EACCES, EPERM,
// EBUSY, ETXTBSY) the open is tried again: 10 retries at once, then 40
// retries each after TimedWait(50); after the 51st failed attempt it gives
// up. Any other failure gives up at once. Returns the descriptor or -1;
// errno keeps the error of the last attempt.
int OpenWithRetry(const char* path, int accessFlags);

// How many attempts the last OpenWithRetry made (tests and diagnostics).
int LastOpenAttempts();
