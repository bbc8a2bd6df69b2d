// The telnet layer of a socket link (RFC 854), kept apart from the socket
// so that any split of the byte stream can be tested. The host has already
// negotiated; this side only strips what arrives and escapes what it sends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kit {

class TelnetFilter {
public:
    // Appends data to out with every 0xFF doubled.
    static void Encode(const uint8_t* data, std::size_t n, std::string& out);

    // Turns the bytes of one read into the caller's data bytes, in place:
    // IAC commands, options and sub-negotiations go (even when split across
    // reads), IAC IAC gives 0xFF, CR LF and CR NUL give CR, a lone CR stays, a bare LF
    // (not after a CR) is Enter too and gives CR.
    // A CR is passed on at once; the LF or NUL after it is dropped when it
    // comes, in this read or the next. Returns the count of data bytes at
    // the start of buffer (never more than n).
    std::size_t Decode(uint8_t* buffer, std::size_t n);

    // The window width the client last told (NAWS); 0 when it told none.
    int Columns() const { return columns_; }

private:
    void SubnegotiationByte(uint8_t c);
    void EndSubnegotiation();

    enum class State : uint8_t { data, command, option, subnegotiation, subnegotiationCommand };
    State state_ = State::data;
    bool afterCr_ = false;
    uint8_t sub_[5] = {};   // the option and the first bytes of a sub-negotiation
    std::size_t subLength_ = 0;
    int columns_ = 0;
};

}   // namespace kit
