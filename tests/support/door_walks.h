// The walks through the door's menus that end-to-end tests take on their
// way to what they look at, typed as the one at the session's screen types
// them (the caller when there is one, else the sysop at the console):
//
//   harness::Session door = harness::LocalDoor(dir.Path());
//   ASSERT_TRUE(harness::MainMenuShown(door, 5000)) << door.Console().Dump();
//   ASSERT_TRUE(harness::OpenSection(door, 3, "SportsLine - 12/21/2026", 5000));
//   ...
//   ASSERT_TRUE(harness::BackToMainMenu(door, 5000));
//   EXPECT_TRUE(harness::ExitToBbs(door, 5000));
//
// Each walk waits for every screen on its way; a failure names the step and
// shows the screen.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tests/support/harness.h"

namespace harness {

// kstread LOCAL on a pty in directory (which holds its KSTREAD.CFG): the
// sysop at the console, nobody on a line.
Session LocalDoor(const std::string& directory);

// The main menu is drawn (its Read Articles item is on the screen).
::testing::AssertionResult MainMenuShown(Session& door, int timeoutMs);
// From the main menu to the section menu: R, Enter.
::testing::AssertionResult OpenSectionMenu(Session& door, int timeoutMs);
// From the main menu into a section: R, Enter, its digit (1-8), Enter;
// holds once shown (the page's title line, say) is on the screen.
::testing::AssertionResult OpenSection(Session& door, int section, std::string_view shown, int timeoutMs);
// From a section's page back to the main menu: X to the section menu, X.
::testing::AssertionResult BackToMainMenu(Session& door, int timeoutMs);
// From the main menu out of the door: X, Enter; holds once it has ended
// with errorlevel 0.
::testing::AssertionResult ExitToBbs(Session& door, int timeoutMs);

}   // namespace harness
