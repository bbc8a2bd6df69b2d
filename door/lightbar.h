// The lightbar menu behind every menu of the door: it owns the items, the
// bar, the keys, the kit's redraw hooks and the selection they read, in both
// faces (a bar on an ANSI screen, one scene of buttons in RIPscrip). A screen
// gives a constant LightbarMenu of its data and says what Enter does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "door/kit/door_kit.h"
#include "door/menu_frame.h"

// What Enter did, and so what the menu does next.
enum class AfterEnter {
    stay,          // the screen is as it was (a bell, say)
    leave,         // the menu is done
    redrawBody,    // a sub-screen used the rows below the title box
    redrawWhole,   // a sub-screen used the whole screen
};

// The box around the items on an ANSI screen, from row 10: its heading row,
// a blank row, the items, a blank row and its bottom row.
struct MenuBox {
    enum class Shape {
        // One text written from row 10, column 1: every line led by
        // lineLead (a cursor-forward), then the dates and the bottom bar.
        oneText,
        // The bottom bar first, then every row placed with the cursor at
        // the menu's column, then the dates.
        rowByRow,
    };
    Shape shape;
    std::string_view heading;
    std::string_view blank;
    std::string_view bottom;
    // oneText: what leads every line, what leads the heading's line after
    // it, what ends every line above the bottom row, and whether the bottom
    // row ends the line.
    std::string_view lineLead = {};
    std::string_view headingLead = {};
    std::string_view lineTail = {};
    bool breakAfterBottom = false;
    // rowByRow: the item colour is set before the cursor goes to the
    // heading rather than after.
    bool colourBeforeHeading = false;
};

struct LightbarMenu {
    int16_t firstRow;   // of the first item
    int16_t column;     // of the items and the box
    uint8_t itemColour;
    uint8_t barColour;
    MenuBox box;
    // The keys that pick an item, in item order; with none, the digits
    // from 1 do.
    std::string_view letters;
    // Digits up to this one that name no item ring the bell; others (and
    // all, when 0) do nothing.
    int16_t bellDigits;
    // A sub-menu: X leaves it, and the bottom bar says so. The main menu
    // has X among its letters instead.
    bool xLeaves;
    // The first screen clears the screen and draws the title box; a
    // sub-menu is drawn under the title box already shown.
    bool opensWhole;
    int16_t (*count)();
    // The item the bar starts on, and stands on when nothing is shown.
    int16_t (*first)();
    // An item's text as it is written under the bar: a text of its own, or
    // one built in scratch (which the caller keeps from item to item, so a
    // key's redraw allocates nothing).
    std::string_view (*item)(int16_t index, std::string& scratch);
    // The RIPscrip face, without the query turning the cursor off.
    std::string (*ripScene)();
    AfterEnter (*enter)(int16_t selection);
    // The screen's redraw procedures for the kit's hooks; each only calls
    // RedrawMenu or SendRipMenu with this menu.
    DoorHook ansiRedraw;
    DoorHook ripRedraw;
    // Drawn after the body on an ANSI screen (the main menu's line of what
    // is new); none for the others.
    DoorHook afterBody = nullptr;
};

// Shows the menu and runs it until it leaves. While it runs,
// session.menuSelection points at its selection; it points back where it
// did before when the menu returns.
void RunMenu(const LightbarMenu& menu);

// The whole ANSI screen: title box, body and the bar on the item
// session.menuSelection names (on first() when it names none).
void RedrawMenu(const LightbarMenu& menu);
// The rows below the title box without the bar.
void DrawMenuBody(const LightbarMenu& menu);
// The RIPscrip scene, then the cursor-off query.
void SendRipMenu(const LightbarMenu& menu);

// The oneText box as it is written.
std::string MenuBoxText(const LightbarMenu& menu);
