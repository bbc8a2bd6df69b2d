#include "door/lightbar.h"

#include "door/door_state.h"
#include "door/kit/door_kit.h"
#include "door/screens.h"

namespace {

constexpr char kBell = 7;
constexpr int16_t kBoxRow = 10;
constexpr std::string_view kLineBreak = "\r\n";

bool Rip() { return session.ripMode != 0; }

// The selection of the menu now shown, alive while it runs; whatever
// session.menuSelection pointed at before is pointed at again on return.
class ShownSelection {
public:
    // Menus can nest: one opened from enter puts its own selection here, and its destructor gives
    // the outer menu's back on whichever path it returns.
    explicit ShownSelection(int16_t first) : selection(first), saved_(session.menuSelection) {
        session.menuSelection = &selection;
    }
    ~ShownSelection() { session.menuSelection = saved_; }
    ShownSelection(const ShownSelection&) = delete;
    ShownSelection& operator=(const ShownSelection&) = delete;

    int16_t selection;

private:
    int16_t* saved_;
};

// Room for the items built on the way (a menu's items are short).
std::string& ItemScratch() {
    // One string serves all items, so an item's text must be used or copied before the next one is
    // asked for.
    static std::string scratch;
    return scratch;
}

void DrawItem(const LightbarMenu& menu, int16_t index, bool asBar) {
    DoorSetCursor(static_cast<int16_t>(menu.firstRow + index), menu.column);
    DoorSetAttribute(asBar ? menu.barColour : menu.itemColour);
    DoorDisplayEmulated(menu.item(index, ItemScratch()));
}

void MoveBar(const LightbarMenu& menu, int16_t& selection, int16_t to) {
    // Item keys reach this in RIP mode too: the selection changes for a later Enter, but nothing
    // is painted.
    if (Rip()) {
        selection = to;
        return;
    }
    // The old item loses its bar before selection changes, as afterwards its index is gone. When
    // to is the same item, the second draw wins and the bar stays.
    DrawItem(menu, selection, false);
    selection = to;
    DrawItem(menu, selection, true);
    ParkCursor();
}

void DrawRowByRowBox(const LightbarMenu& menu) {
    const MenuBox& box = menu.box;
    const int16_t count = menu.count();
    // Both branches end with the same cursor and colour; just the order of the two calls differs.
    if (box.colourBeforeHeading) {
        DoorSetAttribute(menu.itemColour);
        DoorSetCursor(kBoxRow, menu.column);
    } else {
        DoorSetCursor(kBoxRow, menu.column);
        DoorSetAttribute(menu.itemColour);
    }
    DoorDisplayEmulated(box.heading);
    DisplayAt(kBoxRow + 1, menu.column, box.blank);
    // Items are drawn here without a colour of their own; the bar is laid over one of them later.
    // With firstRow 12 and three items they take rows 12 to 14, the blank goes on 15 and the
    // bottom on 16.
    for (int16_t i = 0; i < count; ++i) {
        DoorSetCursor(static_cast<int16_t>(menu.firstRow + i), menu.column);
        DoorDisplayEmulated(menu.item(i, ItemScratch()));
    }
    DisplayAt(static_cast<int16_t>(menu.firstRow + count), menu.column, box.blank);
    DisplayAt(static_cast<int16_t>(menu.firstRow + count + 1), menu.column, box.bottom);
}

// The bar's item: where session.menuSelection points, if that is an item.
int16_t ShownItem(const LightbarMenu& menu) {
    const int16_t fallback = menu.first();
    const int16_t item = session.menuSelection != nullptr ? *session.menuSelection : fallback;
    // The fallback is checked against the count as well, so a first() out of range also gives item
    // 0.
    return item >= 0 && item < menu.count() ? item : 0;
}

void InstallHooks(const LightbarMenu& menu) { InstallRedrawHooks(Rip() ? menu.ripRedraw : menu.ansiRedraw); }

void ShowBodyAndBar(const LightbarMenu& menu, int16_t selection) {
    DrawMenuBody(menu);
    DrawItem(menu, selection, true);
    ParkCursor();
}

void Redraw(const LightbarMenu& menu) {
    if (Rip()) {
        SendRipMenu(menu);
    } else {
        RedrawMenu(menu);
    }
}

// Up and Left: the item before, the last after the first; Down and Right
// the other way round.
int16_t Step(const LightbarMenu& menu, int16_t selection, int16_t by) {
    const int16_t count = menu.count();
    // An empty menu would otherwise divide by zero below.
    if (count <= 0) return selection;
    // Adding count keeps the left side from going negative, where % would give a negative index.
    // With 4 items, Up from 0 gives (0 + 4 - 1) % 4 = 3, and Down from 3 gives 8 % 4 = 0.
    return static_cast<int16_t>((selection + count + by) % count);
}

// The item a letter or digit names: -1 for none, -2 for a digit that rings
// the bell.
int16_t ItemForKey(const LightbarMenu& menu, int16_t key) {
    // Keys outside one byte are refused before the cast to char, which could otherwise turn them
    // into a letter.
    if (key <= 0 || key >= 256) return -1;
    // A letter's place in the string is its item's index. A menu with letters never gets to the
    // digit rules below.
    if (!menu.letters.empty()) {
        const std::size_t at = menu.letters.find(static_cast<char>(key));
        return at == std::string_view::npos ? -1 : static_cast<int16_t>(at);
    }
    if (key < '1' || key > '9') return -1;
    const int16_t index = static_cast<int16_t>(key - '1');
    if (index < menu.count()) return index;
    // With 3 items and bellDigits 5, the keys 4 and 5 ring the bell and 6 does nothing.
    return index < menu.bellDigits ? -2 : -1;
}

}   // namespace

