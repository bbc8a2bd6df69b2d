/*
 * Tests a wait counted in clock ticks, first on invented readings and then on the real clock. The
 * TickWait tests pass in counter values by hand, so rounding, wraps and jumps are checked without
 * any time passing. The TimedWait tests measure elapsed and processor time, then have a second
 * process send SIGINT during a wait. Those check both that the wait ends early and that the signal
 * has the effect it would have had without the wait.
 */
#include "common/timed_wait.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <csignal>

#include "tests/common/common_helpers.h"

namespace {

using common_test::InChild;
using common_test::MsSince;
using common_test::SleepMs;
using Clock = std::chrono::steady_clock;

// Feeds one reading per tick from start + 1 on; returns the readings fed
// until the wait ended (0 if it had not after limit readings).
uint32_t TicksUntilOver(TickWait& wait, uint32_t start, uint32_t limit = 1000) {
    for (uint32_t n = 1; n <= limit; ++n) {
        if (wait.Pass(start + n)) {
            return n;
        }
    }
    return 0;
}

struct WaitCase {
    uint16_t ms;
    uint32_t target;
    uint32_t ticks;
};

class TickWaitTableTest : public ::testing::TestWithParam<WaitCase> {};

// A wait is over only when the elapsed ticks exceed the target, hence ticks = target + 1 in each
// row. The target steps from 0 to 1 between 64 and 65 ms, and 60000 ms gets the same 545 as 30000.
TEST_P(TickWaitTableTest, EndsAtTheTickAfterTheTarget) {
    constexpr uint32_t kStart = 5000;
    TickWait wait(GetParam().ms, kStart);
    EXPECT_EQ(wait.Target(), GetParam().target);
    EXPECT_EQ(TimedWaitTarget(GetParam().ms), GetParam().target);
    EXPECT_EQ(TicksUntilOver(wait, kStart), GetParam().ticks);
}

INSTANTIATE_TEST_SUITE_P(Lengths, TickWaitTableTest,
                         ::testing::Values(WaitCase{0, 0, 1}, WaitCase{10, 0, 1}, WaitCase{64, 0, 1},
                                           WaitCase{65, 1, 2}, WaitCase{1000, 18, 19}, WaitCase{30000, 545, 546},
                                           WaitCase{60000, 545, 546}));

TEST(TickWaitTest, RepeatedReadingsCountNothing) {
    // 65 ms has target 1: reading 101 makes one tick elapsed, which is not yet past it, and 102
    // makes two.
    TickWait wait(65, 100);
    for (int i = 0; i < 50; ++i) {
        EXPECT_FALSE(wait.Pass(100));
    }
    EXPECT_FALSE(wait.Pass(101));
    EXPECT_FALSE(wait.Pass(101));
    EXPECT_TRUE(wait.Pass(102));
}

TEST(TickWaitTest, SeveralTicksAtOnceCountInFull) {
    TickWait wait(1000, 100);
    EXPECT_FALSE(wait.Pass(118));
    EXPECT_EQ(wait.Elapsed(), 18u);
    EXPECT_TRUE(wait.Pass(119));
}

struct WrapCase {
    uint32_t start;
    uint32_t wrapAt;   // the last reading before the counter starts again at 0
};

class TickWaitWrapTest : public ::testing::TestWithParam<WrapCase> {};

TEST_P(TickWaitWrapTest, CarriesOnPastTheWrap) {
    // 1000 ms: 19 ticks. Ten pass before the wrap; the step down to 0 is
    // not counted, so the wait ends at reading 9 after it, not earlier.
    TickWait wait(1000, GetParam().start);
    // The loop compares with != because wrapAt + 1 is itself 0 in the 32-bit case, where a < test
    // would never let the loop run.
    for (uint32_t tick = GetParam().start + 1; tick != GetParam().wrapAt + 1; ++tick) {
        ASSERT_FALSE(wait.Pass(tick));
    }
    EXPECT_EQ(wait.Elapsed(), 10u);
    EXPECT_FALSE(wait.Pass(0));
    EXPECT_EQ(TicksUntilOver(wait, 0), 9u);
}

// The DOS counter ran to 0x1800B0 a day; ours wraps with 32 bits.
INSTANTIATE_TEST_SUITE_P(Counters, TickWaitWrapTest,
                         ::testing::Values(WrapCase{0x1800B0 - 10, 0x1800B0}, WrapCase{0xFFFFFFFFu - 10, 0xFFFFFFFFu}));

TEST(TickWaitTest, AJumpOf127TicksEndsTheWait) {
    TickWait jumped(60000, 1000);
    // 127 is far below this wait's target of 545, so it is the size of the single step that ends
    // the wait, not the ticks counted.
    EXPECT_TRUE(jumped.Pass(1000 + 127));

    TickWait counted(60000, 1000);
    EXPECT_FALSE(counted.Pass(1000 + 126));
    EXPECT_EQ(counted.Elapsed(), 126u);
}

// User plus system time of the whole process, so a wait that polls in a loop shows up here even if
// its time goes into system calls.
double CpuMs() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

TEST(TimedWaitClockTest, OneSecondEndsAtThe19thTickAndUsesNoProcessor) {
    const double cpuBefore = CpuMs();
    const auto start = Clock::now();
    TimedWait(1000);
    const double ms = MsSince(start);
    const double cpu = CpuMs() - cpuBefore;

    // 18 ticks of 55 ms make 990 and 19 make 1045, so the lower bound allows for a start partway
    // through a tick.
    EXPECT_GE(ms, 990.0);
    EXPECT_LE(ms, 1150.0);   // 1045 on an idle machine
    EXPECT_LT(cpu, 30.0);
}

TEST(TimedWaitClockTest, ZeroReturnsAtTheNextTick) {
    const auto start = Clock::now();
    TimedWait(0);
    EXPECT_LE(MsSince(start), 150.0);   // 55 on an idle machine
}

// A second process sends SIGINT after delayMs.
class BreakSender {
public:
    explicit BreakSender(long delayMs) {
        // Taken before the fork, because in the child getpid would give the child's own number.
        const pid_t target = ::getpid();
        pid_ = ::fork();
        // The child leaves by _exit, so it neither returns into the test nor runs the exit
        // handlers and buffer flushes it inherited.
        if (pid_ == 0) {
            SleepMs(delayMs);
            ::kill(target, SIGINT);
            ::_exit(0);
        }
    }
    // Reaps the child, and also holds the scope open until the signal has been sent, so a late
    // SIGINT cannot land in a following test.
    ~BreakSender() { ::waitpid(pid_, nullptr, 0); }
    BreakSender(const BreakSender&) = delete;
    BreakSender& operator=(const BreakSender&) = delete;

private:
    pid_t pid_;
};

volatile sig_atomic_t earlierHandlerRuns = 0;
void EarlierHandler(int) { earlierHandlerRuns = earlierHandlerRuns + 1; }

// The SIGINT disposition belongs to the whole process, so it is saved before each test and put
// back after it, even when an assertion fails.
class TimedWaitBreakTest : public ::testing::Test {
protected:
    void SetUp() override { ::sigaction(SIGINT, nullptr, &saved_); }
    void TearDown() override { ::sigaction(SIGINT, &saved_, nullptr); }

