// The poll() bits (POLLIN, POLLOUT, POLLHUP, POLLERR, POLLNVAL) and one
// slot of a wait: poll()'s own pollfd on Unix; on Windows, where Winsock
// gives the bits, a slot of the same shape whose number is a wait source
// (door/kit/wait_sources.h).
#pragma once

#ifdef _WIN32
#include <winsock2.h>
namespace kit {
struct PollSlot {
    int fd;
    short events;
    short revents;
};
}   // namespace kit
#else
#include <poll.h>
namespace kit {
using PollSlot = pollfd;
}   // namespace kit
#endif
