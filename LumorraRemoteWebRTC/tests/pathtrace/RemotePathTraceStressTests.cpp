/*
 * Runs several recording threads against a trace that is being flushed to disk, then stops it and
 * accounts for each event. The test thread does the flushing, and the chunk files are read back
 * once the terminal chunk is written. Events found in the files plus the final dropped count must
 * equal the number of record calls.
 */
#include "LumorraRemoteWebRTC/pathtrace/RemotePathTrace.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace lumorra::webrtc {
namespace {

// 4 producers with 5,000 events each make 20,000 calls against a buffer of 1,024, so drops are
// allowed as long as they are counted.
constexpr int kProducers = 4;
constexpr int kEventsPerProducer = 5'000;
constexpr int kFlushes = 60;

// Producers record while another thread drains and the trace then stops: every event is either in a
// chunk file or counted as dropped, whatever the interleaving.
TEST(RemotePathTraceStress, ProducersLoseNoAcceptedEventWhileTheTraceDrainsAndStops) {
    lumorra::testing::TemporaryHome home;
    const auto directory = home.path() / "traces";
    core::Runtime runtime(1, 2);
    auto trace = RemotePathTrace::create("e621e1f8-c36c-495a-93fc-0c247a3e6e5f", "host", directory, 600, 1024,
                                         std::nullopt, false, core::systemClock(), runtime.blocking());
    ASSERT_TRUE(trace);
    // Blocks the test thread until the flush has finished, and rethrows its exception if it fails.
    const auto flush = [&] { core::asio::co_spawn(runtime.workers(), trace->flush(), core::asio::use_future).get(); };

    // Holds the producers back until all of them exist, so that their recording overlaps with the
    // flushes.
    std::atomic<bool> go{false};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            while (!go.load()) std::this_thread::yield();
            for (int n = 0; n < kEventsPerProducer; ++n) trace->record("sourcePush", n, {{"rtp", p}, {"sequence", n}});
        });
    }
    go = true;
    for (int n = 0; n < kFlushes; ++n) flush();
    // The producers are joined before the stop, so no record call comes after it and the total
    // below covers every call.
    for (auto& producer : producers) producer.join();
    trace->stop();
    // Queued behind the stop on the trace's strand, so the terminal chunk is written when it returns.
    flush();

    std::vector<RemotePathChunk> chunks;
    for (const std::string& name : lumorra::testing::namesIn(directory)) {
        const auto bytes = lumorra::testing::contentOf(directory / name);
        ASSERT_TRUE(bytes) << name;
        chunks.push_back(RemotePathChunk::decode(std::span<const std::uint8_t>(*bytes)));
    }
    // Sorted by number, because as text "-10.json" comes before "-2.json".
    std::sort(chunks.begin(), chunks.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
    ASSERT_FALSE(chunks.empty());
    ASSERT_TRUE(chunks.back().terminal);

    std::int64_t recorded = 0;
    std::int64_t dropped = 0;
    std::vector<int> next(kProducers, 0);
    for (const RemotePathChunk& chunk : chunks) {
        // A chunk whose write failed would take its events with it, and the sum at the end could
        // not hold.
        EXPECT_EQ(chunk.writeFailures, 0);
        EXPECT_GE(chunk.dropped, dropped);
        // The count is cumulative, so the last chunk's value is the total; adding the chunks up
        // would count drops repeatedly.
        dropped = chunk.dropped;
        for (const RemotePathEvent& event : chunk.events) {
            if (event.stage != "sourcePush") continue;
            ++recorded;
            // Each producer's events keep their order.
            const int producer = static_cast<int>(event.values.at("rtp"));
            const int sequence = static_cast<int>(event.values.at("sequence"));
            // Gaps are fine, since dropped events leave them, but going back is not. After
            // sequence 41 the next expected value is 42: 50 passes, while a second 41 fails as a
            // duplicate or a reordering.
            EXPECT_GE(sequence, next[producer]);
            next[producer] = sequence + 1;
        }
    }
    EXPECT_EQ(recorded + dropped, kProducers * kEventsPerProducer);
    trace.reset();
}

}  // namespace
}  // namespace lumorra::webrtc
