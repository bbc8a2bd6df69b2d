#include "common/mirror_pump.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include "common/osdep.h"

// The thread's side: it copies what ncurses wrote to the terminal, and once
// the terminal is gone it only empties the pipe, so ncurses never waits on it.
//
// The thread starts only when the terminal first falls behind. Until then
// the console itself hands each frame to the terminal in one write through
// an open of its own that never waits (no thread to start, no hand-over
// between threads a frame); what the terminal does not take at once goes
// to the thread, which writes it first and copies everything after it.
struct MirrorPump::Thread {
    int readFd = -1;
    int terminalFd = -1;
    std::atomic<bool> gone{false};
    std::atomic<bool> writing{false};
    // While ncurses draws a frame the thread holds what it has read.
    std::mutex holdLock;
    std::condition_variable held;
    bool drawing = false;
    // The console's side before the thread starts: the terminal opened
    // again, without waits (-1: none could be had, the thread runs at once).
    int directFd = -1;
    bool started = false;
};

namespace {

constexpr int kPipeBytes = 256 * 1024;       // several full frames
constexpr int kPlainPipeBytes = 64 * 1024;   // what every system gives
// The longest the thread holds a frame's first piece: a frame takes well
// under a millisecond to draw, and the pipe never fills while it is held.
constexpr auto kFrameHoldLimit = std::chrono::milliseconds(50);

// Writes to the terminal for as long as it takes, unless it has hung up.
void WriteToTerminal(MirrorPump::Thread& pump, const char* bytes, std::size_t size) {
    for (std::size_t done = 0; done < size && !pump.gone;) {
        const ssize_t w = ::write(pump.terminalFd, bytes + done, size - done);
        if (w > 0) {
            done += static_cast<std::size_t>(w);
        } else if (w < 0 && errno != EINTR && errno != EAGAIN) {
            pump.gone = true;   // EIO and the like: hung up
        } else if (w < 0 && errno == EAGAIN) {
            struct pollfd p {};
            p.fd = pump.terminalFd;
            p.events = POLLOUT;
            ::poll(&p, 1, 100);
        }
    }
}

// leftover: what the console's own write could not place.
void RunPump(std::shared_ptr<MirrorPump::Thread> pump, std::string leftover) {
    // Signals are the program's to act on, in its own thread.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    WriteToTerminal(*pump, leftover.data(), leftover.size());
    leftover = std::string();
    pump->writing = false;
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(pump->readFd, buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno != EINTR)) {
            break;   // the console closed its end
        }
        if (n < 0) {
            continue;
        }
        pump->writing = true;
        {
            std::unique_lock<std::mutex> hold(pump->holdLock);
            pump->held.wait_for(hold, kFrameHoldLimit, [&pump] { return !pump->drawing; });
        }
        // The rest of the frame is in the pipe now: taken without blocking.
        for (ssize_t more = n; more > 0 && static_cast<std::size_t>(n) < sizeof buffer;) {
            int queued = 0;
            if (::ioctl(pump->readFd, FIONREAD, &queued) != 0 || queued <= 0) {
                break;
            }
            const std::size_t room = sizeof buffer - static_cast<std::size_t>(n);
            more = ::read(pump->readFd, buffer + n, std::min(room, static_cast<std::size_t>(queued)));
            n += std::max<ssize_t>(more, 0);
        }
        WriteToTerminal(*pump, buffer, static_cast<std::size_t>(n));
        pump->writing = false;
    }
    ::close(pump->readFd);
}

// The terminal at fd opened again, as a description of its own whose
// writes never wait (fd's own flags are shared with whoever else has the
// terminal open); -1 where it cannot be had (no name, no permission, a
// name that now means another device).
int OpenWithoutWaits(int fd) {
    char name[256];
    if (::ttyname_r(fd, name, sizeof name) != 0) {
        return -1;
    }
    const int again = ::open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (again < 0) {
        return -1;
    }
    struct stat was {
    }, is{};
    if (::fstat(fd, &was) != 0 || ::fstat(again, &is) != 0 || !S_ISCHR(is.st_mode) || was.st_rdev != is.st_rdev) {
        ::close(again);
        return -1;
    }
    return again;
}

}   // namespace

