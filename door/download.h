// The transfer program's command line, built apart from the screen so that
// it can be checked on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class TransferProtocol : int16_t { zmodem = 0, ymodem = 1, xmodem = 2, xmodem1k = 3 };

// The longest command line the DOS door could hold (162 bytes with its NUL).
inline constexpr std::size_t kCommandLineLimit = 161;

struct TransferCommand {
    // What is run: the program, "portx" "a,i" or "port" "N", the protocol
    // words, the archive path. No shell ever sees them.
    std::vector<std::string> arguments;
    // The same parts as the DSZ-style line they make, for the length limit
    // and for the sysop to read.
    std::string text;
};

// portAddress not 0: the "portx" form with the address in lower-case hex and
// the IRQ in decimal; otherwise "port" with serialPortNumber + 1. Returns
// false (out.text still filled) when the line would pass kCommandLineLimit.
bool BuildTransferCommand(TransferProtocol protocol, std::string_view program, uint16_t portAddress, int16_t portIrq,
                          int16_t serialPortNumber, std::string_view archivePath, TransferCommand& out);

// The line for a program that reaches the caller through a handle it is
// given (Windows: the caller's inherited socket, ChildCommandLineHandle):
// the program, the handle's number where the DSZ line has its port, the
// protocol words, the archive path ("sexyz 604 sz C:\KST\KESTREL.ZIP").
// False (out.text still filled) past kCommandLineLimit.
bool BuildHandleTransferCommand(TransferProtocol protocol, std::string_view program, int handle,
                                std::string_view archivePath, TransferCommand& out);

// The command for the door's current state (the handle's form where the
// kit gives the program the caller's handle): readerConfig.transferCommand,
// the session's port, the archive of currentPacket.
bool BuildSessionTransferCommand(TransferProtocol protocol, TransferCommand& out);
