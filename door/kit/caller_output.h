// What goes to the caller: a buffer written to the link in one call per
// screen change, and a model of the caller's own screen fed with every byte
// the door sends, so the kit always knows the caller's attribute and can put
// a row back after a warning.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "door/kit/local_screen.h"

namespace kit {

// The shortest SGR sequence (built from 0, 1, 5, 30-37, 40-47) that takes a
// terminal from one PC attribute to another; empty when they are equal.
std::string ShortestSgr(uint8_t from, uint8_t to);
// The same into a buffer; returns its length (0 when they are equal).
inline constexpr std::size_t kSgrSize = 24;
std::size_t FormatShortestSgr(char (&text)[kSgrSize], uint8_t from, uint8_t to);
// The text with every SGR reset in it spelled out as DOS meant it: light
// grey on black, for the colour the same sequence does not set itself
// ("ESC [ 0 ; 1 ; 47 m" gains ";37", "ESC [ 0 m" ";37;40").
std::string SpellOutResets(std::string_view bytes);
// ESC [ row ; column H.
std::string CursorTo(int row, int column);
// The same into a buffer (no printf on every key); returns its length.
inline constexpr std::size_t kCursorToSize = 32;
std::size_t FormatCursorTo(char (&text)[kCursorToSize], int row, int column);

class CallerOutput {
public:
    // Written out early when a door builds a screen bigger than this.
    static constexpr std::size_t kFlushSize = 16 * 1024;
    // The largest number the parser keeps as it is.
    static constexpr int kMaxParameter = 9999;

    void Reset(int callerRows);
    // Door bytes: buffered and run through the caller's model.
    void Send(std::string_view bytes);
    // ESC [ row ; column H and the shortest SGR from the model's attribute:
    // the same bytes and model as Send of them, without the parser.
    void SendCursorTo(int row, int column);
    void SendAttribute(uint8_t attribute);
    // Kit overlays (warnings): buffered but kept out of the model, so the
    // model still shows what lies under them.
    void SendOverlay(std::string_view bytes) { Append(bytes); }
    // A UTF-8 caller: the door's CP437 goes out as UTF-8 (the model keeps
    // CP437), and a bright foreground is spelled with its bright colour
    // (90-97) besides bold, for terminals that do not brighten bold.
    void SetUtf8(bool on) {
        utf8_ = on;
        wireAttribute_ = screen_.Attribute();
    }
    void Drop() { buffer_.clear(); }

    const LocalScreen& Screen() const { return screen_; }
    std::string& Buffer() { return buffer_; }
    bool Big() const { return buffer_.size() >= kFlushSize; }

    // Bytes that redraw one row of the caller's model (columns 1 to 79, the
    // last one would wrap), starting from attribute `from`, and put the
    // cursor and attribute back as the model has them.
    std::string RedrawRow(int row, uint8_t from) const;
    // Bytes that redraw the whole model (after chat or shell), starting
    // from the attribute the terminal has.
    std::string RedrawAll(uint8_t from) const;
    // Puts an earlier copy of the model back (what RedrawAll then draws).
    void ReplaceScreen(const LocalScreen& screen) { screen_ = screen; }

private:
    void Append(std::string_view bytes);
    void AppendUtf8(std::string_view bytes);

    LocalScreen screen_;
    bool utf8_ = false;
    std::string buffer_;
    // What the UTF-8 caller's terminal was last told, for the bright
    // colours: its attribute, and an SGR the last bytes left open.
    uint8_t wireAttribute_ = 0x07;
    enum class Sgr : uint8_t { none, escape, parameters, other } sgr_ = Sgr::none;
    std::string sgrParameters_;
};

}   // namespace kit
