// The serial tty link.
#include "door/kit/serial_link.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "door/kit/fd_io.h"

namespace kit {

std::string SerialDevicePath(int comPort) {
    const char* configured = std::getenv("KSTREAD_SERIAL_DEVICE");
    // An empty variable counts as unset, and a set one wins even when comPort is -1.
    if (configured != nullptr && *configured != '\0') {
        return configured;
    }
    if (comPort < 0) {
        return {};
    }
    return "/dev/ttyS" + std::to_string(comPort);
}

SerialLink::SerialLink(int fd, UniqueFd owned) : fd_(fd), owned_(std::move(owned)) {}

std::unique_ptr<SerialLink> SerialLink::Open(const std::string& device, std::string& error) {
    // O_NONBLOCK so that the open does not wait for DCD with CLOCAL off.
    UniqueFd fd(open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid()) {
        error = "Cannot open the serial line " + device + ": " + std::strerror(errno);
        return nullptr;
    }
    if (!isatty(fd.Get())) {
        error = "The serial line " + device + " is not a terminal device";
        return nullptr;
    }
    // Taken before the move: in a single call the arguments may be evaluated in either order, and
    // an emptied fd would give the wrong number.
    int raw = fd.Get();
    std::unique_ptr<SerialLink> link(new SerialLink(raw, std::move(fd)));
    if (!link->MakeRaw(error)) {
        // The right side is built first, so the old error, MakeRaw's reason, ends up at the tail
        // of the new text.
        error = "Cannot set up the serial line " + device + ": " + error;
        return nullptr;
    }
    return link;
}

std::unique_ptr<SerialLink> SerialLink::Adopt(int fd, std::string& error) {
    if (!isatty(fd)) {
        error = "Descriptor " + std::to_string(fd) + " is not a terminal";
        return nullptr;
    }
    // The empty UniqueFd owns nothing, so destroying this link leaves the host's descriptor open.
    std::unique_ptr<SerialLink> link(new SerialLink(fd, UniqueFd()));
    if (!link->MakeRaw(error)) {
        error = "Cannot set up the serial line on descriptor " + std::to_string(fd) + ": " + error;
        return nullptr;
    }
    return link;
}

bool SerialLink::MakeRaw(std::string& error) {
    if (tcgetattr(fd_, &savedTermios_) != 0) {
        error = std::strerror(errno);
        return false;
    }
    // Changes go to a copy; savedTermios_ stays as read for Restore.
    termios raw = savedTermios_;
    cfmakeraw(&raw);
    raw.c_cflag &= ~CLOCAL;
    raw.c_cflag |= CREAD;
    // A read needs at least one byte to succeed; with VMIN 0 an idle line could return 0, which
    // looks like end of file.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(fd_, TCSANOW, &raw) != 0) {
        error = std::strerror(errno);
        return false;
    }
    // Set only once the change took, so a link that failed here restores nothing.
    termiosSaved_ = true;
    return true;
}

SerialLink::~SerialLink() { Restore(); }

long SerialLink::Read(uint8_t* buffer, std::size_t capacity) {
    if (gone_) {
        return -1;
    }
    // An adopted descriptor may be in blocking mode; read only what is there.
    const long r = ReadAvailable(fd_, buffer, capacity);
    // Latched: after one failure Read, Write and CarrierPresent all answer without touching the
    // descriptor.
    gone_ = r < 0;  // a hung-up tty reads as end of file or EIO
    return r;
}

bool SerialLink::Write(const uint8_t* data, std::size_t n) {
    if (gone_) {
        return false;
    }
    gone_ = !WriteAll(fd_, data, n, false);
    return !gone_;
}

bool SerialLink::CarrierPresent() {
    if (gone_) {
        return false;
    }
    int bits = 0;
    if (ioctl(fd_, TIOCMGET, &bits) != 0) {
        return true;
    }
    return (bits & TIOCM_CAR) != 0;
}

// Clearing the flag makes a second call do nothing, as when the destructor follows an explicit
// Restore.
void SerialLink::Restore() {
    if (termiosSaved_) {
        tcsetattr(fd_, TCSANOW, &savedTermios_);
        termiosSaved_ = false;
    }
}

}  // namespace kit
