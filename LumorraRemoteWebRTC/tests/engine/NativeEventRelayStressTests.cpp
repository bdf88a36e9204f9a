/*
 * Loads the relay with 80,000 events from eight threads and checks count, order and overlap in the
 * handler. Each event carries its producer and sequence number as text, which the handler parses
 * and compares with the next number it expects from that producer.
 */
#include "LumorraRemoteWebRTC/engine/NativeEventRelay.h"

#include "LumorraCore/testing/Eventually.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lumorra::webrtc {
namespace {

namespace asio = core::asio;

// Eight producers emit at once while one consumer thread runs the relay: every event arrives, never
// two handler calls at a time (each awaits a hop before returning), and each producer's events in
// the order it emitted them.
TEST(NativeEventRelayStress, DeliversEveryEventOneAtATimeInEmitOrder) {
    constexpr int producers = 8;
    constexpr int perProducer = 10'000;
    asio::io_context context;
    // Keeps context.run() from returning while no event is queued yet.
    auto work = asio::make_work_guard(context);
    std::optional<NativeEventRelay> relay(std::in_place, context.get_executor());

    std::atomic<int> inFlight{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> delivered{0};
    std::array<int, producers> next{};  // touched only by the single consumer
    int outOfOrder = 0;
    relay->setHandler([&](WebRTCPeerEngineEvent event) -> asio::awaitable<void> {
        // fetch_add returns the earlier value, so anything but zero means another handler call has
        // not finished.
        if (inFlight.fetch_add(1) != 0) ++overlaps;
        const auto& code = std::get<WebRTCPeerEngineEvent::RecoveryRequired>(event.value).code;
        // A code such as "3:17" is event 17 of producer 3.
        const auto colon = code.find(':');
        const int producer = std::stoi(code.substr(0, colon));
        const int sequence = std::stoi(code.substr(colon + 1));
        if (sequence != next[producer]) ++outOfOrder;
        next[producer] = sequence + 1;
        // Suspends with inFlight still raised, which gives the relay the chance to start a second
        // call if it did not wait for this one.
        co_await asio::post(context.get_executor(), asio::use_awaitable);
        inFlight.fetch_sub(1);
        ++delivered;
    });

    std::thread consumer([&] { context.run(); });
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
        threads.emplace_back([&relay, p] {
            for (int i = 0; i < perProducer; ++i)
                relay->emit({WebRTCPeerEngineEvent::RecoveryRequired{
                    protocol::RemoteConnectionGeneration("generation-1"),
                    std::to_string(p) + ":" + std::to_string(i)}});
        });
    for (auto& thread : threads) thread.join();

    EXPECT_TRUE(lumorra::testing::eventually([&] { return delivered.load() == producers * perProducer; }));
    work.reset();
    relay.reset();
    context.stop();
    // The join comes before the plain ints next and outOfOrder are read, since the consumer thread
    // writes them.
    consumer.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(outOfOrder, 0);
    for (int p = 0; p < producers; ++p) EXPECT_EQ(next[p], perProducer) << "producer " << p;
}

}  // namespace
}  // namespace lumorra::webrtc
