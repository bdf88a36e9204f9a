#include "LumorraRemoteWebRTC/video/LatestFramePump.h"

#include "LumorraCore/testing/Eventually.h"

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <thread>
#include <vector>

namespace lumorra::webrtc {
namespace {

constexpr int kProducers = 4;
constexpr int kFramesPerProducer = 20'000;

// Producers on several threads, the drain on a pool: every frame is delivered once or counted as
// dropped, the consumer never runs twice at once and each producer's frames arrive in its order.
TEST(LatestFramePumpStress, EveryFrameIsDeliveredOrDroppedAndTheConsumerRunsSerially) {
    struct Frame {
        int producer;
        int sequence;
        bool priority;
    };
    boost::asio::thread_pool pool(3);
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::atomic<std::int64_t> delivered{0};
    std::vector<int> lastSeen(kProducers, -1);  // touched only by the serial consumer
    bool outOfOrder = false;
    LatestFramePump<Frame> pump("com.lumorra.test.pump", pool.get_executor(), [&](Frame frame) {
        if (inside.fetch_add(1) != 0) overlapped = true;
        if (frame.sequence <= lastSeen[frame.producer]) outOfOrder = true;
        lastSeen[frame.producer] = frame.sequence;
        ++delivered;
        inside.fetch_sub(1);
    });

    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kFramesPerProducer; ++i) pump.submit(Frame{p, i, i % 7 == 0}, i % 7 == 0);
        });
    }
    for (auto& producer : producers) producer.join();
    constexpr std::int64_t total = std::int64_t{kProducers} * kFramesPerProducer;
    EXPECT_EQ(pump.submitted(), total);
    EXPECT_TRUE(lumorra::testing::eventually([&] { return delivered.load() + pump.dropped() == total; }));
    pool.join();
    EXPECT_EQ(delivered.load() + pump.dropped(), total);
    EXPECT_GE(delivered.load(), 1);
    EXPECT_FALSE(overlapped.load());
    EXPECT_FALSE(outOfOrder);
}

}  // namespace
}  // namespace lumorra::webrtc
