#include "rtc/RtcReceiveGate.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace lumorra::webrtc::rtc {
namespace {

TEST(RtcReceiveGate, AFloodNeverHoldsMoreThanTheBoundAndArrivesWholeAndInOrder) {
    constexpr std::uint64_t kBound = 1000;
    constexpr std::uint64_t kCount = 400;
    RtcReceiveGate gate;
    gate.setBound(kBound);
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<std::pair<std::uint64_t, std::uint64_t>> queue;  // number, size
    std::uint64_t queuedBytes = 0;
    std::uint64_t mostQueued = 0;

    // The framework's reading thread: 400 messages of 1-300 bytes, about 60 times the bound.
    std::thread reader([&] {
        for (std::uint64_t n = 0; n < kCount; ++n) {
            const std::uint64_t size = 1 + (n * 37) % 300;
            ASSERT_TRUE(gate.enter(size));
            std::scoped_lock lock(mutex);
            queue.emplace_back(n, size);
            queuedBytes += size;
            mostQueued = std::max(mostQueued, queuedBytes);
            arrived.notify_all();
        }
    });
    for (std::uint64_t expected = 0; expected < kCount; ++expected) {
        std::pair<std::uint64_t, std::uint64_t> next;
        {
            std::unique_lock lock(mutex);
            arrived.wait(lock, [&] { return !queue.empty(); });
            EXPECT_LE(queuedBytes, kBound);
            EXPECT_LE(gate.held(), kBound);
            next = queue.front();
            queue.pop_front();
            queuedBytes -= next.second;
        }
        EXPECT_EQ(next.first, expected);
        gate.release(next.second);
    }
    reader.join();
    EXPECT_LE(mostQueued, kBound);
    EXPECT_EQ(gate.held(), 0u);
}

TEST(RtcReceiveGate, AMessageLargerThanTheBoundPassesAloneAndWithoutABoundNothingIsHeld) {
    RtcReceiveGate gate;
    EXPECT_TRUE(gate.enter(1u << 30));
    EXPECT_EQ(gate.held(), 0u);
    gate.setBound(100);
    EXPECT_TRUE(gate.enter(500));
    EXPECT_EQ(gate.held(), 500u);
    // Releasing more than is held (bytes from before the bound) never wraps.
    gate.release(800);
    EXPECT_EQ(gate.held(), 0u);
    EXPECT_TRUE(gate.enter(60));
    EXPECT_TRUE(gate.enter(40));
    EXPECT_EQ(gate.held(), 100u);
}

TEST(RtcReceiveGate, CloseLetsAHeldReadGoAndRefusesTheRest) {
    RtcReceiveGate gate;
    gate.setBound(10);
    ASSERT_TRUE(gate.enter(10));
    bool entered = true;
    std::thread reader([&] { entered = gate.enter(1); });
    gate.close();
    reader.join();  // ends only because close released it
    EXPECT_FALSE(entered);
    EXPECT_FALSE(gate.enter(1));
}

}  // namespace
}  // namespace lumorra::webrtc::rtc
