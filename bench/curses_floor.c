// The least an ncurses program does to put a menu on the screen: the
// terminal set up, a title box and six coloured items drawn, one refresh,
// a wait for a key. The start-up benchmark's yardstick for the door's
// console.
#include <curses.h>
#include <locale.h>

int main(void) {
    setlocale(LC_ALL, "");
    initscr();
    cbreak();
    noecho();
    keypad(stdscr, TRUE);
    start_color();
    init_pair(1, COLOR_WHITE, COLOR_BLUE);
    init_pair(2, COLOR_YELLOW, COLOR_BLACK);
    init_pair(3, COLOR_BLACK, COLOR_CYAN);
    attron(COLOR_PAIR(1) | A_BOLD);
    for (int row = 1; row <= 4; ++row) mvhline(row, 2, ' ', 76);
    mvaddstr(2, 28, "Kestrel News Reader");
    mvaddstr(3, 24, "Today's Date  12/22/2026");
    attroff(COLOR_PAIR(1) | A_BOLD);
    static const char* const items[] = {"Read today's news", "Choose a packet", "Download the packet",
                                        "New headlines", "Help", "Exit to the BBS"};
    for (int k = 0; k < 6; ++k) {
        attron(COLOR_PAIR(k == 0 ? 3 : 2));
        mvprintw(8 + 2 * k, 28, " %d  %-20s ", k + 1, items[k]);
        attroff(COLOR_PAIR(k == 0 ? 3 : 2));
    }
    mvaddstr(22, 20, "Arrows move, Enter chooses, Ctrl-R Redraw");
    refresh();
    getch();
    endwin();
    return 0;
}