void DrawMenuBody(const LightbarMenu& menu) {
    const BottomBar bar = menu.xLeaves ? BottomBar::exitAndRedraw : BottomBar::redrawOnly;
    MakeTodayDate();
    ClearMenuRows();
    if (menu.box.shape == MenuBox::Shape::oneText) {
        // The text starts in column 1 and its line breaks return there, so any indent must be part
        // of the text itself.
        DoorSetCursor(kBoxRow, 1);
        DoorDisplayEmulated(MenuBoxText(menu));
        DrawDateLines();
        DrawBottomBar(bar);
    } else {
        DrawBottomBar(bar);
        DrawRowByRowBox(menu);
        DrawDateLines();
    }
    // Runs before the bar is drawn, since the callers here add the bar after the body.
    if (menu.afterBody != nullptr) menu.afterBody();
}

std::string MenuBoxText(const LightbarMenu& menu) {
    const MenuBox& box = menu.box;
    std::string text;
    // Copies each piece into text at once, which is what allows the items to share the scratch
    // string.
    auto line = [&](std::string_view lead, std::string_view row, std::string_view tail, bool lineBreak) {
        text += box.lineLead;
        text += lead;
        text += row;
        text += tail;
        if (lineBreak) text += kLineBreak;
    };
    line(box.headingLead, box.heading, box.lineTail, true);
    line({}, box.blank, box.lineTail, true);
    for (int16_t i = 0; i < menu.count(); ++i) {
        line({}, menu.item(i, ItemScratch()), box.lineTail, true);
    }
    line({}, box.blank, box.lineTail, true);
    line({}, box.bottom, {}, box.breakAfterBottom);
    return text;
}

void RedrawMenu(const LightbarMenu& menu) {
    DoorSetAttribute(0x0F);
    DoorClearScreen();
    DisplayTitleBox();
    // The bar's place comes from the session, not from a parameter, so this can be called with
    // just the menu at hand.
    ShowBodyAndBar(menu, ShownItem(menu));
}

void SendRipMenu(const LightbarMenu& menu) {
    MakeTodayDate();
    DoorDisplay(menu.ripScene());
    DoorDisplay(kRipCursorOff);
}

void RunMenu(const LightbarMenu& menu) {
    ShownSelection shown(menu.first());
    int16_t& selection = shown.selection;
    InstallHooks(menu);
    if (Rip() || menu.opensWhole) {
        Redraw(menu);
    } else {
        ShowBodyAndBar(menu, selection);
    }

    for (;;) {
        const int16_t key = UpperCaseKey(ReadCallerKey());
        switch (key) {
            case kKeyUp:
            case kKeyPageUp:
            case kKeyLeft:
                if (!Rip()) MoveBar(menu, selection, Step(menu, selection, -1));
                continue;
            case kKeyDown:
            case kKeyPageDown:
            case kKeyRight:
                if (!Rip()) MoveBar(menu, selection, Step(menu, selection, 1));
                continue;
            case kKeyCtrlR:
                // A window resized during the call is drawn at its new width.
                DoorMeasureCallerWidth();
                Redraw(menu);
                continue;
            case kKeyEnter:
                break;
            default:
                if (key == 'X' && menu.xLeaves) return;
                const int16_t item = ItemForKey(menu, key);
                if (item >= 0) {
                    MoveBar(menu, selection, item);
                } else if (item == -2) {
                    DoorPutChar(kBell);
                }
                continue;
        }

        const AfterEnter after = menu.enter(selection);
        if (after == AfterEnter::leave) return;
        if (after == AfterEnter::stay) continue;
        // A sub-screen had the hooks; they and the screen are ours again.
        InstallHooks(menu);
        if (Rip() || after == AfterEnter::redrawWhole) {
            Redraw(menu);
        } else {
            ShowBodyAndBar(menu, selection);
        }
    }
}
