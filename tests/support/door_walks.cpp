/*
 * Types menu keys into a running door and waits for the text that marks the next screen. The walks
 * go through `Step`, which turns a failed send or a timeout into a message, with the screen dump
 * for a timeout; a longer walk returns the first failure unchanged and types nothing more. A walk
 * assumes that the door already shows the screen it starts from. `ExitToBbs` differs in its last
 * step: it waits for the process to end, not for text.
 */
#include "tests/support/door_walks.h"

namespace harness {

namespace {

// Sends keys and waits for text; a failure says which step and shows the
// screen.
::testing::AssertionResult Step(Session& door, std::string_view keys, std::string_view text, int timeoutMs) {
    // With empty keys nothing is sent and the step only waits, which is how `MainMenuShown` uses
    // it.
    if (!keys.empty() && !door.Send(keys)) {
        return ::testing::AssertionFailure() << "could not type " << ::testing::PrintToString(std::string(keys));
    }
    if (!door.WaitForText(text, timeoutMs)) {
        return ::testing::AssertionFailure()
               << "no \"" << text << "\" after " << ::testing::PrintToString(std::string(keys)) << "\n"
               << door.Screen().Dump();
    }
    return ::testing::AssertionSuccess();
}

}   // namespace

Session LocalDoor(const std::string& directory) {
    return Session({KSTREAD_BIN, "LOCAL"}, Link::Pty(), {.workingDirectory = directory});
}

::testing::AssertionResult MainMenuShown(Session& door, int timeoutMs) {
    return Step(door, "", "Read Articles", timeoutMs);
}

::testing::AssertionResult OpenSectionMenu(Session& door, int timeoutMs) {
    if (!door.Send("R")) return ::testing::AssertionFailure() << "could not type R";
    return Step(door, "\r", "Select Article", timeoutMs);
}

::testing::AssertionResult OpenSection(Session& door, int section, std::string_view shown, int timeoutMs) {
    if (auto menu = OpenSectionMenu(door, timeoutMs); !menu) return menu;
    if (!door.Send(std::to_string(section))) return ::testing::AssertionFailure() << "could not type " << section;
    return Step(door, "\r", shown, timeoutMs);
}

::testing::AssertionResult BackToMainMenu(Session& door, int timeoutMs) {
    if (auto menu = Step(door, "X", "Select Article", timeoutMs); !menu) return menu;
    return Step(door, "X", "Main Menu", timeoutMs);
}

::testing::AssertionResult ExitToBbs(Session& door, int timeoutMs) {
    if (!door.Send("X") || !door.Send("\r")) return ::testing::AssertionFailure() << "could not type X, Enter";
    const int status = door.WaitExit(timeoutMs);
    // A non-zero status fails the walk even though the door has ended.
    if (status != 0) {
        return ::testing::AssertionFailure() << "ended with " << status << "\n" << door.Screen().Dump();
    }
    return ::testing::AssertionSuccess();
}

}   // namespace harness
