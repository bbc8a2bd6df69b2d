#include "setup/setup_input.h"

#include <climits>
#include <cstdlib>
#include <vector>

#include "common/curses_console.h"

namespace {
constexpr std::string_view kBell = "\a";
constexpr std::string_view kRubOut = "\b \b";
}   // namespace

void DrawMenuText(Console& console, std::string_view text, uint8_t textColour, uint8_t keyColour, uint8_t background) {
    console.SetTextColour(textColour);
    console.SetBackground(background);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '#' && i + 1 < text.size()) {
            ++i;
            console.SetTextColour(keyColour);
            console.Write(text.substr(i, 1));
            console.SetTextColour(textColour);
        } else if (text[i] != '#') {
            console.Write(text.substr(i, 1));
        }
    }
}

int WaitKey(Console& console) {
    const int key = console.ReadKey();
    if (key == Console::kTerminalGone) {
        // No key will ever come: leave as a hang-up does, the terminal
        // given back and nothing saved.
        RestoreCursesTerminal();
        std::_Exit(kExitTerminalGone);
    }
    return key;
}

void EditLine(Console& console, std::string& buffer, std::size_t maxLength) {
    console.Write(buffer);
    for (;;) {
        int key = WaitKey(console);
        if (key == kKeyEnter) {
            return;
        }
        if (key == kKeyEscape) {
            buffer.clear();
            return;
        }
        if (key == kKeyBackspace) {
            if (buffer.empty()) {
                console.Write(kBell);
            } else {
                buffer.pop_back();
                console.Write(kRubOut);
            }
        } else if (key < 32) {
            console.Write(kBell);
        } else if (buffer.size() >= maxLength) {
            console.Write(kBell);
        } else {
            buffer.push_back(char(key));
            console.Write(buffer.substr(buffer.size() - 1));
        }
    }
}

namespace {

// A path being typed: the text, where each shown character ends in it (for
// Backspace), and the first bytes of a character still being typed.
struct PathEntry {
    Console& console;
    std::string& buffer;
    std::size_t maxLength;
    std::vector<std::size_t> ends;
    std::string pending;
};

// Where each character of the text ends; a byte that makes none counts as
// one of its own.
std::vector<std::size_t> CharacterEnds(std::string_view text) {
    std::vector<std::size_t> ends;
    for (std::size_t at = 0; at < text.size();) {
        const LocalCharacter next = FirstLocalCharacter(text.substr(at));
        at += next.length == 0 ? 1 : next.length;
        ends.push_back(at);
    }
    return ends;
}

// A whole character goes in if it fits; if not, the bell.
void TakeCharacter(PathEntry& entry, std::string_view bytes) {
    if (entry.buffer.size() + bytes.size() > entry.maxLength) {
        entry.console.Write(kBell);
        return;
    }
    entry.buffer.append(bytes);
    entry.ends.push_back(entry.buffer.size());
    entry.console.WritePath(bytes);
}

// Backspace: a character half typed is forgotten, else the last whole one
// goes; with nothing to remove, the bell.
void RubOutCharacter(PathEntry& entry) {
    if (!entry.pending.empty()) {
        entry.pending.clear();
    } else if (entry.ends.empty()) {
        entry.console.Write(kBell);
    } else {
        entry.ends.pop_back();
        entry.buffer.resize(entry.ends.empty() ? 0 : entry.ends.back());
        entry.console.Write(kRubOut);
    }
}

// One more byte typed: taken once the bytes make a character, or once they
// can no longer make one.
void TypeByte(PathEntry& entry, char byte) {
    entry.pending.push_back(byte);
    const LocalCharacter next = FirstLocalCharacter(entry.pending);
    if (next.length == 0 && entry.pending.size() < MB_LEN_MAX) {
        return;   // more bytes of the character to come
    }
    if (next.length == entry.pending.size()) {
        TakeCharacter(entry, entry.pending);
    } else {
        // Bytes that make no character: each is one of its own.
        for (char each : entry.pending) {
            TakeCharacter(entry, std::string_view(&each, 1));
        }
    }
    entry.pending.clear();
}

}   // namespace

void EditPath(Console& console, std::string& buffer, std::size_t maxLength) {
    PathEntry entry{console, buffer, maxLength, CharacterEnds(buffer), {}};
    console.WritePath(buffer);
    console.SetPathEntry(true);
    for (;;) {
        const int key = WaitKey(console);
        if (key == kKeyEnter) {
            break;
        }
        if (key == kKeyEscape) {
            buffer.clear();
            break;
        }
        if (key == kKeyBackspace) {
            RubOutCharacter(entry);
        } else if (key < 32) {
            entry.pending.clear();   // a character half typed goes with it
            console.Write(kBell);
        } else {
            TypeByte(entry, char(key));
        }
    }
    console.SetPathEntry(false);
}

int EditNumber(Console& console, std::string& buffer, std::size_t maxLength) {
    console.Write(buffer);
    for (;;) {
        int key = WaitKey(console);
        if (key == kKeyEnter) {
            if (buffer.empty() || buffer.size() > 9 || buffer.find_first_not_of("0123456789") != std::string::npos) {
                return -1;
            }
            return std::stoi(buffer);
        }
        if (key == kKeyEscape) {
            return -1;
        }
        if (key == kKeyBackspace) {
            if (buffer.empty()) {
                console.Write(kBell);
            } else {
                buffer.pop_back();
                console.Write(kRubOut);
            }
        } else if (key >= '0' && key <= '9') {
            if (buffer.size() >= maxLength) {
                console.Write(kBell);
            } else {
                buffer.push_back(char(key));
                console.Write(buffer.substr(buffer.size() - 1));
            }
        }
    }
}

void TrimInput(std::string& buffer) {
    std::size_t tab = buffer.find('\t');
    if (tab != std::string::npos) {
        buffer.resize(tab);
    }
    while (!buffer.empty() && static_cast<unsigned char>(buffer.back()) <= 32) {
        buffer.pop_back();
    }
}
