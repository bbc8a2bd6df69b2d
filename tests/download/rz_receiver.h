// lrzsz's receiver as the caller's terminal program: started in dir, its
// stdin and stdout on pipes that the test feeds from the caller's end.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/unique_fd.h"

namespace download_test {

// Forks a program with its stdin and stdout on two pipes and keeps the other ends, so that a test
// can carry bytes to and fro itself. Write blocks until the pipe has taken everything, while Read
// waits at most the given time for a first byte and then drains what is there. Exited has to be
// polled, because it reaps the child and fills status_; the destructor kills and reaps a child
// that was never seen to exit.
class Receiver {
public:
    Receiver(const std::vector<std::string>& argv, const std::string& dir) {
        int in[2];
        int out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            // The child must not keep its own copy of in[1], or its stdin would never reach end of
            // file.
            for (int fd : {in[0], in[1], out[0], out[1], null}) close(fd);
            if (chdir(dir.c_str()) != 0) _exit(126);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        close(in[0]);
        // While the parent held this write end, from_ could not report end of file after the
        // child's exit.
        close(out[1]);
        to_.Reset(in[1]);
        from_.Reset(out[0]);
        // Read's loop relies on this: once the pipe is empty, read fails with EAGAIN instead of
        // blocking.
        fcntl(from_.Get(), F_SETFL, O_NONBLOCK);
    }
    ~Receiver() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    void Write(std::string_view bytes) {
        while (!bytes.empty() && to_.Valid()) {
            const ssize_t n = write(to_.Get(), bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                to_.Reset();
                return;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    // What rz wrote, waiting up to ms for it (0: only what is there).
    std::string Read(int ms = 0) {
        std::string got;
        pollfd p{from_.Get(), POLLIN, 0};
        if (poll(&p, 1, ms) > 0) {
            char buffer[8192];
            ssize_t n;
            while ((n = read(from_.Get(), buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }
    // For a caller's own poll over several descriptors.
    int ReadFd() const { return from_.Get(); }
    bool Exited() {
        if (status_) return true;
        int st = 0;
        // WNOHANG gives 0 while the child runs, which leaves status_ empty. Death by signal is
        // coded as a shell does it: SIGKILL (9) becomes 137.
        if (waitpid(pid_, &st, WNOHANG) == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return status_.has_value();
    }
    int Status() const { return status_.value_or(-1); }

private:
    pid_t pid_ = -1;
    UniqueFd to_;
    UniqueFd from_;
    std::optional<int> status_;
};

}   // namespace download_test
