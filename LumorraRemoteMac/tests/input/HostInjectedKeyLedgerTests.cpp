/*
 * Checks that the ledger of posted key-downs answers by key code and age: a code counts as
 * injected if its latest record is no older than the window at the time asked about. Times are
 * plain uptime seconds, which the second test reads from a manual clock.
 */
#include "LumorraRemoteMac/input/HostInjectedKeyLedger.h"

#include "LumorraCore/testing/ManualClock.h"

#include <gtest/gtest.h>

#include <chrono>

namespace lumorra::host {
namespace {

// The ledger lives as long as the process, so every test uses key codes of its own.

TEST(HostInjectedKeyLedger, AnswersWithinTheWindowOfTheLatestPost) {
    constexpr std::uint16_t neverPosted = 1, posted = 2, postedTwice = 3, postedLater = 4;
    HostInjectedKeyLedger::recordKeyDown(posted, 100.0);
    HostInjectedKeyLedger::recordKeyDown(postedTwice, 100.0);
    HostInjectedKeyLedger::recordKeyDown(postedTwice, 200.0);
    HostInjectedKeyLedger::recordKeyDown(postedLater, 101.0);

    EXPECT_FALSE(HostInjectedKeyLedger::wasInjected(neverPosted, 1e9, 100.0));
    // The window's end is included: an age of exactly 0.75 still counts, 0.76 does not.
    EXPECT_TRUE(HostInjectedKeyLedger::wasInjected(posted, 0.75, 100.75));
    EXPECT_FALSE(HostInjectedKeyLedger::wasInjected(posted, 0.75, 100.76));
    EXPECT_TRUE(HostInjectedKeyLedger::wasInjected(postedTwice, 0.75, 200.5));  // the first post alone: false
    // A record one second after the time asked about counts too.
    EXPECT_TRUE(HostInjectedKeyLedger::wasInjected(postedLater, 0.75, 100.0));
}

TEST(HostInjectedKeyLedger, CountsInUptimeSeconds) {
    testing::ManualClock clock;
    const double before = HostInjectedKeyLedger::uptimeSeconds(clock);
    clock.advance(std::chrono::milliseconds{1500});
    EXPECT_DOUBLE_EQ(HostInjectedKeyLedger::uptimeSeconds(clock) - before, 1.5);
}

}  // namespace
}  // namespace lumorra::host
