// The transfer program's command line: the DSZ-style line of the record's
// program with the caller's port, or with the handle of the caller's line
// where the port goes. Apart from the menu, so that it builds and is
// checked on its own.
#include <array>
#include <cstdio>
#include <string>

#include "door/download.h"

namespace {

// The protocol's words, in TransferProtocol's order; an empty second word
// is left out.
constexpr std::array<std::array<std::string_view, 2>, 4> kProtocolWords{{
    {"sz", ""},
    {"sb", "-k"},
    {"sx", ""},
    {"sx", "-k"},
}};

void AppendWords(TransferCommand& out, std::string_view first, std::string_view second) {
    out.arguments.emplace_back(first);
    out.text += ' ';
    out.text += first;
    if (!second.empty()) {
        out.arguments.emplace_back(second);
        out.text += ' ';
        out.text += second;
    }
}

void BeginWith(TransferCommand& out, std::string_view program) {
    out.arguments.clear();
    out.arguments.emplace_back(program);
    out.text.assign(program);
}

void EndWith(TransferCommand& out, TransferProtocol protocol, std::string_view archivePath) {
    const auto& words = kProtocolWords[static_cast<std::size_t>(protocol)];
    AppendWords(out, words[0], words[1]);
    AppendWords(out, archivePath, "");
}

}   // namespace

bool BuildTransferCommand(TransferProtocol protocol, std::string_view program, uint16_t portAddress, int16_t portIrq,
                          int16_t serialPortNumber, std::string_view archivePath, TransferCommand& out) {
    BeginWith(out, program);
    char port[24];
    if (portAddress != 0) {
        std::snprintf(port, sizeof port, "%x,%d", static_cast<unsigned>(portAddress), portIrq);
        AppendWords(out, "portx", port);
    } else {
        std::snprintf(port, sizeof port, "%d", serialPortNumber + 1);
        AppendWords(out, "port", port);
    }
    EndWith(out, protocol, archivePath);
    return out.text.size() <= kCommandLineLimit;
}

bool BuildHandleTransferCommand(TransferProtocol protocol, std::string_view program, int handle,
                                std::string_view archivePath, TransferCommand& out) {
    BeginWith(out, program);
    AppendWords(out, std::to_string(handle), "");
    EndWith(out, protocol, archivePath);
    return out.text.size() <= kCommandLineLimit;
}
