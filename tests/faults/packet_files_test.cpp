// Packet files that another process holds, replaces or removes while a
// caller reads: the door says so where it must and goes on.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "common/share_open.h"
#include "common/unique_fd.h"
#include "tests/faults/fault_support.h"
#include "tests/support/door_walks.h"

namespace {

using faults::kWaitMs;

constexpr const char* kCantOpenNews = "Can't open article file NEWSLINE.KST, notify sysop!";
constexpr const char* kPressAnyKey = "-- Press any key --";

class PacketFileTest : public faults::DoorOnSocket {
protected:
    std::string NewsFile() const { return dir.File("today") + "/NEWSLINE.KST"; }

    std::unique_ptr<harness::Session> CallToSectionMenu() {
        auto call = Call();
        EXPECT_TRUE(call->WaitForText("CTRL-R - Redraw", kWaitMs)) << call->Caller().Dump();
        EXPECT_TRUE(harness::OpenSectionMenu(*call, kWaitMs));
        return call;
    }

    // From the section menu.
    static void LeaveToBbs(harness::Session& call) {
        call.SendCaller("X");
        EXPECT_TRUE(call.WaitForText("CTRL-R - Redraw", kWaitMs)) << call.Caller().Dump();
        call.SendCaller("X\r");
        EXPECT_EQ(call.WaitExit(kWaitMs), 0) << call.Caller().Dump();
    }
};

TEST_F(PacketFileTest, LockedSectionFileIsReportedAndTheDoorGoesOn) {
    auto call = CallToSectionMenu();
    ASSERT_FALSE(HasFailure());

    // Another node holds the file for writing past every retry.
    UniqueFd holder(OpenWithRetry(NewsFile().c_str(), O_RDWR));
    ASSERT_TRUE(holder.Valid());
    const long cpuBefore = call->CpuTimeMs();
    call->SendCaller("1\r");
    ASSERT_TRUE(call->WaitForText(kCantOpenNews, kWaitMs)) << call->Caller().Dump();
    ASSERT_TRUE(call->WaitForText(kPressAnyKey, kWaitMs)) << call->Caller().Dump();
    // The retries wait; they do not spin.
    EXPECT_LE(call->CpuTimeMs() - cpuBefore, 200);
    holder.Reset();

    call->Pump(200);
    EXPECT_TRUE(call->Running());   // waits for the key
    call->SendCaller(" ");
    ASSERT_TRUE(call->WaitForText("Select Article", kWaitMs)) << call->Caller().Dump();
    call->SendCaller("1\r");
    ASSERT_TRUE(call->WaitForText("FIRST HEADLINE", kWaitMs)) << call->Caller().Dump();
    call->SendCaller("X");
    ASSERT_TRUE(call->WaitForText("Select Article", kWaitMs)) << call->Caller().Dump();
    LeaveToBbs(*call);
}

struct ChangeCase {
    const char* name;
    bool remove;            // else replaced by another file
    const char* nextLoad;   // what the next load of the section shows
};

const ChangeCase kChanges[] = {
    {"replaced", false, "REPLACED HEADLINE"},
    {"removed", true, kCantOpenNews},
};

class SectionChangeTest : public PacketFileTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(SectionChangeTest, NothingChangesOnScreenUntilTheNextLoad) {
    auto call = CallToSectionMenu();
    ASSERT_FALSE(HasFailure());
    harness::TerminalScreen& screen = call->Caller();
    call->SendCaller("1\r");
    ASSERT_TRUE(call->WaitForText("FIRST HEADLINE", kWaitMs)) << screen.Dump();

    if (GetParam().remove) {
        ASSERT_EQ(unlink(NewsFile().c_str()), 0);
    } else {
        // As the import does it: the new file beside the old, then renamed.
        const std::string fresh = NewsFile() + ".new";
        ASSERT_TRUE(harness::WriteFile(
            fresh, "KESTREL\r\nNEWSLINE\r\nDEC 21, 2026\r\n\r\n" + faults::LongStory("REPLACED HEADLINE", "new", 60)));
        ASSERT_EQ(rename(fresh.c_str(), NewsFile().c_str()), 0);
    }

    // Paging, redrawing and paging back show the section as it was loaded.
    call->SendCaller("\x04");
    ASSERT_TRUE(call->WaitForText("news story line 30", kWaitMs)) << screen.Dump();
    call->SendCaller("\x12");
    call->Pump(300);
    ASSERT_TRUE(call->WaitForText("news story line 30", kWaitMs)) << screen.Dump();
    call->SendCaller("\x15");
    ASSERT_TRUE(call->WaitForText("FIRST HEADLINE", kWaitMs)) << screen.Dump();
    EXPECT_FALSE(screen.Contains("REPLACED")) << screen.Dump();
    EXPECT_FALSE(screen.Contains("Can't open")) << screen.Dump();

    // The next load reads the file as it is now.
    call->SendCaller("X");
    ASSERT_TRUE(call->WaitForText("Select Article", kWaitMs)) << screen.Dump();
    call->SendCaller("1\r");
    ASSERT_TRUE(call->WaitForText(GetParam().nextLoad, kWaitMs)) << screen.Dump();
    // Past the message, or out of the viewer.
    call->SendCaller(GetParam().remove ? " " : "X");
    ASSERT_TRUE(call->WaitForText("Select Article", kWaitMs)) << screen.Dump();
    LeaveToBbs(*call);
}

INSTANTIATE_TEST_SUITE_P(Changes, SectionChangeTest, ::testing::ValuesIn(kChanges),
                         [](const auto& info) { return std::string(info.param.name); });

}   // namespace
