// The caller's telnet client, as far as a transfer needs one.
#pragma once

#include <string>
#include <string_view>

namespace download_test {

// From the door, IAC IAC is one 0xFF; to the door, 0xFF is doubled and CR
// goes as CR NUL. Without the telnet layer both ways are the bytes as they
// are.
class TelnetCodec {
public:
    explicit TelnetCodec(bool telnet) : telnet_(telnet) {}
    std::string Decode(std::string_view bytes) {
        if (!telnet_) return std::string(bytes);
        std::string out;
        for (char c : bytes) {
            if (pendingIac_) {
                pendingIac_ = false;
                if (c == '\xFF') out += c;
                continue;   // the door sends no commands of its own
            }
            if (c == '\xFF') {
                pendingIac_ = true;
                continue;
            }
            out += c;
        }
        return out;
    }
    std::string Encode(std::string_view bytes) const {
        if (!telnet_) return std::string(bytes);
        std::string out;
        for (char c : bytes) {
            out += c;
            if (c == '\xFF') out += '\xFF';
            if (c == '\r') out += '\0';
        }
        return out;
    }

private:
    bool telnet_;
    bool pendingIac_ = false;
};

}   // namespace download_test
