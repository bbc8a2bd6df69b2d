/*
 * Checks the parts around a session: port arguments, idle flags, status texts, the date, the RIP
 * probe and the cleanup. The probe tests feed the terminal's answers into the link before the
 * call, because nothing replies while it runs. Sent() hands over the bytes gathered since its last
 * call, so a test calls it once beforehand to drop older output.
 */
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "common/timed_wait.h"
#include "door/door_state.h"
#include "door/kit/terminal_probe.h"
#include "door/screens.h"
#include "door/session.h"
#include "tests/support/door_session.h"

namespace {

struct HexCase {
    const char* text;
    uint16_t value;
};

TEST(ParseHexAddress, EachCharacterAddsItsLowBits) {
    // Each step multiplies by 16 and adds the low four bits, plus 9 for a letter. "0x2F8" runs 0,
    // 0x11, 0x112, 0x112F, 0x112F8, and 16 bits keep 0x12F8.
    const HexCase cases[] = {
        {"2F8", 0x02F8},   {"3e8", 0x03E8}, {"3E8", 0x03E8}, {"", 0}, {"2F8 junk", 0x02F8},   // a blank ends the number
        {"0x2F8", 0x12F8},   // no prefix: 'x' counts 8 + 9
        {"G", 16},           // 0x47: 7 + 9, nothing rejected
        {"12345", 0x2345},   // kept to 16 bits
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseHexAddress(c.text), c.value) << c.text;
    }
}

TEST(ParsePortArgument, AddressAndIrq) {
    struct Case {
        const char* text;
        uint16_t address;
        int16_t irq;
    };
    const Case cases[] = {
        {"2F8,3", 0x02F8, 3},   {"3E8", 0x03E8, 0},   {"3E8,", 0x03E8, 0},
        {"2E8,10", 0x02E8, 10}, {"2E8,x", 0x02E8, 0}, {",5", 0, 5},
    };
    for (const auto& c : cases) {
        // Both start at 1 so that an expected 0 proves the function wrote it, even where the part
        // is missing. The address is read as hex and the IRQ as decimal, so "10" is ten.
        uint16_t address = 1;
        int16_t irq = 1;
        ParsePortArgument(c.text, address, irq);
        EXPECT_EQ(address, c.address) << c.text;
        EXPECT_EQ(irq, c.irq) << c.text;
    }
}

TEST(DetectMultitasker, PosixHostSetsIdleFlagsToSix) {
    idleFlags = 0;
    DetectMultitasker();
    EXPECT_EQ(idleFlags, 6);
    EXPECT_EQ(IdleFlagsFor(Multitasker::plainDos), 4);
    EXPECT_EQ(IdleFlagsFor(Multitasker::desqview), 0);
    EXPECT_EQ(IdleFlagsFor(Multitasker::windowsEnhanced), 6);
}

TEST(StatusTexts, FixedWidths) {
    EXPECT_EQ(kStatusTitleText,
              std::string("  Kestrel News Reader - Copyright (c) 2026 Kestrel Software") + std::string(19, ' '));
    // 59 characters of text and 19 blanks make 78; the keys line below has 58 and 21, which make
    // 79.
    EXPECT_EQ(kStatusTitleText.size(), 78u);
    EXPECT_EQ(kStatusKeysText,
              std::string("  Alt: [C]hat [H]angup [J]Dos [K]eyboard-Off [D]rop to BBS") + std::string(21, ' '));
    EXPECT_EQ(kStatusKeysText.size(), 79u);
}

TEST(MakeTodayDate, MonthDayFourDigitYear) {
    MakeTodayDate();
    // The clock decides the value, so only the shape is compared, and regex_match lets nothing
    // stand before or after it.
    EXPECT_TRUE(std::regex_match(session.todayDate, std::regex("[01][0-9]/[0-3][0-9]/[0-9]{4}"))) << session.todayDate;
}

// Position requests stand on both sides of a two-byte UTF-8 character: a UTF-8 terminal moves one
// column for it, an 8-bit one two. The move by 999 stops at the right margin, so the next report
// gives the width. The m gives the RIP query a final byte.
constexpr std::string_view kProbe = "\x1b[6n\xC3\xA9\x1b[6n\x1b[999C\x1b[6n\r\x1b[>c\x1b[!m\r\x1b[K\x1b[6n";

class RipProbeTest : public door_test::DoorSession {};

TEST_F(RipProbeTest, FullAnswerTurnsRipOn) {
    link_->Feed("RIPSCRIP015400");
    const kit::RipFacts rip = kit::RipProbe();
    EXPECT_TRUE(rip.rip);
    EXPECT_FALSE(rip.statusBar);
    // The cursor and status bar commands go out only after a RIP answer; a terminal that stays
    // ANSI gets the probe alone.
    EXPECT_EQ(Sent(), "RIP detection and setup delay...\r\n" + std::string(kProbe) +
                          "\r\n!|1\x1b"
                          "0000$COFF$\r\n"
                          "\r\n!|1\x1b"
                          "0000$STATBAR$\r\n");
}

// Keys typed before the answer (or after it) stay the caller's; the status
// bar's answer counts on either side of the report and leaves no key.
TEST_F(RipProbeTest, TypedKeysKeptAndTheAnswerTakenOut) {
    link_->Feed("dRIPSCRIP015400\x1b[2;1Rx");
    EXPECT_TRUE(kit::RipProbe().rip);
    EXPECT_EQ(DoorGetKey(false), 'd');
    EXPECT_EQ(DoorGetKey(false), 'x');
    EXPECT_EQ(DoorGetKey(false), 0);
}

TEST_F(RipProbeTest, ShortOrWrongCaseAnswerStaysAnsi) {
    for (const char* answer : {"RIPSCRI", "ripscrip015400"}) {
        link_->Feed(answer);
        EXPECT_FALSE(kit::RipProbe().rip) << answer;
        EXPECT_EQ(Sent(), "RIP detection and setup delay...\r\n" + std::string(kProbe)) << answer;
        // The rejected answer stays in the input as typed keys and would run into the next one.
        DoorClearKeyBuffer();
    }
}

class CleanupTest : public door_test::DoorSession {};

TEST_F(CleanupTest, ExitCleanupReleasesBufferInBothModes) {
    for (int16_t rip : {int16_t{0}, int16_t{1}}) {
        session.ripMode = rip;
        // Cleanup frees the buffer, so each turn needs a new one to show the release in its own
        // mode.
        reading.articleBuffer.reset(new char[kArticleBufferSize]);
        Sent();
        ExitCleanup();
        EXPECT_EQ(reading.articleBuffer, nullptr);
        std::string sent = Sent();
        if (rip) {
            EXPECT_EQ(sent.substr(0, 5), "!|*\r\n");
        } else {
            EXPECT_NE(sent.find('\f'), std::string::npos);
        }
    }
}

TEST_F(CleanupTest, ClearForSysopResetsRipSceneFirst) {
    session.ripMode = 1;
    Sent();
    ClearForSysop();
    EXPECT_EQ(Sent().substr(0, 5), "!|*\r\n");
    EXPECT_EQ(kit::LocalScreenModel().Attribute(), 0x0F);
}

}   // namespace