    static void Install(void (*handler)(int)) {
        struct sigaction action {};
        action.sa_handler = handler;
        ::sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, nullptr);
    }
    static void (*Disposition())(int) {
        struct sigaction now {};
        ::sigaction(SIGINT, nullptr, &now);
        return now.sa_handler;
    }

    struct sigaction saved_ {};
};

TEST_F(TimedWaitBreakTest, BreakEndsTheWaitAndTheEarlierHandlerStillRuns) {
    Install(EarlierHandler);
    earlierHandlerRuns = 0;

    const auto start = Clock::now();
    {
        BreakSender sender(200);
        TimedWait(5000);
    }
    const double ms = MsSince(start);

    EXPECT_LT(ms, 2000.0);
    // Exactly one run: the wait has to pass the signal on to the handler it found, and not twice.
    EXPECT_EQ(earlierHandlerRuns, 1);
    EXPECT_EQ(Disposition(), EarlierHandler);
}

TEST_F(TimedWaitBreakTest, IgnoredBreakStillEndsTheWaitAndStaysIgnored) {
    // An ignored signal interrupts nothing, so a wait that left SIG_IGN in place would last its
    // full 5 seconds.
    Install(SIG_IGN);

    const auto start = Clock::now();
    {
        BreakSender sender(200);
        TimedWait(5000);
    }

    EXPECT_LT(MsSince(start), 2000.0);
    EXPECT_EQ(Disposition(), SIG_IGN);
}

TEST_F(TimedWaitBreakTest, DefaultDispositionEndsTheProgramAsCtrlCWould) {
    const auto start = Clock::now();
    // Run in a child because the default action kills the process. The sender is made inside it,
    // so its target is that child and not the test program. Returning 0 would mean the wait had
    // swallowed the signal.
    const int status = InChild([] {
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        ::sigaction(SIGINT, &action, nullptr);
        BreakSender sender(200);
        TimedWait(5000);
        return 0;
    });

    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_LT(MsSince(start), 2000.0);
}

}   // namespace
