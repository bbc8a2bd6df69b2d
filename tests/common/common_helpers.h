// Small helpers of the common tests: a scratch directory, file bytes, and a
// second process that holds a file through OpenWithRetry.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/share_open.h"

namespace common_test {

using Bytes = std::vector<uint8_t>;

// Owns a directory with a unique name and removes it with all it holds when destroyed. It can't be
// copied, because the first copy to go would delete the directory under the other.
class ScratchDir {
public:
    ScratchDir() {
        // mkdtemp writes the unique name over the X's, so it needs a buffer it may change.
        std::string pattern = (std::filesystem::temp_directory_path() / "kstcommon.XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~ScratchDir() {
        std::error_code ignored;
        // A test may have taken the write permission from the directory, and its entries could
        // then not be removed. The error_code forms keep the destructor from throwing.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::string File(const char* name) const { return (path_ / name).string(); }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        // The order of entries is not specified; a caller that expects more than one name has to
        // sort them.
        for (const auto& entry : std::filesystem::directory_iterator(path_)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

private:
    std::filesystem::path path_;
};

inline void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes ReadBytes(const std::string& path) {
    // A file that can't be opened gives no bytes, the same as an empty one.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void SleepMs(long ms) {
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    // When a signal interrupts the sleep, nanosleep stores the time left in t, so the loop sleeps
    // only the rest.
    while (::nanosleep(&t, &t) != 0) {
    }
}

inline double MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// A child process that opens path through OpenWithRetry, says whether it
// got it, holds it for holdMs (or until the holder is destroyed) and exits.
class Holder {
public:
    Holder(const std::string& path, int flags, long holdMs = 60000) {
        int ready[2];
        if (::pipe(ready) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            const int fd = OpenWithRetry(path.c_str(), flags);
            const char answer = fd >= 0 ? 'y' : 'n';
            // Sent only after the open has been tried. The parent's read waits for this byte, so
            // Holding() is settled once the constructor returns.
            [[maybe_unused]] const ssize_t put = ::write(ready[1], &answer, 1);
            SleepMs(holdMs);
            ::_exit(0);
        }
        ::close(ready[1]);
        // Stays 'n' when the fork fails or the child ends without an answer.
        char answer = 'n';
        if (pid_ > 0 && ::read(ready[0], &answer, 1) == 1) {
            holding_ = answer == 'y';
        }
        ::close(ready[0]);
    }
    ~Holder() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    bool Holding() const { return holding_; }

private:
    pid_t pid_ = -1;
    bool holding_ = false;
};

// Runs body in a child process and returns its wait status.
template <typename Body>
int InChild(Body body) {
    // The body's result becomes the exit code through _exit, which skips the exit handlers and
    // buffers copied from the parent. Callers get the raw wait status and take it apart with
    // WIFEXITED and WEXITSTATUS.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

}   // namespace common_test
