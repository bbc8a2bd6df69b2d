// What the process benchmarks share: the median of their runs, the door's
// path made absolute (the child changes directory before it starts the
// door) and a remote caller's door started on a socket.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Empty, with the reason on stderr, when the path names nothing.
inline std::string AbsolutePath(const char* path) {
    char* absolute = realpath(path, nullptr);
    if (absolute == nullptr) {
        std::perror(path);
        return {};
    }
    std::string result = absolute;
    std::free(absolute);
    return result;
}

// Starts the door in dir for a remote caller: the drop file names the
// socket as descriptor 3, standard input, output and error are /dev/null
// (as a socket door gets them from Synchronet). Returns the child's pid.
inline pid_t StartDoorOnSocket(const std::string& door, const std::string& dir, const std::string& drop, int socket) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        dup2(socket, 3);
        execl(door.c_str(), door.c_str(), drop.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

}   // namespace bench
