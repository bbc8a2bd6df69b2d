// The time-limit and inactivity arithmetic over made-up clock readings.
#include <gtest/gtest.h>

#include <vector>

#include "door/kit/watchdogs.h"

namespace {

using kit::Watchdogs;
using kit::WatchEvent;

// Feeds made-up times to the watchdogs and checks which event each one brings, so no test has to
// wait. The table runs each case on one object through rising times, and the tests after it mix in
// key presses, changes to the limit and questions about the next deadline. Check() remembers which
// warnings it has given, so an expectation depends on the calls before it and the steps can't be
// reordered.
struct Step {
    int64_t at;   // ms since the start
    WatchEvent expect;
};

// Zero in secondsLeft means no limit was given, and zero in idleSeconds turns inactivity off.
struct WatchCase {
    const char* name;
    int32_t secondsLeft;
    bool timeLimitOn;
    int idleSeconds;
    std::vector<Step> steps;
};

class WatchdogTable : public ::testing::TestWithParam<WatchCase> {};

TEST_P(WatchdogTable, EventsComeOnceAndInOrder) {
    const WatchCase& c = GetParam();
    Watchdogs w;
    // The clock starts at 1000, not 0, so arithmetic that forgot the start time would fail here.
    w.Start(1000, c.secondsLeft);
    for (const Step& step : c.steps) {
        EXPECT_EQ(w.Check(1000 + step.at, c.timeLimitOn, c.idleSeconds), step.expect) << c.name << " at " << step.at;
    }
}

// With 120 s the end is at 120'000 and the warning at 60'000; the none at 61'000 shows it isn't
// repeated. With 30 s the warning's time is 30 s before the start, so the first check gives it.
// Tests are named by index because the case names hold blanks, which gtest doesn't accept.
INSTANTIATE_TEST_SUITE_P(
    Cases, WatchdogTable,
    ::testing::Values(
        WatchCase{"time limit warns a minute before, then ends",
                  120,
                  true,
                  0,
                  {{59'000, WatchEvent::none},
                   {60'000, WatchEvent::timeWarning},
                   {61'000, WatchEvent::none},
                   {119'999, WatchEvent::none},
                   {120'000, WatchEvent::timeUp}}},
        WatchCase{
            "a short limit warns at once", 30, true, 0, {{0, WatchEvent::timeWarning}, {30'000, WatchEvent::timeUp}}},
        WatchCase{"flag 4: no limit", 30, false, 0, {{0, WatchEvent::none}, {99'000, WatchEvent::none}}},
        WatchCase{"no limit given", 0, true, 0, {{0, WatchEvent::none}, {99'000, WatchEvent::none}}},
        WatchCase{"inactivity warns ten seconds before",
                  0,
                  true,
                  200,
                  {{189'999, WatchEvent::none},
                   {190'000, WatchEvent::idleWarning},
                   {195'000, WatchEvent::none},
                   {200'000, WatchEvent::idle}}},
        WatchCase{"inactivity off", 0, true, 0, {{500'000, WatchEvent::none}}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(Watchdogs, AKeyPutsInactivityBackAndAllowsANewWarning) {
    Watchdogs w;
    w.Start(0, 0);
    EXPECT_EQ(w.Check(15'000, true, 20), WatchEvent::idleWarning);
    w.KeyPressed(16'000);
    // The key at 16'000 moves the idle end to 36'000 and its warning to 26'000. Once that warning
    // is out, the deadline becomes the end.
    EXPECT_EQ(w.NextDeadline(true, 20), 26'000);
    EXPECT_EQ(w.Check(25'999, true, 20), WatchEvent::none);
    EXPECT_EQ(w.Check(26'000, true, 20), WatchEvent::idleWarning);
    EXPECT_EQ(w.NextDeadline(true, 20), 36'000);
    EXPECT_EQ(w.Check(36'000, true, 20), WatchEvent::idle);
}

TEST(Watchdogs, MinuteKeysMoveTheLimit) {
    Watchdogs w;
    w.Start(0, 90);
    EXPECT_EQ(w.Check(30'000, true, 0), WatchEvent::timeWarning);
    // The end moves from 90'000 to 150'000, which puts the new warning at 90'000. Taking 60 s off
    // at that moment leaves exactly nothing, and that already counts as time up.
    w.AddSeconds(30'000, 60);   // 120 s left again: a new warning later
    EXPECT_EQ(w.SecondsLeft(30'000), 120);
    EXPECT_EQ(w.Check(90'000, true, 0), WatchEvent::timeWarning);
    w.AddSeconds(90'000, -60);
    EXPECT_EQ(w.Check(90'000, true, 0), WatchEvent::timeUp);
}

// Before the first screen a due warning is kept for later: the next time
// to wake is the end itself, not the warning's time already past.
TEST(Watchdogs, WithoutWarningsTheDeadlineIsTheEnd) {
    Watchdogs w;
    w.Start(0, 30);
    EXPECT_EQ(w.NextDeadline(true, 0, false), 30'000);
    // A warning's time can lie before the start: 30'000 - 60'000 = -30'000. A negative deadline is
    // therefore not the same as the -1 that stands for none.
    EXPECT_EQ(w.NextDeadline(true, 0, true), -30'000);
    EXPECT_EQ(w.NextDeadline(false, 20, false), 20'000);
    EXPECT_EQ(w.NextDeadline(false, 20, true), 10'000);
}

TEST(Watchdogs, NoDeadlineWhenBothAreOff) {
    Watchdogs w;
    w.Start(0, 100);
    EXPECT_EQ(w.NextDeadline(false, 0), -1);
}

}   // namespace
