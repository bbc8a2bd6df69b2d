// The settings of the link choice every system reads alike: KSTREAD_LINK,
// the link word of the command line, and the BBS that hands over a socket
// without the telnet layer.
#include <string_view>

#include "common/no_case.h"
#include "door/kit/link_choice.h"
#include "door/kit/link_setting.h"

namespace kit {

namespace {

// The link word of the command line; none when there was none.
LinkSetting commandLineWord = LinkSetting::none;

LinkSetting WordKind(std::string_view word) {
    for (std::string_view raw : {"raw", "ssh", "rlogin"}) {
        if (nocase::Equals(word, raw)) return LinkSetting::raw;
    }
    if (nocase::Equals(word, "telnet")) return LinkSetting::telnet;
    return LinkSetting::none;
}

constexpr std::string_view kSerialPrefix = "serial:";

}   // namespace

bool SocketWithoutTelnetLayer(const DropFileInfo& info) {
    constexpr std::string_view kName = "synchronet";
    return nocase::StartsWith(info.bbsName, kName);
}

bool ParseLinkSetting(std::string_view value, LinkSetting& kind, std::string& device, std::string& error) {
    device.clear();
    if (value.empty()) {
        kind = LinkSetting::none;
    } else if (value == "telnet") {
        kind = LinkSetting::telnet;
    } else if (value == "raw") {
        kind = LinkSetting::raw;
    } else if (value == "stdio") {
        kind = LinkSetting::stdio;
    } else if (value == "serial") {
        kind = LinkSetting::serial;
    } else if (value.substr(0, kSerialPrefix.size()) == kSerialPrefix && value.size() > kSerialPrefix.size()) {
        kind = LinkSetting::serial;
        device = std::string(value.substr(kSerialPrefix.size()));
    } else {
        error = "KSTREAD_LINK=\"" + std::string(value) + "\" is not one of telnet, raw, stdio, serial or serial:DEVICE";
        return false;
    }
    return true;
}

LinkSetting LinkWordSetting() { return commandLineWord; }

bool IsLinkWord(std::string_view word) { return WordKind(word) != LinkSetting::none; }

void SetLinkWord(std::string_view word) { commandLineWord = WordKind(word); }

}   // namespace kit
