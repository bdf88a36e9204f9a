// Multi-threaded stress of the kit with short real time; run under ThreadSanitizer by
// `make test-tsan` and under AddressSanitizer by `make test-asan`.
#include "LumorraCore/async/Call.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>

#include "LumorraCore/async/Actor.h"
#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/async/Timeout.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/crypto/SeededRandom.h"
#include "LumorraCore/testing/Eventually.h"

namespace {

using namespace std::chrono_literals;
using lumorra::core::Actor;
using lumorra::core::Runtime;
using lumorra::core::SeededRandom;
using lumorra::core::Strand;
namespace asio = lumorra::core::asio;

class Tally : public Actor {
public:
    explicit Tally(asio::any_io_executor pool) : Actor(std::move(pool)) {}

    // Counts before and after a short real wait, so cancellation lands both in and outside it.
    asio::awaitable<int> bump(std::chrono::microseconds pause) {
        return onStrand([this, pause]() -> asio::awaitable<int> {
            ++count_;  // plain int: the strand is the only guard
            started.fetch_add(1, std::memory_order_relaxed);
            co_await lumorra::core::sleep(lumorra::core::systemClock(), pause);
            co_return ++count_;
        });
    }
    asio::awaitable<int> read() {
        return onStrand([this]() -> asio::awaitable<int> { co_return count_; });
    }

    std::atomic<int> started{0};

private:
    int count_ = 0;
};

struct Outcomes {
    std::atomic<int> values{0};
    std::atomic<int> timedOut{0};
    std::atomic<int> cancelled{0};
};

asio::awaitable<void> callerLoop(std::vector<std::unique_ptr<Tally>>& tallies, std::uint64_t seed, Outcomes& out) {
    SeededRandom random(seed);
    for (int round = 0; round < 400; ++round) {
        auto& tally = *tallies[random.uint64() % tallies.size()];
        const auto pause = std::chrono::microseconds(random.uint64() % 200);
        // The first call of each caller has a limit that never runs out, so some calls return their
        // value however slowly the machine runs; the rest race their time-outs.
        const auto limit = round == 0 ? lumorra::core::Duration(1h)
                                      : lumorra::core::Duration(std::chrono::microseconds(random.uint64() % 200));
        try {
            co_await lumorra::core::withTimeout(tally.bump(pause), limit, lumorra::core::systemClock());
            out.values.fetch_add(1);
        } catch (const lumorra::core::AsyncError&) {
            out.timedOut.fetch_add(1);
        }
    }
}

TEST(CallStress, CrossStrandCallsUnderTimeoutsAndCallerCancellation) {
    Runtime runtime(4, 1);
    std::vector<std::unique_ptr<Tally>> tallies;
    for (int i = 0; i < 6; ++i) tallies.push_back(std::make_unique<Tally>(runtime.workers()));

    constexpr int callers = 48;
    Outcomes outcomes;
    std::atomic<int> finished{0};
    std::promise<void> allFinished;
    std::vector<std::pair<Strand, std::shared_ptr<asio::cancellation_signal>>> handles;
    for (int i = 0; i < callers; ++i) {
        Strand strand = asio::make_strand(runtime.workers());
        auto signal = std::make_shared<asio::cancellation_signal>();
        asio::co_spawn(strand, callerLoop(tallies, static_cast<std::uint64_t>(i), outcomes),
                       asio::bind_cancellation_slot(signal->slot(), [&](std::exception_ptr e) {
                           if (lumorra::core::isCancellation(e)) outcomes.cancelled.fetch_add(1);
                           if (finished.fetch_add(1) + 1 == callers) allFinished.set_value();
                       }));
        handles.emplace_back(strand, signal);
    }
    // Cancel every second caller part-way, from its own strand as Asio requires.
    std::this_thread::sleep_for(20ms);
    for (int i = 0; i < callers; i += 2) {
        asio::post(handles[i].first, [signal = handles[i].second] { signal->emit(asio::cancellation_type::terminal); });
    }
    ASSERT_EQ(allFinished.get_future().wait_for(lumorra::testing::kHangBound), std::future_status::ready);

    // Every started bump counted once on entry and, unless cancelled in its wait, once more.
    int total = 0;
    std::promise<int> read;
    auto reader = [&]() -> asio::awaitable<void> {
        int sum = 0;
        for (auto& tally : tallies) sum += co_await tally->read();
        read.set_value(sum);
    };
    asio::co_spawn(asio::make_strand(runtime.workers()), reader(), asio::detached);
    total = read.get_future().get();
    int started = 0;
    for (auto& tally : tallies) started += tally->started.load();
    EXPECT_GE(total, started + outcomes.values.load());
    EXPECT_LE(total, 2 * started);
    EXPECT_GE(outcomes.values.load(), callers / 2);  // the first calls of the callers never cancelled
}

}  // namespace
