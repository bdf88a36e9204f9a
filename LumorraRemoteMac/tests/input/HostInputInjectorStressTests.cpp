// Calls that interleave while the poster keeps them waiting: the fences and held sets stay consistent.
#include "LumorraRemoteMac/input/HostInputInjector.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/Eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace lumorra::host {
namespace {

namespace asio = core::asio;
using protocol::RemoteConnectionGeneration;
using protocol::RemoteInputEvent;
using protocol::RemotePointerButton;

// Yields before every answer, so other calls on the injector run in between.
class SuspendingPoster final : public HostEventPosting {
public:
    // Answers a point inside the test display, so begin has no reason to move the pointer; an
    // extra move would upset the count at the end.
    asio::awaitable<HostPoint> pointerLocation() override {
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        co_return HostPoint{10, 10};
    }
    // Posting to its own executor twice gives other calls two chances to run before the event is
    // recorded. The lock is taken after the last suspension, so no coroutine waits while holding
    // it.
    asio::awaitable<void> post(HostPostedEvent event) override {
        for (int i = 0; i < 2; ++i) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        std::lock_guard lock(mutex);
        posted.push_back(std::move(event));
    }
    std::vector<HostPostedEvent> snapshot() {
        std::lock_guard lock(mutex);
        return posted;
    }

    std::mutex mutex;
    std::vector<HostPostedEvent> posted;
};

// Held by shared pointer in the completion handlers, so it stays alive even if a failed ASSERT
// ends the test while calls are still running.
struct Tally {
    std::mutex mutex;
    std::map<std::uint64_t, int> acceptedMoves;  // sequence -> calls that returned true
    std::atomic<int> answered{0};
    std::atomic<int> failed{0};
};

TEST(HostInputInjectorStress, InterleavedCallsPressOnceAcceptEachSequenceOnceAndReleaseWhatWasPressed) {
    constexpr int moves = 300;
    constexpr int presses = 60;
    core::Runtime runtime(4, 0);
    auto poster = std::make_shared<SuspendingPoster>();
    auto injector = HostInputInjector::create(runtime.workers(), poster);
    const RemoteConnectionGeneration generation("gen");
    const HostDisplayGeometry display{"1", {0, 0, 1000, 1000}, 1000, 1000};
    std::atomic<bool> begun{false};
    asio::co_spawn(asio::make_strand(runtime.workers()), injector->begin(generation, display),
                   [&](std::exception_ptr) { begun = true; });
    // The calls below must come after begin has finished, since an apply before it would be
    // dropped as stale.
    ASSERT_TRUE(lumorra::testing::eventually([&] { return begun.load(); }));

    auto tally = std::make_shared<Tally>();
    const auto spawn = [&](RemoteInputEvent event) {
        const bool isMove = event.kind == protocol::RemoteInputKind::pointerMove();
        const std::uint64_t sequence = event.sequence;
        // A strand of its own for each call keeps one coroutine in order while letting the calls
        // overlap one another.
        asio::co_spawn(asio::make_strand(runtime.workers()), injector->apply(std::move(event), generation),
                       [tally, isMove, sequence](std::exception_ptr error, bool accepted) {
                           if (error) ++tally->failed;
                           if (isMove && accepted) {
                               std::lock_guard lock(tally->mutex);
                               ++tally->acceptedMoves[sequence];
                           }
                           // Counted last: once the total is reached, each handler has finished
                           // with the map, which is why it can be read without the mutex later.
                           ++tally->answered;
                       });
    };
    int calls = 0;
    for (int i = 1; i <= moves; ++i) {
        // Each motion sequence arrives twice, as a redundant copy would.
        for (int copy = 0; copy < 2; ++copy, ++calls) spawn(RemoteInputEvent::pointerMove(i, 1, 0));
        // Every fifth move adds a left press and a key-down, 60 of each. With the 600 moves that
        // makes 720 calls. Neither is released here, so repeats of a held button or key must not
        // be posted again.
        if (i % 5 == 0 && i / 5 <= presses) {
            spawn(RemoteInputEvent::pointerButton(1000 + i, RemotePointerButton::left(), true));
            spawn(RemoteInputEvent::keyboard(1000 + i, 56, {}, true));
            calls += 2;
        }
    }
    ASSERT_TRUE(lumorra::testing::eventually([&] { return tally->answered.load() == calls; }));
    EXPECT_EQ(tally->failed.load(), 0);

    std::atomic<bool> stopped{false};
    // Stopping releases what is still held, which supplies the releases counted below.
    asio::co_spawn(asio::make_strand(runtime.workers()), injector->stop(), [&](std::exception_ptr) { stopped = true; });
    ASSERT_TRUE(lumorra::testing::eventually([&] { return stopped.load(); }));

    const auto posted = poster->snapshot();
    int postedMoves = 0, presses_ = 0, releases = 0, keyDowns = 0, keyUps = 0;
    for (const auto& e : posted) {
        if (std::holds_alternative<HostPostedEvent::Move>(e.value) || std::holds_alternative<HostPostedEvent::Drag>(e.value))
            ++postedMoves;
        if (const auto* b = std::get_if<HostPostedEvent::Button>(&e.value)) (b->isDown ? presses_ : releases)++;
        if (const auto* k = std::get_if<HostPostedEvent::Key>(&e.value)) (k->isDown ? keyDowns : keyUps)++;
    }
    int acceptedMoves = 0;
    for (const auto& [sequence, count] : tally->acceptedMoves) {
        EXPECT_EQ(count, 1) << "sequence " << sequence;
        acceptedMoves += count;
    }
    // Far fewer than 300 may be accepted, since a motion that arrives after one with a higher
    // sequence is dropped.
    EXPECT_GE(acceptedMoves, 1);
    // One move per accepted motion, one before each posted press.
    EXPECT_EQ(postedMoves, acceptedMoves + presses_);
    // No call sends a release, so at most one press can be posted before the stop.
    EXPECT_LE(presses_, 1);
    EXPECT_LE(keyDowns, 1);
    EXPECT_EQ(releases, presses_);
    EXPECT_EQ(keyUps, keyDowns);
}

}  // namespace
}  // namespace lumorra::host
