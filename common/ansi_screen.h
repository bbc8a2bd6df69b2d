// The dispatcher between the ANSI parser and a cell screen: each action
// becomes one small named function over the screen (CUP, ED, SGR, ...).
#pragma once

#include <string_view>

#include "common/ansi_parser.h"
#include "common/cell_screen.h"

class AnsiScreen final : public AnsiActions {
public:
    explicit AnsiScreen(CellScreen& screen) : screen_(screen) {}

    void Print(uint8_t byte) override { screen_.PutGlyph(byte); }
    void PrintRun(std::string_view run) override { screen_.PutGlyphs(run); }
    // Every C0 control the screen knows acts; another is a glyph.
    void Execute(uint8_t control) override;
    // ESC 7 / ESC 8: the DEC forms of save and restore; others swallowed.
    void Escape(uint8_t final) override;
    void ControlSequence(uint8_t final, const CsiParameters& parameters) override;

private:
    CellScreen& screen_;
};

// Runs text through a parser into a screen.
void WriteAnsi(AnsiParser& parser, CellScreen& screen, std::string_view text);
