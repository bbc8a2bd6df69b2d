// The telnet byte filter.
#include "door/kit/telnet.h"

namespace kit {

namespace {

// Escapes outgoing bytes and strips telnet commands from incoming ones. Decoding is a state
// machine fed one byte at a time; its state, the CR flag and the sub-negotiation buffer live in
// the object, so a command may break off in one read and go on in the next. No option is answered;
// only the window width is kept.
constexpr uint8_t kIac = 255;
constexpr uint8_t kDont = 254;
constexpr uint8_t kDo = 253;
constexpr uint8_t kWont = 252;
constexpr uint8_t kWill = 251;
constexpr uint8_t kSb = 250;
constexpr uint8_t kSe = 240;
constexpr uint8_t kCr = '\r';
constexpr uint8_t kLf = '\n';
constexpr uint8_t kNul = 0;
constexpr uint8_t kNaws = 31;   // window size: width and height, 16 bits each

}   // namespace

void TelnetFilter::Encode(const uint8_t* data, std::size_t n, std::string& out) {
    out.reserve(out.size() + n);
    for (std::size_t i = 0; i < n; ++i) {
        out += static_cast<char>(data[i]);
        if (data[i] == kIac) {
            out += static_cast<char>(kIac);
        }
    }
}

std::size_t TelnetFilter::Decode(uint8_t* buffer, std::size_t n) {
    // Each input byte yields at most one output byte, so out never passes i and no unread byte is
    // overwritten.
    std::size_t out = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const uint8_t c = buffer[i];
        switch (state_) {
            case State::data:
                if (c == kIac) {
                    state_ = State::command;
                } else if (afterCr_ && (c == kLf || c == kNul)) {
                    // Only the first LF or NUL after a CR is swallowed: CR LF LF gives CR CR.
                    afterCr_ = false;
                } else if (c == kLf) {
                    // Some clients send Enter as a bare LF.
                    buffer[out++] = kCr;
                } else {
                    buffer[out++] = c;
                    afterCr_ = c == kCr;
                }
                break;
            case State::command:
                if (c == kIac) {
                    buffer[out++] = kIac;
                    // An escaped 0xFF is data, so an LF after it no longer belongs to an earlier
                    // CR.
                    afterCr_ = false;
                    state_ = State::data;
                } else if (c == kDo || c == kDont || c == kWill || c == kWont) {
                    state_ = State::option;
                } else if (c == kSb) {
                    state_ = State::subnegotiation;
                    subLength_ = 0;
                } else {
                    state_ = State::data;   // a two-byte command (NOP, GA, AYT...)
                }
                break;
            case State::option:
                state_ = State::data;
                break;
            case State::subnegotiation:
                if (c == kIac) {
                    state_ = State::subnegotiationCommand;
                } else {
                    SubnegotiationByte(c);
                }
                break;
            case State::subnegotiationCommand:
                // IAC SE ends it; IAC IAC is an escaped 0xFF inside it.
                if (c == kSe) {
                    EndSubnegotiation();
                    state_ = State::data;
                } else {
                    SubnegotiationByte(c);
                    state_ = State::subnegotiation;
                }
                break;
        }
    }
    return out;
}

void TelnetFilter::SubnegotiationByte(uint8_t c) {
    if (subLength_ < sizeof sub_) {
        sub_[subLength_] = c;
    }
    // Counted even when not stored, so an overlong sub-negotiation fails the exact length test at
    // its end.
    ++subLength_;
}

void TelnetFilter::EndSubnegotiation() {
    // A window report is the option and four bytes: 31 0 132 0 50 gives 0 * 256 + 132 = 132
    // columns. The height is not used.
    if (subLength_ == sizeof sub_ && sub_[0] == kNaws) {
        columns_ = sub_[1] * 256 + sub_[2];
    }
}

}   // namespace kit
