// Output to the caller and the local screen: the door's text, colours and
// cursor both ways, the caller's buffer flushed to the link, and Present,
// which ends one screen change (the link flushed, the console drawn).
#include "door/kit/kit_output.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "door/kit/door_kit.h"
#include "door/kit/kit_session.h"

namespace kit {

namespace {
constexpr uint8_t kFormFeed = 12;
// RIP text prefix of the clear-screen form feed.
constexpr std::string_view kRipClear = "!|*!|w0000270M12";
constexpr std::string_view kAnsiClear = "\x1b[2J\x1b[H";
constexpr std::string_view kClearLine = "\x1b[K";

// Terminal queries: the door waits for their answer without calling the
// kit (TimedWait), so text holding one goes out at once.
bool HoldsTerminalQuery(std::string_view text) {
    return text.find("\x1b[!") != std::string_view::npos || text.find(
                                                                "\x1b"
                                                                "0000$") != std::string_view::npos;
}

// ESC [ 0 ; ... m: the attribute from a terminal in any state.
std::string FullSgr(uint8_t attribute) {
    static constexpr char kAnsiDigit[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};
    std::string bytes = "\x1b[0";
    if (attribute & 0x08) bytes += ";1";
    if (attribute & 0x80) bytes += ";5";
    bytes += ";3";
    bytes += kAnsiDigit[attribute & 7];
    bytes += ";4";
    bytes += kAnsiDigit[(attribute >> 4) & 7];
    bytes += 'm';
    return bytes;
}

// ESC [ m, ESC [ 0 m or ESC [ 0 ; ... m.
bool HasSgrReset(std::string_view text) {
    for (std::size_t at = text.find("\x1b["); at != std::string_view::npos; at = text.find("\x1b[", at + 2)) {
        const std::string_view rest = text.substr(at + 2);
        if (rest.starts_with("m") || rest.starts_with("0m") || rest.starts_with("0;")) {
            return true;
        }
    }
    return false;
}

// DoorPrintf's colour markers: the marker character, two hexadecimal
// digits, then the delimiter (when it is not 0) set the attribute, e.g.
// "`1F`" for bright white on blue.
void DisplayWithColourMarkers(std::string_view text) {
    const char marker = doorControl.printfColourChar;
    const char delimiter = doorControl.printfColourDelimiter;
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t length = delimiter != 0 ? 4 : 3;
        if (text[i] == marker && i + length <= text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0 &&
            (delimiter == 0 || text[i + 3] == delimiter)) {
            DisplayText(text.substr(start, i - start));
            DoorSetAttribute(static_cast<uint8_t>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
            i += length;
            start = i;
        } else {
            ++i;
        }
    }
    DisplayText(text.substr(start));
}

}   // namespace

bool CallerHasAnsi() { return doorControl.callerHasAnsi != 0; }

namespace {

bool CallerTakesOutput(const Session& s) { return s.link && !s.carrierLost; }

void FlushIfBig(const Session& s) {
    if (s.caller.Big()) {
        FlushCallerOutput();
    }
}

}   // namespace

void SendToCaller(std::string_view bytes) {
    Session& s = TheSession();
    if (!CallerTakesOutput(s) || bytes.empty()) {
        return;
    }
    s.caller.Send(bytes);
    FlushIfBig(s);
}

void SendOverlayToCaller(std::string_view bytes) {
    Session& s = TheSession();
    if (CallerTakesOutput(s)) {
        s.caller.SendOverlay(bytes);
    }
}

void FlushCallerOutput() {
    Session& s = TheSession();
    std::string& buffer = s.caller.Buffer();
    if (buffer.empty()) {
        return;
    }
    if (!s.link || s.carrierLost) {
        buffer.clear();
        return;
    }
    const bool sent = s.link->Write(reinterpret_cast<const uint8_t*>(buffer.data()), buffer.size());
    buffer.clear();
    if (s.refreshQuietMs > 0) {
        s.lastTrafficMs = NowMs();
    }
    if (!sent && s.pendingEnd != 0 && !s.exiting) {
        // The write gave up on a caller who does not read: nothing more
        // goes to them, and the end that came meanwhile is the one.
        s.carrierLost = true;
        s.caller.Drop();
        const int errorlevel = s.pendingEnd;
        s.pendingEnd = 0;
        EndSession(errorlevel);
    } else if (!sent) {
        LoseCarrier();
    }
}

void Present() {
    Session& s = TheSession();
    FlushCallerOutput();
    if (s.console && s.screen.dirty) {
        std::string status[2];
        const bool withStatus = StatusRowsShown(s) > 0;
        if (withStatus) {
            status[0] = StatusRowText(0);
            status[1] = StatusRowText(1);
        }
        ConsoleOverlay overlay;
        if (s.warning != WarningKind::none) {
            overlay.row = s.screen.UsableRows();
            overlay.text =
                s.warning == WarningKind::time ? std::string(kTimeWarningText) : std::string(kIdleWarningText);
        }
        // A frame the console's terminal could not take yet stays due.
        s.consoleBehind = !s.console->Draw(s.screen, withStatus ? status : nullptr, overlay);
        s.screen.dirty = s.consoleBehind;
    }
}

void DisplayText(std::string_view text) {
    Session& s = TheSession();
    SendToCaller(text);
    if (LocalScreen* local = s.KeptScreen()) local->WriteLiteral(text);
    if (HoldsTerminalQuery(text)) {
        FlushCallerOutput();
    }
}

void SetAttribute(uint8_t attribute) {
    Session& s = TheSession();
    if (CallerHasAnsi() && !s.callerColourSent && s.link) {
        // What the BBS left on the caller's terminal is not known: the first
        // colour starts from a full reset.
        SendToCaller(FullSgr(attribute));
        s.callerColourSent = true;
    } else if (CallerHasAnsi() && CallerTakesOutput(s)) {
        s.caller.SendAttribute(attribute);
        FlushIfBig(s);
    }
    if (LocalScreen* local = s.KeptScreen()) local->SetAttribute(attribute);
}

int CallerColumns() {
    const Session& s = TheSession();
    const int reported = s.link ? s.link->ReportedColumns() : 0;
    return std::min(reported > 0 ? reported : s.callerColumns, kMaxCallerColumns);
}

// A terminal that erases in its own default colours (GNU screen without
// defbce) is shown the erased cells as blanks in the current colour: to the
// end of the row, or (whole) every row from the top. The cursor goes back;
// the caller's model already holds the erase.
void PaintErasedCells(bool wholeScreen) {
    Session& s = TheSession();
    if (s.paintsErasedCells || !s.link) {
        return;
    }
    const LocalScreen& model = s.caller.Screen();
    const int columns = std::max(CallerColumns(), static_cast<int>(LocalScreen::kColumns));
    const int row = model.CursorRow();
    const int column = model.CursorColumn();
    std::string bytes;
    if (wholeScreen) {
        for (int r = 1; r <= model.UsableRows(); ++r) {
            bytes += CursorTo(r, 1);
            bytes.append(static_cast<std::size_t>(columns), ' ');
        }
    } else if (column <= columns) {
        bytes.append(static_cast<std::size_t>(columns - column + 1), ' ');
    }
    bytes += CursorTo(row, column);
    SendOverlayToCaller(bytes);
}

void DisplayInColour(std::string_view text, uint8_t attribute) {
    CheckPendingEnd();
    SetAttribute(attribute);
    CheckPendingEnd();
    DisplayText(text);
}

}   // namespace kit