// ncurses writes into the pipe; the thread copies it to terminalFd.
std::unique_ptr<MirrorPump> MirrorPump::Open(int terminalFd) {
    int fds[2];
    if (!osdep::OpenPipe(fds)) {
        return nullptr;
    }
    // Blocking on both ends: ncurses' writes are kept small by Behind, and
    // the thread waits in its read.
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) & ~O_NONBLOCK);
    ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) & ~O_NONBLOCK);
    const int pipeBytes = std::max(kPlainPipeBytes, osdep::GrowPipe(fds[1], kPipeBytes));
    FILE* out = ::fdopen(fds[1], "w");
    if (out == nullptr) {
        ::close(fds[0]);
        ::close(fds[1]);
        return nullptr;
    }
    std::unique_ptr<MirrorPump> pump(new MirrorPump);
    pump->out_ = out;
    pump->pipeRead_ = fds[0];
    // A frame goes out while the pipe holds no more than a quarter: the
    // rest always takes a whole repaint, so ncurses never waits on it.
    pump->drawBelow_ = pipeBytes / 4;
    pump->thread_ = std::make_shared<Thread>();
    pump->thread_->readFd = fds[0];
    pump->thread_->terminalFd = terminalFd;
    pump->thread_->directFd = OpenWithoutWaits(terminalFd);
    if (pump->thread_->directFd < 0) {
        pump->StartThread(std::string());
    }
    return pump;
}

MirrorPump::~MirrorPump() {
    std::fclose(out_);
    // A running thread closes the pipe's end at the end of file.
    if (!thread_->started) {
        ::close(pipeRead_);
        if (thread_->directFd >= 0) {
            ::close(thread_->directFd);
        }
    }
}

bool MirrorPump::Gone() const { return thread_->gone; }

bool MirrorPump::Behind() const {
    int queued = 0;
    return ::ioctl(pipeRead_, FIONREAD, &queued) != 0 || queued > drawBelow_;
}

void MirrorPump::BeginFrame() {
    std::lock_guard<std::mutex> hold(thread_->holdLock);
    thread_->drawing = true;
}

void MirrorPump::EndFrame() {
    {
        std::lock_guard<std::mutex> hold(thread_->holdLock);
        thread_->drawing = false;
    }
    thread_->held.notify_one();
}

void MirrorPump::WaitDrained(int maxMs) const {
    for (int waited = 0; waited < maxMs && !thread_->gone; waited += 10) {
        int queued = 0;
        if (::ioctl(pipeRead_, FIONREAD, &queued) != 0 || (queued == 0 && !thread_->writing)) {
            return;
        }
        osdep::SleepMs(10);
    }
}

// From now on the thread copies the pipe, after what the console could not
// write itself.
void MirrorPump::StartThread(std::string leftover) {
    if (thread_->directFd >= 0) {
        ::close(thread_->directFd);
        thread_->directFd = -1;
    }
    thread_->started = true;
    thread_->writing = !leftover.empty();   // a wait for the drain sees it at once
    std::thread(RunPump, thread_, std::move(leftover)).detach();
}

void MirrorPump::PassOn() {
    if (thread_->started) {
        return;
    }
    std::fflush(out_);
    char buffer[16384];
    for (;;) {
        int queued = 0;
        if (::ioctl(pipeRead_, FIONREAD, &queued) != 0 || queued <= 0) {
            return;
        }
        const ssize_t n = ::read(pipeRead_, buffer, std::min(sizeof buffer, static_cast<std::size_t>(queued)));
        if (n <= 0) {
            return;
        }
        for (ssize_t done = 0; done < n && !thread_->gone;) {
            const ssize_t w = ::write(thread_->directFd, buffer + done, static_cast<std::size_t>(n - done));
            if (w > 0) {
                done += w;
            } else if (w < 0 && errno == EINTR) {
                continue;
            } else if (w == 0 || errno == EAGAIN) {
                StartThread(std::string(buffer + done, static_cast<std::size_t>(n - done)));
                return;
            } else {
                thread_->gone = true;   // EIO and the like: hung up
            }
        }
    }
}
