// The kit's wait on Windows over wait sources, and the console's control
// events as the kit's signals.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <thread>

#include "door/kit/kit_signals.h"
#include "door/kit/kit_signals_windows.h"
#include "door/kit/poll_set.h"
#include "door/kit/signal_numbers.h"
#include "door/kit/wait_sources.h"

namespace kit {
namespace {

// A source over a manual-reset event whose check says POLLIN while the
// event is set, after a number of looks that find nothing.
struct EventSource {
    // The event is manual-reset and starts unset, so the zero-time look in Check does not clear
    // it: once set, it stays signalled through any number of looks.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> looks{0};
    int emptyLooks = 0;   // looks with the event set that still find nothing
    int number = -1;

    // The registered source keeps a raw pointer to this object, so the object must stay at one
    // address until the destructor takes the source out again.
    EventSource() { number = AddWaitSource({event, Check, this}); }
    ~EventSource() {
        // The source goes before its handle is closed, so that no registered source ever names a
        // closed handle.
        RemoveWaitSource(number);
        CloseHandle(event);
    }
    // Counts each look, even one that finds the event unset, but uses up emptyLooks only while the
    // event is set. With emptyLooks at 3 and the event set, three calls return 0 and the fourth
    // returns POLLIN.
    static short Check(void* context, short events) {
        auto* self = static_cast<EventSource*>(context);
        ++self->looks;
        if (WaitForSingleObject(self->event, 0) != WAIT_OBJECT_0) return 0;
        if (self->emptyLooks > 0) {
            --self->emptyLooks;
            return 0;
        }
        return static_cast<short>(events & POLLIN);
    }
};

TEST(PollSetWindowsTest, WakesOnASourceSetFromAnotherThread) {
    EventSource quiet;
    EventSource woken;
    PollSet set;
    const int quietSlot = set.Add(quiet.number);
    const int wokenSlot = set.Add(woken.number);
    std::thread setter([&] {
        // The pause gives the wait time to begin first. The test holds in either order, since the
        // event stays set.
        Sleep(20);
        SetEvent(woken.event);
    });
    // Without a time limit only the set event can end this wait, and the result counts the ready
    // slots: one of the two.
    EXPECT_EQ(set.Wait(-1), 1);
    setter.join();
    EXPECT_EQ(set.Events(quietSlot), 0);
    EXPECT_EQ(set.Events(wokenSlot), POLLIN);
}

TEST(PollSetWindowsTest, TimesOutWithNothingReady) {
    EventSource quiet;
    PollSet set;
    const int slot = set.Add(quiet.number);
    EXPECT_EQ(set.Wait(30), 0);
    EXPECT_EQ(set.Events(slot), 0);
    EXPECT_EQ(set.Wait(0), 0);
    // An empty set just sleeps.
    PollSet empty;
    EXPECT_EQ(empty.Wait(10), 0);
}

TEST(PollSetWindowsTest, AZeroTimeoutStillAsksTheChecks) {
    EventSource ready;
    SetEvent(ready.event);
    PollSet set;
    const int slot = set.Add(ready.number);
    EXPECT_EQ(set.Wait(0), 1);
    EXPECT_EQ(set.Events(slot), POLLIN);
}

TEST(PollSetWindowsTest, WakeUpsWithNothingBehindThemSleepAgain) {
    EventSource source;
    source.emptyLooks = 3;
    SetEvent(source.event);
    PollSet set;
    const int slot = set.Add(source.number);
    EXPECT_EQ(set.Wait(10'000), 1);
    EXPECT_EQ(set.Events(slot), POLLIN);
    // Three looks that used up emptyLooks and the one that answered POLLIN. Reading Events
    // afterwards adds no look.
    EXPECT_EQ(source.looks.load(), 4);

    // A handle that stays signalled with nothing ever ready: the wait ends
    // at its time, without spinning through it.
    EventSource stuck;
    // Far more empty looks than the wait can use up, so Check never reports POLLIN here.
    stuck.emptyLooks = 1 << 30;
    SetEvent(stuck.event);
    PollSet stuckSet;
    stuckSet.Add(stuck.number);
    EXPECT_EQ(stuckSet.Wait(200), 0);
    // The bound allows an average of five looks a millisecond over 200 ms; a loop that never
    // paused would pass it quickly.
    EXPECT_LT(stuck.looks.load(), 1000);
}

// A negative number gets no slot at all. One just below kFirstWaitSource does get a slot, and the
// wait counts it as ready with POLLNVAL, so a bad number shows up at once instead of sleeping.
TEST(PollSetWindowsTest, AnUnknownNumberIsInvalidAndBelowZeroIsLeftOut) {
    PollSet set;
    EXPECT_EQ(set.Add(-1), PollSet::kNone);
    const int slot = set.Add(kFirstWaitSource - 1);
    EXPECT_EQ(set.Wait(0), 1);
    EXPECT_EQ(set.Events(slot), POLLNVAL);
}

struct EventCase {
    unsigned long controlType;
    int signal;
};

class ConsoleEventTest : public ::testing::TestWithParam<EventCase> {};

TEST_P(ConsoleEventTest, NotedAsTheKitsSignalAndWakesTheWait) {
    InstallSignalHandlers();
    ASSERT_GE(SignalWakeFd(), kFirstWaitSource);
    EXPECT_EQ(SignalOfConsoleEvent(GetParam().controlType), GetParam().signal);
    PollSet before;
    before.Add(SignalWakeFd());
    // Nothing may be pending before the event is noted, or the wake-up below would prove nothing.
    // This also catches a signal left over from an earlier case in the same process.
    EXPECT_EQ(before.Wait(0), 0);

    ASSERT_TRUE(NoteConsoleEvent(GetParam().controlType));
    EXPECT_TRUE(SignalNoted());
    PollSet set;
    const int slot = set.Add(SignalWakeFd());
    EXPECT_EQ(set.Wait(10'000), 1);
    EXPECT_EQ(set.Events(slot), POLLIN);

    EXPECT_EQ(TakeSignal(), GetParam().signal);
    EXPECT_FALSE(SignalFromTerminal());
    // Taking the signal and then marking it acted on leaves nothing behind: no noted signal, a 0
    // from TakeSignal and a quiet wait source.
    SignalActedOn();
    EXPECT_FALSE(SignalNoted());
    EXPECT_EQ(TakeSignal(), 0);
    PollSet after;
    after.Add(SignalWakeFd());
    EXPECT_EQ(after.Wait(0), 0);
}

INSTANTIATE_TEST_SUITE_P(Events, ConsoleEventTest,
                         ::testing::Values(EventCase{CTRL_C_EVENT, SIGINT}, EventCase{CTRL_BREAK_EVENT, SIGINT},
                                           EventCase{CTRL_CLOSE_EVENT, SIGHUP}, EventCase{CTRL_LOGOFF_EVENT, SIGTERM},
                                           EventCase{CTRL_SHUTDOWN_EVENT, SIGTERM}));

TEST(ConsoleEventTest, TheFirstOfTwoIsKeptAndOthersAreLeftToWindows) {
    InstallSignalHandlers();
    // A control type outside the known ones is refused and leaves no signal noted.
    EXPECT_FALSE(NoteConsoleEvent(0x1234));
    EXPECT_FALSE(SignalNoted());
    ASSERT_TRUE(NoteConsoleEvent(CTRL_CLOSE_EVENT));
    ASSERT_TRUE(NoteConsoleEvent(CTRL_C_EVENT));   // before the first was taken: it waits with it
    EXPECT_EQ(TakeSignal(), SIGHUP);
    SignalActedOn();
    // The second event was accepted, yet it neither replaced SIGHUP nor comes up later as SIGINT.
    EXPECT_EQ(TakeSignal(), 0);
}

}   // namespace
}   // namespace kit
