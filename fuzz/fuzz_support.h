// What the fuzz targets share: a scratch directory on tmpfs for inputs that
// the code under test reads from a file, and a kit session on a memory link
// whose exits come back here instead of ending the process.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "door/kit/kit_testing.h"
#include "door/kit/link.h"

namespace fuzz {

// Stops the run the way libFuzzer reports it: a crash with the input saved.
#define FUZZ_CHECK(condition)                                                                   \
    do {                                                                                        \
        if (!(condition)) {                                                                     \
            std::fprintf(stderr, "check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
            std::abort();                                                                       \
        }                                                                                       \
    } while (0)

// One directory for the whole run, in memory where the host has /dev/shm,
// so that writing an input per execution costs next to nothing.
inline const std::string& ScratchDir() {
    static const std::string dir = [] {
        std::string path = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        path += "/kestrel-fuzz.XXXXXX";
        if (mkdtemp(path.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        static std::string removal = path;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(removal, ignored);
        });
        return path;
    }();
    return dir;
}

inline std::string ScratchFile(std::string_view name) { return ScratchDir() + "/" + std::string(name); }

inline void WriteScratch(const std::string& path, const uint8_t* data, std::size_t n) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    FUZZ_CHECK(fd >= 0);
    std::size_t put = 0;
    while (put < n) {
        const ssize_t w = ::write(fd, data + put, n - put);
        FUZZ_CHECK(w > 0);
        put += static_cast<std::size_t>(w);
    }
    ::close(fd);
}

// The kit's end of a session (DoorExit, carrier loss, a sysop key) throws
// this instead of ending the process.
struct SessionEnded {
    int errorlevel;
};

[[noreturn]] inline void ThrowSessionEnded(int errorlevel) { throw SessionEnded{errorlevel}; }

// A kit session on a memory link fed with the given caller bytes. The line
// stays quiet once they are used up (no hang-up), so a target must never
// ask for more keys than it fed.
class KitSession {
public:
    KitSession(std::string_view callerBytes, uint32_t bps, int16_t rows) {
        auto link = std::make_unique<kit::MemoryLink>();
        link->SetHangUpWhenDrained(false);
        link->Feed(callerBytes);
        link_ = link.get();
        kit::InstallTestSession(std::move(link), bps, rows);
        kit::SetExitHandlerForTests(ThrowSessionEnded);
    }
    ~KitSession() { kit::ResetForTests(); }
    KitSession(const KitSession&) = delete;
    KitSession& operator=(const KitSession&) = delete;

    kit::MemoryLink& Link() { return *link_; }

private:
    kit::MemoryLink* link_;
};

}   // namespace fuzz