using namespace kit;

void DoorClearScreen() {
    Session& s = TheSession();
    CheckPendingEnd();
    std::string bytes;
    if (doorControl.callerHasRip) {
        bytes += kRipClear;
    }
    bytes.push_back(static_cast<char>(kFormFeed));
    if (CallerHasAnsi()) {
        bytes += kAnsiClear;
    }
    SendToCaller(bytes);
    if (CallerHasAnsi()) {
        PaintErasedCells(true);
    }
    if (LocalScreen* local = s.KeptScreen()) local->Clear();
}

void DoorClearLine() {
    CheckPendingEnd();
    if (CallerHasAnsi()) {
        SendToCaller(kClearLine);
        PaintErasedCells(false);
    }
    if (LocalScreen* local = TheSession().KeptScreen()) local->ClearToEndOfLine();
}

void DoorSetCursor(int16_t row, int16_t column) {
    CheckPendingEnd();
    Session& s = TheSession();
    if (CallerHasAnsi() && CallerTakesOutput(s)) {
        s.caller.SendCursorTo(row, column);
        FlushIfBig(s);
    }
    if (LocalScreen* local = s.KeptScreen()) local->SetCursor(row, column);
}

int16_t DoorCallerColumns() { return static_cast<int16_t>(CallerColumns()); }

void DoorSetAttribute(uint8_t attribute) {
    CheckPendingEnd();
    SetAttribute(attribute);
}

void DoorDisplay(std::string_view text) {
    CheckPendingEnd();
    DisplayText(text);
}

void DoorDisplayEmulated(std::string_view text, bool toCaller) {
    CheckPendingEnd();
    if (toCaller) {
        // Text that resets the colour itself leaves nothing of the BBS's.
        Session& s = TheSession();
        if (!s.callerColourSent && HasSgrReset(text)) {
            s.callerColourSent = true;
        }
        SendToCaller(text);
    }
    if (LocalScreen* local = TheSession().KeptScreen()) local->WriteEmulated(text);
}

void DoorPrintf(const char* format, ...) {
    CheckPendingEnd();
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (length > 0) {
        text.resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<std::size_t>(length));
    }
    va_end(args);
    if (doorControl.printfColourChar != 0) {
        DisplayWithColourMarkers(text);
    } else {
        DisplayText(text);
    }
}

void DoorPutChar(char character) {
    CheckPendingEnd();
    DisplayText(std::string_view(&character, 1));
}
