// The door's session-wide state: one instance of each, from start-up to exit.
#pragma once

#include <cstdint>
#include <memory>

#include "common/reader_config.h"

inline constexpr const char* kVersionText = "v1.00";
inline constexpr const char* kProgramName = "Kestrel News Reader";
// The maker's credit: the help text, the status line, the title box.
inline constexpr const char* kMakerCredit = "Copyright (c) 2026 Kestrel Software";

struct SessionState {
    int16_t localMode = 0;      // LOCAL given
    uint16_t portAddress = 0;   // from the command line, hexadecimal
    int16_t portIrq = 0;
    int16_t ripMode = 0;        // the caller's terminal speaks RIPscrip
    int16_t ripStatusBar = 0;   // ...and showed a status bar we hid
    int16_t localSession = 0;   // no caller on a line
    char todayDate[11] = {};    // MM/DD/YYYY
    // The selection of the screen now shown; its redraw procedure reads it.
    int16_t* menuSelection = nullptr;
};

struct PacketStore {
    char packetDates[5][11] = {};
    int16_t packetCount = 0;
    int16_t currentPacket = 0;
    int16_t sectionCount = 5;
};

inline constexpr int kArticleBufferSize = 40500;
inline constexpr int kMaxDisplayLines = 500;

struct ReadingState {
    std::unique_ptr<char[]> articleBuffer;   // held from start-up to ExitCleanup
    uint16_t lineStarts[kMaxDisplayLines] = {};
    int16_t lineCount = 0;
    // The viewer's page, for its redraw procedures.
    int16_t* viewerFirstLine = nullptr;
    int16_t* viewerLastLine = nullptr;
    int16_t* viewerPageSize = nullptr;
};

extern ReaderConfig readerConfig;
extern SessionState session;
extern PacketStore packets;
extern ReadingState reading;
