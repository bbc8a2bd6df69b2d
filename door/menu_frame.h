// The pieces the door's ANSI menu screens draw alike below the title box:
// the cleared menu rows, the two date lines and the bottom bar.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "door/kit/door_kit.h"

// The text, literally, from that cell on.
void DisplayAt(int16_t row, int16_t column, std::string_view text);
// Cursor to row 1, column 80, where every ANSI screen leaves it.
void ParkCursor();
// Attribute 0x0F; rows 10 to the one above screenLength cleared.
void ClearMenuRows();
// "Today's Date :" and "Packet Date :" on row 10, the dates on row 11.
void DrawDateLines();

enum class BottomBar {
    redrawOnly,      // the main menu: "CTRL-R - Redraw" from column 65
    exitAndRedraw,   // the sub-menus: "X - Exit/CTRL-R - Redraw" from column 56
};
void DrawBottomBar(BottomBar bar);

// Keys as ReadCallerKey gives them.
inline constexpr int16_t kKeyEnter = 13;
inline constexpr int16_t kKeyCtrlR = 18;
inline constexpr int16_t kKeyUp = -72;
inline constexpr int16_t kKeyDown = -80;
inline constexpr int16_t kKeyRight = -77;
inline constexpr int16_t kKeyLeft = -75;
// Page Up and Page Down: the viewer pages with them, the menus take them as
// Up and Down.
inline constexpr int16_t kKeyPageUp = -73;
inline constexpr int16_t kKeyPageDown = -81;

// Screens compare keys in capitals; the arrows' negative codes pass unchanged.
int16_t UpperCaseKey(int16_t key);

// The screen on show brings itself back with this after a sysop chat or
// shell.
void InstallRedrawHooks(DoorHook redraw);

// RIPscrip: the query that turns the text cursor off, sent after a scene.
inline constexpr std::string_view kRipCursorOff =
    "!|1\x1b"
    "0000$COFF$\r\n";

// Between two RIPscrip commands: on the same line, or on a line of its own.
inline constexpr std::string_view kRipSameLine = "|";
inline constexpr std::string_view kRipNextLine = "\r\n!|";

// The title frame every menu scene draws: the two boxes, the program's name
// and the credits. The scenes join the boxes (betweenBoxes) and lead to the
// name (beforeName) each in their own way; the text starts with the first
// box's style command and ends after the second credit line.
std::string RipTitleFrame(std::string_view betweenBoxes, std::string_view beforeName);

// The close of the packet and protocol menus' scenes, after the title
// frame: the two dates and the version text (written at versionPosition,
// the "@" command the two scenes place differently), and the end of the
// scene.
std::string RipDatesAndVersion(std::string_view versionPosition);
