#include "LumorraRemoteWebRTC/datachannel/DataChannelEventRelay.h"

#include "LumorraCore/testing/Eventually.h"

#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lumorra::webrtc {
namespace {

namespace asio = core::asio;
using Event = DataChannelEngineEvent;

constexpr int kThreads = 4;
constexpr std::uint64_t kPerThread = 100'000;

Event numbered(int thread, std::uint64_t sequence) {
    std::vector<std::uint8_t> data(sizeof sequence);
    std::memcpy(data.data(), &sequence, sizeof sequence);
    return {Event::Message{std::to_string(thread), std::move(data)}};
}

struct Outcome {
    int failures = 0;
    std::size_t delivered = 0;
};

// Four threads emit into a relay with both bounds, delivered on two pool threads, while the handler now
// and then replaces itself. Whether a bound breaks depends on the interleaving, so only what holds in
// every one is checked: each thread's events arrive in its order, none twice, and state(failed) at most
// once; when no bound broke, a final event emitted after all others arrives after every one of them.
Outcome emitAndCheck(std::size_t maximumEvents, std::uint64_t maximumBytes) {
    std::mutex mutex;  // the failure notice may call the handler beside the delivery task
    std::array<std::vector<std::uint64_t>, kThreads> received;
    std::atomic<int> failures{0};
    std::atomic<bool> markerSeen{false};
    std::atomic<int> replacements{0};

    boost::asio::thread_pool pool(2);
    std::optional<DataChannelEventRelay> relay(std::in_place, pool.get_executor(), maximumEvents, maximumBytes);

    std::function<DataChannelEventRelay::Handler()> makeHandler;
    makeHandler = [&]() -> DataChannelEventRelay::Handler {
        return [&](Event event) -> asio::awaitable<void> {
            if (std::holds_alternative<Event::State>(event.value)) {
                ++failures;
                co_return;
            }
            const auto& message = std::get<Event::Message>(event.value);
            if (message.label == "marker") {
                markerSeen = true;
                co_return;
            }
            std::uint64_t sequence = 0;
            std::memcpy(&sequence, message.data.data(), sizeof sequence);
            bool replace = false;
            {
                std::scoped_lock lock(mutex);
                received[std::stoi(message.label)].push_back(sequence);
                replace = sequence % 997 == 0;
            }
            if (replace) {
                ++replacements;
                relay->setHandler(makeHandler());
            }
        };
    };
    relay->setHandler(makeHandler());

    std::vector<std::thread> emitters;
    for (int t = 0; t < kThreads; ++t) {
        emitters.emplace_back([&relay, t] {
            for (std::uint64_t i = 0; i < kPerThread; ++i) relay->emit(numbered(t, i));
        });
    }
    for (auto& emitter : emitters) emitter.join();
    relay->emit(Event{Event::Message{"marker", {}}});

    EXPECT_TRUE(lumorra::testing::eventually([&] { return markerSeen.load() || failures.load() > 0; }));
    pool.stop();
    pool.join();
    relay.reset();

    EXPECT_LE(failures.load(), 1);
    std::size_t total = 0;
    for (int t = 0; t < kThreads; ++t) {
        const auto& sequence = received[t];
        total += sequence.size();
        std::size_t disorders = 0;
        for (std::size_t i = 1; i < sequence.size(); ++i) disorders += sequence[i - 1] < sequence[i] ? 0 : 1;
        EXPECT_EQ(disorders, 0u) << "thread " << t;
    }
    if (failures.load() == 0) {
        EXPECT_TRUE(markerSeen.load());
        EXPECT_EQ(total, kThreads * kPerThread);
        EXPECT_GT(replacements.load(), 0);
    }
    return {failures.load(), total};
}

// The engine's bounds, which a handler on two threads may or may not keep up with.
TEST(DataChannelEventRelayStress, KeepsEachEmittersOrderUnderTheEnginesBounds) { emitAndCheck(2432, 20'971'520); }

// Bounds that every event fits within, so all of them arrive.
TEST(DataChannelEventRelayStress, DeliversEveryEventWhenNoBoundBreaks) {
    const Outcome outcome = emitAndCheck(kThreads * kPerThread + 1, 8 * (kThreads * kPerThread + 1));
    EXPECT_EQ(outcome.failures, 0);
    EXPECT_EQ(outcome.delivered, kThreads * kPerThread);
}

}  // namespace
}  // namespace lumorra::webrtc
