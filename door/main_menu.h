// The main menu's drawing procedures, which the kit also runs after a sysop
// chat or shell while the menu is on screen.
#pragma once

#include <string>

void RedrawMainMenu();
void DrawRipMainMenu();
// The RIPscrip main screen as sent, today's date and the packet date filled in.
std::string RipMainMenuScript(const char* today, const char* packetDate);
