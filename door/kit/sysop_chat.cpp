// Sysop chat (Alt-C): both sides type, each in its own colour, on both
// screens; Esc on the local keyboard ends it.
#include <deque>
#include <string>

#include "door/kit/door_kit.h"
#include "door/kit/kit_output.h"
#include "door/kit/kit_session.h"
#include "door/kit/kit_signals.h"
#include "door/kit/local_keys.h"
#include "door/kit/poll_set.h"
#include "door/kit/sysop.h"
#include "door/kit/watchdog_warnings.h"

namespace kit {

namespace {
// Lets sysop and caller type to each other, and holds the begin and end steps the sysop's shell
// uses too. The begin step keeps a copy of both screens; the end step calls the door's hook or
// puts that copy back. Between them one loop waits for the caller, the console or a signal, then
// echoes each side's keys to both screens. A lost carrier leaves without the end step.
constexpr uint8_t kSysopColour = 0x0E;
constexpr uint8_t kCallerColour = 0x0B;
constexpr uint8_t kNoticeColour = 0x0F;
constexpr uint8_t kEscape = 27;
constexpr std::string_view kChatStartText =
    "\r\nThe sysop would like a word with you.  (Sysop: Esc ends the chat)\r\n\r\n";
constexpr std::string_view kChatEndText = "\r\n\r\nChat ended.\r\n";

void Say(std::string_view text, uint8_t colour) { DisplayInColour(text, colour); }

// One typed key on both screens.
void ChatKey(uint8_t key, uint8_t colour) {
    const LocalScreen& screen = TheSession().screen;
    if (key == '\r') {
        Say("\r\n", colour);
    } else if (key == 8 || key == 127) {
        // The column counts from 1, so a backspace at the left edge does nothing and never climbs
        // to the line above.
        if (screen.CursorColumn() > 1) {
            Say("\b \b", colour);
        }
    } else if (key >= 32) {
        // Lower codes fall through unshown: of CR LF only the CR acts, and a console key whose
        // character is 0 leaves no mark.
        const char c = static_cast<char>(key);
        Say(std::string_view(&c, 1), colour);
    }
}
}   // namespace

ScreenSnapshot TakeSnapshot() {
    Session& s = TheSession();
    return {s.screen, s.caller.Screen()};
}

void RestoreSnapshot(const ScreenSnapshot& snapshot) {
    Session& s = TheSession();
    // Read before the model is replaced: the redraw must start from the colour the terminal has
    // now, not the snapshot's.
    const uint8_t terminalHas = s.caller.Screen().Attribute();
    s.screen = snapshot.local;
    // Set after the copy, which brings the snapshot's own flag with it.
    s.screen.dirty = true;
    s.caller.ReplaceScreen(snapshot.caller);
    if (CallerHasAnsi()) {
        SendOverlayToCaller(s.caller.RedrawAll(terminalHas));
    }
    Present();
}

ScreenSnapshot BeginSysopFunction(void (*beforeHook)()) {
    if (beforeHook != nullptr) {
        beforeHook();
    }
    // Taken after the hook, so whatever the hook drew is part of it.
    ScreenSnapshot before = TakeSnapshot();
    RemoveWarning();
    return before;
}

void EndSysopFunction(void (*afterHook)(), const ScreenSnapshot& before) {
    TheSession().watchdogs.KeyPressed(NowMs());
    if (afterHook != nullptr) {
        afterHook();
    } else {
        RestoreSnapshot(before);
    }
    Present();
}

void RunSysopChat() {
    Session& s = TheSession();
    const ScreenSnapshot before = BeginSysopFunction(doorControl.beforeChatHook);
    Say(kChatStartText, kNoticeColour);
    bool chatting = true;
    while (chatting) {
        Present();
        if (!s.console) {
            break;   // its terminal hung up while the chat's text went out
        }
        PollSet set;
        set.Add(s.link->PollFd());
        set.Add(s.console->InputFd());
        set.Add(SignalWakeFd());
        // A console frame that could not go out yet is tried again soon.
        set.Wait(s.consoleBehind ? kConsoleRetryMs : -1);
        ActOnPendingEnd();
        if (!s.console) {
            break;   // its terminal hung up: nobody is left to chat with
        }
        uint8_t buffer[256];
        const long n = s.link->Read(buffer, sizeof buffer);
        if (n < 0) {
            LoseCarrier();
            return;
        }
        // With the keyboard off the caller's bytes are still read, but none is shown.
        for (long i = 0; i < n && !s.keyboardOff; ++i) {
            ChatKey(buffer[i], kCallerColour);
        }
        std::deque<uint16_t> keys;
        if (s.console) {
            s.console->ReadKeys(keys);
        }
        if (!s.console || s.console->Gone()) {
            // Nobody is at the console any more: the chat is over.
            ConsoleWentAway();
            break;
        }
        for (const uint16_t key : keys) {
            // The high byte is the scan code, the low byte the character: 0x1C0D gives scan 0x1C
            // and character 0x0D, a carriage return.
            const auto scan = static_cast<uint8_t>(key >> 8);
            const auto character = static_cast<uint8_t>(key & 0xFF);
            // Keys queued behind Esc are dropped with this local queue.
            if (character == kEscape) {
                chatting = false;
                break;
            }
            if (character == 0 && scan == kScanAltH) {
                EndSession(kExitSysopHangup);
            } else if (character == 0 && scan == kScanAltD) {
                EndSession(kExitSysopDrop);
            } else {
                ChatKey(character, kSysopColour);
            }
        }
    }
    Say(kChatEndText, kNoticeColour);
    EndSysopFunction(doorControl.afterChatHook, before);
}

}   // namespace kit
