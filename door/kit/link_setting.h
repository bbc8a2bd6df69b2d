// What the sysop and the command line say of the link, read the same way
// on every system (link_choice.cpp); each system's link choice acts on it.
#pragma once

#include <string>
#include <string_view>

#include "door/kit/drop_file.h"

namespace kit {

enum class LinkSetting { none, telnet, raw, stdio, serial };

// KSTREAD_LINK's value: telnet, raw, stdio, serial or serial:DEVICE (device
// set), or empty for none. False with error set for anything else.
bool ParseLinkSetting(std::string_view value, LinkSetting& kind, std::string& device, std::string& error);
// The link word of the command line (SetLinkWord): raw, telnet or none.
LinkSetting LinkWordSetting();
// Synchronet's socket doors get a loopback relay, telnet already removed:
// a DOOR32.SYS whose BBS-name line names Synchronet.
bool SocketWithoutTelnetLayer(const DropFileInfo& info);

}   // namespace kit
