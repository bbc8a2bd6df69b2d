// The least an ncurses program does to show the door's own main menu: the
// terminal set up, the menu's cells drawn (the title box in box-drawing
// characters, the same colours, items and rows, in the UTF-8 locale), one
// refresh, a wait for a key. The start-up benchmark's yardstick for the
// door's console beside bench_curses_floor's smaller menu.
//
// The cells are the sysop's console of `kstread LOCAL` on an 80 x 25 pty
// (the demo packets), read once through the tests' terminal emulator: a
// run of cells in one colour a line, colours in curses' numbering (8..15
// the bright ones, as the door uses them on a terminal with 16 colours).
#include <curses.h>
#include <locale.h>

struct Run {
    short row, column, fg, bg;
    const char* text;
};

static const struct Run kMenu[] = {
    {0, 0, 15, 7, "┌──────────────────────────────────────────────────────────────────────────────┐"},
    {1, 0, 15, 7, "│  "},
    {1, 3, 15, 4, "                                                                          "},
    {1, 77, 15, 7, "  │"},
    {2, 0, 15, 7, "│  "},
    {2, 3, 15, 4, "                        "},
    {2, 27, 11, 4, "Kestrel News Reader v1.00                         "},
    {2, 77, 15, 7, "  │"},
    {3, 0, 15, 7, "│  "},
    {3, 3, 15, 4, "                   Copyright (c) 2026 Kestrel Software                    "},
    {3, 77, 15, 7, "  │"},
    {4, 0, 15, 7, "│  "},
    {4, 3, 15, 4, "                      Written for today's BBS hosts                       "},
    {4, 77, 15, 7, "  │"},
    {5, 0, 15, 7, "│  "},
    {5, 3, 15, 4, "                                                                          "},
    {5, 77, 15, 7, "  │"},
    {6, 0, 15, 7, "└──────────────────────────────────────────────────────────────────────────────┘"},
    {7, 0, 15, 0, "                                                                                "},
    {8, 0, 15, 0, "                                                                                "},
    {9, 0, 11, 0, "Today's Date :"},
    {9, 14, 15, 0, "           "},
    {9, 25, 15, 1, "───────── "},
    {9, 35, 11, 1, "Main Menu "},
    {9, 45, 15, 1, "─────────"},
    {9, 54, 15, 0, "            "},
    {9, 66, 11, 0, "Packet Date :"},
    {9, 79, 15, 0, " "},
    {10, 0, 15, 0, " 12/25/2026              "},
    {10, 25, 15, 1, "                             "},
    {10, 54, 15, 0, "             12/22/2026   "},
    {11, 0, 15, 0, "                         "},
    {11, 25, 15, 4, "     "},
    {11, 30, 11, 4, "R "},
    {11, 32, 15, 4, "- Read Articles       "},
    {11, 54, 15, 0, "                          "},
    {12, 0, 15, 0, "                         "},
    {12, 25, 15, 1, "     "},
    {12, 30, 11, 1, "S "},
    {12, 32, 15, 1, "- Select Packet       "},
    {12, 54, 15, 0, "                          "},
    {13, 0, 15, 0, "                         "},
    {13, 25, 15, 1, "     "},
    {13, 30, 11, 1, "D "},
    {13, 32, 15, 1, "- Download Packet     "},
    {13, 54, 15, 0, "                          "},
    {14, 0, 15, 0, "                         "},
    {14, 25, 15, 1, "     "},
    {14, 30, 11, 1, "X "},
    {14, 32, 15, 1, "- Exit to BBS         "},
    {14, 54, 15, 0, "                          "},
    {15, 0, 15, 0, "                         "},
    {15, 25, 15, 1, "                             "},
    {15, 54, 15, 0, "                          "},
    {16, 0, 15, 0, "                         "},
    {16, 25, 15, 1, "─────────────────────────────"},
    {16, 54, 15, 0, "                          "},
    {17, 0, 15, 0, "                                                                                "},
    {18, 0, 15, 0, "                         "},
    {18, 25, 10, 0, "12 new headlines in 4 sections"},
    {18, 55, 15, 0, "                         "},
    {19, 0, 15, 0, "                                                                                "},
    {20, 0, 15, 0, "                                                                                "},
    {21, 0, 15, 0, "                                                                                "},
    {22, 0, 15, 0, "                                                                                "},
    {23, 0, 15, 0, "                                                                                "},
    {24, 0, 11, 4, "                                                                CTRL-R"},
    {24, 70, 15, 4, " - Redraw"},
    {24, 79, 11, 4, " "},
};

int main(void) {
    setlocale(LC_ALL, "");
    initscr();
    cbreak();
    noecho();
    keypad(stdscr, TRUE);
    start_color();
    // One colour pair for each foreground and background the menu uses.
    short pairFg[64], pairBg[64];
    short pairs = 0;
    for (unsigned k = 0; k < sizeof kMenu / sizeof kMenu[0]; ++k) {
        const struct Run* run = &kMenu[k];
        short pair = 1;
        while (pair <= pairs && (pairFg[pair - 1] != run->fg || pairBg[pair - 1] != run->bg)) ++pair;
        if (pair > pairs) {
            pairFg[pairs] = run->fg;
            pairBg[pairs] = run->bg;
            init_pair(++pairs, run->fg < COLORS ? run->fg : run->fg - 8, run->bg);
        }
        attr_set(run->fg < COLORS ? A_NORMAL : A_BOLD, pair, NULL);
        mvaddstr(run->row, run->column, run->text);
    }
    move(0, 79);
    refresh();
    getch();
    endwin();
    return 0;
}
