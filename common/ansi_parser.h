// The ANSI parser, apart from any screen: bytes in, actions out. A
// dispatcher (AnsiActions) turns the actions into changes of a model.
//
//   printable byte or unknown control  -> Print
//   C0 control (also inside a sequence)  -> Execute
//   ESC and one byte (not '[')           -> Escape
//   ESC [ numbers ; ... final            -> ControlSequence
//
// Private sequences (ESC [ ? ..., ESC [ < ...), intermediates, parameters
// that are not numbers, the RIPscrip query ESC [ ! and sequences longer
// than the limit are swallowed: no action, nothing shown.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

struct CsiParameters {
    std::array<int, 16> values{};
    int count = 0;
    // Parameter i, or `missing` when it is absent or zero.
    int Arg(int i, int missing) const { return i < count && values[i] > 0 ? values[i] : missing; }
    // Parameter i as given (0 when absent).
    int Mode(int i) const { return i < count ? values[i] : 0; }
};

class AnsiActions {
public:
    virtual ~AnsiActions() = default;
    virtual void Print(uint8_t byte) = 0;
    // A run of printable bytes on the ground, as Print of each.
    virtual void PrintRun(std::string_view run) {
        for (char c : run) {
            Print(static_cast<uint8_t>(c));
        }
    }
    virtual void Execute(uint8_t control) = 0;
    virtual void Escape(uint8_t final) = 0;
    virtual void ControlSequence(uint8_t final, const CsiParameters& parameters) = 0;
};

class AnsiParser {
public:
    // A sequence longer than this is noise; it is dropped, not shown.
    static constexpr std::size_t kMaxSequence = 40;

    void Feed(uint8_t byte, AnsiActions& actions);
    // Text between sequences goes to the actions as whole runs.
    void Feed(std::string_view text, AnsiActions& actions);
    bool InSequence() const { return !sequence_.empty(); }

private:
    // The sequence so far, ESC included; empty on the ground.
    std::string sequence_;
};

// Numbers between ';' (empty ones 0, each at most 9999, the first 16
// kept); false when a field is not a number or the text is private.
bool ParseCsiParameters(std::string_view text, CsiParameters& out);
