// What the process benchmarks share: the median of their runs and the
// door's path made absolute (the child changes directory before it starts
// the door).
#pragma once

#include <stdlib.h>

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

}  // namespace bench
