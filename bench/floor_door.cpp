// The least a door can do for a key, for bench_callers to measure beside
// the real one: it draws a line holding the main menu's last word, then
// answers every read on descriptor 3 with a bar's worth of bytes (one
// poll with a deadline, one read, one write a key). What the real door
// costs a key above this is its own work.
//
//   bench_callers DOORDIR -- bench_floor_door
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

int main() {
    const std::string menu = "\x1b[2J\x1b[H Redraw\r\n";
    const std::string bar(111, 'x');
    if (send(3, menu.data(), menu.size(), MSG_NOSIGNAL) < 0) return 1;
    char buffer[4096];
    for (;;) {
        pollfd p{3, POLLIN, 0};
        if (poll(&p, 1, 190'000) < 0) return 1;
        const ssize_t n = recv(3, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0) return 0;
        if (n < 0) continue;
        if (send(3, bar.data(), bar.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0) return 1;
    }
}
