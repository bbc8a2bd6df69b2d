// The serial tty link.
#include "door/kit/serial_link.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kit {

std::string SerialDevicePath(int comPort) {
    const char* configured = std::getenv("KSTREAD_SERIAL_DEVICE");
    if (configured != nullptr && *configured != '\0') {
        return configured;
    }
    if (comPort < 0) {
        return {};
    }
    // Port 2 gives /dev/ttyS2, which is COM3, as ports count from 0.
    return "/dev/ttyS" + std::to_string(comPort);
}

// One tty carries both directions, so the base gets the same descriptor twice; owned_ is empty for
// an adopted one.
SerialLink::SerialLink(int fd, UniqueFd owned) : DescriptorLink(fd, fd), owned_(std::move(owned)) {}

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
    // Must come before the move, which may empty fd before the constructor's first argument is
    // read.
    int raw = fd.Get();
    std::unique_ptr<SerialLink> link(new SerialLink(raw, std::move(fd)));
    if (!link->MakeRaw(true)) {
        // errno is copied first because building the message allocates and may overwrite it.
        const int err = errno;
        error = "Cannot set up the serial line " + device + ": " + std::strerror(err);
        return nullptr;
    }
    return link;
}

std::unique_ptr<SerialLink> SerialLink::Adopt(int fd, std::string& error) {
    if (!isatty(fd)) {
        error = "Descriptor " + std::to_string(fd) + " is not a terminal";
        return nullptr;
    }
    std::unique_ptr<SerialLink> link(new SerialLink(fd, UniqueFd()));
    if (!link->MakeRaw(true)) {
        const int err = errno;
        error = "Cannot set up the serial line on descriptor " + std::to_string(fd) + ": " + std::strerror(err);
        return nullptr;
    }
    return link;
}

// The body runs before the members are destroyed, so owned_ still holds an opened tty while the
// settings go back.
SerialLink::~SerialLink() { Restore(); }

bool SerialLink::CarrierPresent() {
    if (gone_) {
        return false;
    }
    int bits = 0;
    // Only a line whose TIOCMGET works can report lost carrier here; otherwise gone_ alone
    // decides.
    if (ioctl(inFd_, TIOCMGET, &bits) != 0) {
        return true;
    }
    return (bits & TIOCM_CAR) != 0;
}

}   // namespace kit
