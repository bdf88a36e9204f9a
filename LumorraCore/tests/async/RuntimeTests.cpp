/*
 * Checks that the worker and blocking pools run handlers off the calling thread, that run serves
 * main on the thread that calls it until stop, and that a runtime can be torn down while a call
 * between contexts is still suspended.
 */
#include "LumorraCore/async/Runtime.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <future>
#include <thread>

#include "LumorraCore/async/Actor.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/testing/AsyncTesting.h"

namespace {

using namespace std::chrono_literals;
using lumorra::core::Actor;
using lumorra::core::Runtime;
using lumorra::testing::TestTask;
namespace asio = lumorra::core::asio;

TEST(Runtime, PoolsRunOnTheirOwnThreadsAndRunServesMainUntilStop) {
    Runtime runtime(2, 1);
    const auto testThread = std::this_thread::get_id();
    std::promise<std::thread::id> worker, blocking;
    asio::post(runtime.workers(), [&] { worker.set_value(std::this_thread::get_id()); });
    asio::post(runtime.blocking(), [&] { blocking.set_value(std::this_thread::get_id()); });
    // Getting the future blocks until the pool's handler has run, so no sleep or polling is needed
    // here.
    EXPECT_NE(worker.get_future().get(), testThread);
    EXPECT_NE(blocking.get_future().get(), testThread);

    bool ranOnTestThread = false;
    // Posted before run is entered, so the handler waits in the queue and then calls stop from
    // inside the loop it ends.
    asio::post(runtime.main(), [&] {
        ranOnTestThread = std::this_thread::get_id() == testThread;
        runtime.stop();
    });
    runtime.run();  // returns only through stop()
    EXPECT_TRUE(ranOnTestThread);
}

class Sleeper : public Actor {
public:
    using Actor::Actor;
    asio::awaitable<void> nap() {
        // The lambda captures nothing, so the suspended frame does not depend on the temporary
        // closure. An hour on the system clock keeps the call pending for the whole test.
        return onStrand([]() -> asio::awaitable<void> { co_await lumorra::core::sleep(lumorra::core::systemClock(), 1h); });
    }
};

TEST(Runtime, DestroyedWithCallsInFlightAcrossContexts) {
    // Sanitizer builds check that tearing down frames that span the contexts touches nothing freed.
    auto runtime = std::make_unique<Runtime>(0, 0);
    auto sleeper = std::make_unique<Sleeper>(runtime->workers());
    auto caller = std::make_unique<TestTask<>>(runtime->main(), sleeper->nap());
    // The call hops from main to the workers. Polling runs what is ready without blocking, and
    // several rounds let each hop be picked up by the other context.
    for (int i = 0; i < 3; ++i) {
        runtime->mainContext().poll();
        runtime->workerContext().poll();
    }
    EXPECT_FALSE(caller->done());
    // Everything holding an executor goes before the runtime; the frames in flight go with it.
    caller.reset();
    sleeper.reset();
    runtime.reset();
}

}  // namespace
