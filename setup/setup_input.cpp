#include "setup/setup_input.h"

#include <climits>
#include <cstdlib>
#include <vector>

#include "common/curses_console.h"

namespace {
constexpr std::string_view kBell = "\a";
constexpr std::string_view kRubOut = "\b \b";
}  // namespace

void DrawMenuText(Console& console, std::string_view text, uint8_t textColour,
                  uint8_t keyColour, uint8_t background) {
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

void EditPath(Console& console, std::string& buffer, std::size_t maxLength) {
    // Where each shown character ends in buffer, for Backspace.
    std::vector<std::size_t> ends;
    for (std::size_t at = 0; at < buffer.size();) {
        const LocalCharacter next = FirstLocalCharacter(std::string_view(buffer).substr(at));
        at += next.length == 0 ? 1 : next.length;
        ends.push_back(at);
    }
    console.WritePath(buffer);
    console.SetPathEntry(true);
    std::string pending;  // the first bytes of a character still being typed
    const auto take = [&](std::string_view bytes) {
        if (buffer.size() + bytes.size() > maxLength) {
            console.Write(kBell);
            return;
        }
        buffer.append(bytes);
        ends.push_back(buffer.size());
        console.WritePath(bytes);
    };
    for (;;) {
        int key = WaitKey(console);
        if (key == kKeyEnter) {
            break;
        }
        if (key == kKeyEscape) {
            buffer.clear();
            break;
        }
        if (key == kKeyBackspace) {
            if (!pending.empty()) {
                pending.clear();
            } else if (ends.empty()) {
                console.Write(kBell);
            } else {
                ends.pop_back();
                buffer.resize(ends.empty() ? 0 : ends.back());
                console.Write(kRubOut);
            }
        } else if (key < 32 && pending.empty()) {
            console.Write(kBell);
        } else {
            pending.push_back(char(key));
            const LocalCharacter next = FirstLocalCharacter(pending);
            if (next.length == 0 && pending.size() < MB_LEN_MAX) {
                continue;  // more bytes of the character to come
            }
            if (next.length == pending.size()) {
                take(pending);
            } else {
                // Bytes that make no character: each is one of its own.
                for (char byte : pending) {
                    take(std::string_view(&byte, 1));
                }
            }
            pending.clear();
        }
    }
    console.SetPathEntry(false);
}

int EditNumber(Console& console, std::string& buffer, std::size_t maxLength) {
    console.Write(buffer);
    for (;;) {
        int key = WaitKey(console);
        if (key == kKeyEnter) {
            if (buffer.empty() || buffer.size() > 9 ||
                buffer.find_first_not_of("0123456789") != std::string::npos) {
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
