// The caller on a serial line: a tty in raw mode, carrier from DCD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/unique_fd.h"
#include "door/kit/descriptor_link.h"
#include "door/kit/link.h"

namespace kit {

// The device of a 0-based COM port: KSTREAD_SERIAL_DEVICE when it is set,
// otherwise /dev/ttyS<port> (COM1 is /dev/ttyS0). Empty when the port is
// not known (-1) and no override is set.
std::string SerialDevicePath(int comPort);

// The line is set raw (8 bits, no echo, no translation) with CLOCAL off so
// that the modem's DCD counts; its speed stays what the BBS set. Restore
// puts the saved settings back. The line is never hung up here.
class SerialLink : public DescriptorLink {
public:
    // Opens device (not as controlling terminal). nullptr with error set
    // when it cannot be opened or is no terminal.
    static std::unique_ptr<SerialLink> Open(const std::string& device, std::string& error);
    // A terminal descriptor handed over by the host; it stays the host's
    // and is not closed.
    static std::unique_ptr<SerialLink> Adopt(int fd, std::string& error);

    // The settings are put back before an opened line is closed.
    ~SerialLink() override;

    LinkKind Kind() const override { return LinkKind::serial; }
    // DCD through TIOCMGET; a line that cannot tell (a pty) counts as up.
    bool CarrierPresent() override;
    int ChildFd() const override { return inFd_; }

private:
    SerialLink(int fd, UniqueFd owned);

    UniqueFd owned_;
};

}   // namespace kit
