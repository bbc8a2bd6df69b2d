// Choosing the caller's link on Windows. A Windows host hands its door the
// caller's socket: DOOR32.SYS line 1 type 2, line 2 the value of a SOCKET
// handle the door inherited. There is no caller on standard input and
// output (Windows hosts run no standard I/O doors), and serial lines are
// not supported here.
//
// KSTREAD_LINK wins over what the drop file says, as on Unix: telnet and
// raw take the DOOR32.SYS handle as the socket, with or without the telnet
// layer; stdio and serial are refused with a message that says why.
//
// Next, the link word after the drop file on the command line (Synchronet's
// %P): raw, ssh and rlogin take the handed socket without the telnet
// layer, telnet with it.
//
// Without either:
//   1. DOOR32.SYS type 2: the socket, with the telnet layer unless the
//      BBS-name line says Synchronet (a socket with the telnet layer already
//      removed, as on Unix). A handle that is no socket is an error: the BBS
//      did not let the door inherit it.
//   2. DOOR32.SYS type 0: WWIV's socket doors write type 0, so a handle that
//      is a socket (and none of the door's standard handles) is that
//      socket, with the telnet layer; any other type 0 is a local session
//      (the sysop at the console), as LOCAL on the command line makes it.
//   3. DOOR32.SYS type 1, or a DOOR.SYS or DORINFO that names a COM port:
//      a serial line, which is an error here. A DOOR.SYS or DORINFO that
//      says local (COM0) is a local session.
#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "door/kit/link_choice.h"
#include "door/kit/link_setting.h"
#include "door/kit/socket_link_windows.h"

namespace kit {

namespace {

constexpr const char* kNoSerial =
    "serial lines are not supported on Windows: the BBS must hand the door the caller's socket "
    "(DOOR32.SYS type 2 and the socket's handle)";
constexpr const char* kNoStdio =
    "KSTREAD_LINK=stdio: standard I/O links are Unix's; on Windows the BBS must hand the door the "
    "caller's socket (DOOR32.SYS type 2 and the socket's handle)";

bool HandleInRange(long handle) { return handle > 0 && handle <= INT32_MAX; }

// The DOOR32.SYS handle when it can be the caller's socket; 0 when not.
uintptr_t HandedSocket(const DropFileInfo& info) {
    if (info.format != DropFileFormat::door32 || !HandleInRange(info.handle)) {
        return 0;
    }
    const auto handle = static_cast<uintptr_t>(info.handle);
    return IsCallerSocket(handle) ? handle : 0;
}

// One of the door's own standard handles: never a socket handed over
// beside them.
bool IsStandardHandle(uintptr_t handle) {
    for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        if (reinterpret_cast<uintptr_t>(GetStdHandle(which)) == handle) {
            return true;
        }
    }
    return false;
}

std::string NoSocketError(const DropFileInfo& info, const std::string& what) {
    if (info.format != DropFileFormat::door32) {
        return what + ", but the drop file is no DOOR32.SYS: on Windows the BBS must hand the door the "
                      "caller's socket (DOOR32.SYS type 2 and the socket's handle)";
    }
    return what + ", but DOOR32.SYS handle " + std::to_string(info.handle) +
           " is no socket this process inherited: the BBS must let the door inherit the caller's socket";
}

}   // namespace

std::unique_ptr<Link> ChooseLink(const DropFileInfo& info, std::string& error) {
    error.clear();
    const char* setting = std::getenv("KSTREAD_LINK");
    LinkSetting kind = LinkSetting::none;
    std::string device;
    if (!ParseLinkSetting(setting == nullptr ? std::string_view{} : setting, kind, device, error)) {
        return nullptr;
    }
    switch (kind) {
        case LinkSetting::telnet:
        case LinkSetting::raw: {
            const uintptr_t handle = HandedSocket(info);
            if (handle == 0) {
                error = NoSocketError(info, std::string("KSTREAD_LINK=") + setting);
                return nullptr;
            }
            return std::make_unique<SocketLink>(handle, kind == LinkSetting::telnet);
        }
        case LinkSetting::stdio:
            error = kNoStdio;
            return nullptr;
        case LinkSetting::serial:
            error = kNoSerial;
            return nullptr;
        case LinkSetting::none:
            break;
    }

    const LinkSetting word = LinkWordSetting();
    if (word != LinkSetting::none) {
        if (const uintptr_t handle = HandedSocket(info); handle != 0) {
            return std::make_unique<SocketLink>(handle, word == LinkSetting::telnet);
        }
    }
    if (info.format == DropFileFormat::door32) {
        switch (info.commType) {
            case 2: {
                const uintptr_t handle = HandedSocket(info);
                if (handle == 0) {
                    error = NoSocketError(info, "DOOR32.SYS says the caller is on a socket");
                    return nullptr;
                }
                return std::make_unique<SocketLink>(handle, !SocketWithoutTelnetLayer(info));
            }
            case 0:
                if (const uintptr_t handle = HandedSocket(info); handle != 0 && !IsStandardHandle(handle)) {
                    return std::make_unique<SocketLink>(handle, !SocketWithoutTelnetLayer(info));
                }
                return nullptr;   // local: the sysop at the console
            default:
                error = kNoSerial;
                return nullptr;
        }
    }
    if (info.comPort >= 0) {
        error = kNoSerial;
        return nullptr;
    }
    return nullptr;   // DOOR.SYS or DORINFO saying local
}

}   // namespace kit
