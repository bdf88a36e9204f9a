/*
 * Runs the probe admission and the frame mailbox on real threads to catch races that
 * single-threaded tests cannot. Workers only count or offer; the main thread does the checking,
 * and joins them before its closing checks.
 */
#include "LumorraRemoteMac/agent/HostAgentProbeAdmission.h"
#include "LumorraRemoteMac/agent/HostAgentFrameMailbox.h"

#include "LumorraCore/testing/ManualClock.h"
#include "tests/agent/HostAgentFrameMailboxProbe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace lumorra::host {
namespace {

using namespace std::chrono_literals;

TEST(HostAgentProbeAdmissionStressTest, NeverTwoHoldersAtOnce) {
    lumorra::testing::ManualClock clock;
    HostAgentProbeAdmission admission(clock);
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> admitted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                // The interval must be zero: the manual clock never advances here, so a longer one
                // would refuse everything after the first start.
                const HostAgentProbeAdmission::Hold hold(admission, 0s);
                if (!hold) continue;
                ++admitted;
                // fetch_add returns the count before the addition, so anything but 0 means another
                // thread was inside at that moment.
                if (inside.fetch_add(1) != 0) ++overlaps;
                inside.fetch_sub(1);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_GT(admitted.load(), 0);
    EXPECT_TRUE(admission.acquire(0s));  // every hold released
}

// The capture path offers while the probe asks, takes and clears: whatever it takes is a frame of the asked
// display with new content.
TEST(HostAgentFrameMailboxStressTest, WhatIsTakenIsAlwaysANewFrameOfTheAskedDisplay) {
    HostAgentFrameMailbox mailbox;
    std::atomic<bool> stop{false};
    std::vector<std::thread> capture;
    for (int t = 0; t < 2; ++t) {
        capture.emplace_back([&, t] {
            HostCapturedFrame frame;
            std::int64_t n = 0;
            while (!stop.load()) {
                // In every six values of n, only two (2 and 4) give display 1 with new content, so
                // most offers are ones the mailbox must refuse.
                frame.display.id = (n % 3 == 0) ? "2" : "1";
                frame.hasNewContent = n % 2 == 0;
                // Thread 0 stamps even times and thread 1 odd ones, so no two offers share a
                // timestamp.
                frame.timestampNs = n++ * 2 + t;
                mailbox.offer(frame);
            }
        });
    }
    for (int i = 0; i < 5000; ++i) {
        HostAgentFrameMailboxProbe::request(mailbox, "1");
        std::this_thread::yield();
        if (auto frame = HostAgentFrameMailboxProbe::take(mailbox)) {
            EXPECT_EQ(frame->display.id, "1");
            EXPECT_TRUE(frame->hasNewContent);
        }
        if (i % 7 == 0) mailbox.clear();
    }
    stop = true;
    for (auto& thread : capture) thread.join();
    EXPECT_FALSE(HostAgentFrameMailboxProbe::take(mailbox));  // taking ended the last ask
}

}  // namespace
}  // namespace lumorra::host
