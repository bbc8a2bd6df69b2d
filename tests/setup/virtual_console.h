// A console for driving SETUP's screens in-process: keys from a script,
// the screen read straight from the model.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/console_screen.h"
#include "common/reader_config.h"
#include "setup/setup.h"

// Thrown when a screen wants a key the script does not have: a test that
// ends up here has a screen waiting where it should have returned.
struct OutOfKeys : std::runtime_error {
    OutOfKeys() : std::runtime_error("the screen wanted more keys than the script has") {}
};

class VirtualConsole final : public Console {
public:
    VirtualConsole& Type(std::string_view text) {
        for (unsigned char c : text) {
            keys_.push_back(c);
        }
        return *this;
    }
    VirtualConsole& Key(int key) {
        keys_.push_back(key);
        return *this;
    }
    VirtualConsole& Special(int scanCode) { return Key(0).Key(scanCode); }
    VirtualConsole& Enter() { return Key(13); }
    VirtualConsole& Esc() { return Key(27); }
    VirtualConsole& Backspace() { return Key(8); }

    void Bell() override { ++bells; }
    std::size_t KeysLeft() const { return keys_.size(); }

    // Row text with trailing blanks trimmed.
    std::string Row(int row) const {
        std::string text = screen_.RowText(row);
        text.erase(text.find_last_not_of(' ') + 1);
        return text;
    }
    // First row whose text contains what, or 0.
    int FindRow(std::string_view what) const {
        for (int row = 1; row <= CellScreen::kRows; ++row) {
            if (screen_.RowText(row).find(what) != std::string::npos) {
                return row;
            }
        }
        return 0;
    }
    uint8_t Attribute(int row, int column) const { return screen_.At(row, column).attribute; }
    std::string Dump() const {
        std::string out;
        for (int row = 1; row <= CellScreen::kRows; ++row) {
            out += std::to_string(row) + "|" + Row(row) + "\n";
        }
        return out;
    }

    int bells = 0;

protected:
    void Present() override {}
    int NextKey() override {
        if (keys_.empty()) {
            throw OutOfKeys();
        }
        int key = keys_.front();
        keys_.pop_front();
        return key;
    }

private:
    std::deque<int> keys_;
};

// A session on a virtual console with the new record in memory.
struct VirtualSetup {
    VirtualConsole console;
    SetupSession session;
    explicit VirtualSetup(const std::string& directory = {}) {
        StartSetup(session, directory.empty() ? nullptr : directory.c_str());
        session.console = &console;
        // The script runs the kstimp of this build.
        session.importProgram = KSTIMP_BIN;
    }
    // The record as the save writes it, read back from the file.
    ReaderConfig SavedRecord() {
        ReaderConfig saved{};
        EXPECT_TRUE(SaveSetupConfig(session, stdout));
        LoadReaderConfigForSetup(session.configPath.c_str(), saved);
        return saved;
    }
};
