// Multi-threaded stress of Mailbox with short real time (see CallStressTests.cpp).
#include "LumorraCore/async/Mailbox.h"
#include "LumorraCore/async/Promise.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "LumorraCore/async/Actor.h"
#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/async/Timeout.h"
#include "LumorraCore/testing/Eventually.h"

namespace {

using namespace std::chrono_literals;
using lumorra::core::Mailbox;
using lumorra::core::Runtime;
namespace asio = lumorra::core::asio;
using lumorra::testing::kHangBound;

// Plain threads send numbered pairs while one receiver on a strand keeps giving up and trying
// again. The receiver's count is the end condition, so a lost value would leave it looping until
// the wait below runs out.
TEST(MailboxStress, SendersOnManyThreadsAndACancelledReceiverLoseNothing) {
    constexpr int senders = 4;
    constexpr int perSender = 5000;
    Runtime runtime(2, 0);
    Mailbox<std::pair<int, int>> box;

    std::promise<std::vector<std::vector<int>>> received;
    auto receiver = [&]() -> asio::awaitable<void> {
        // One list for each sender, since order is checked within a sender and not between them.
        std::vector<std::vector<int>> got(senders);
        int count = 0;
        int timeouts = 0;
        while (count < senders * perSender) {
            try {
                // Short limits keep cancelling receives while values arrive.
                auto [from, n] = co_await lumorra::core::withTimeout(box.receive(), 20us, lumorra::core::systemClock());
                got[from].push_back(n);
                ++count;
            } catch (const lumorra::core::AsyncError&) {
                // A time-out adds nothing to count. If a value was already handed to the cancelled
                // receive, the box must keep it for the next one, or the total of 4 * 5000 = 20000
                // is not reached.
                ++timeouts;
            }
        }
        received.set_value(std::move(got));
    };
    asio::co_spawn(asio::make_strand(runtime.workers()), receiver(), asio::detached);

    std::vector<std::thread> threads;
    for (int s = 0; s < senders; ++s) {
        threads.emplace_back([&box, s] {
            for (int n = 0; n < perSender; ++n) {
                box.send({s, n});
                // Yielding at every 64th send varies how the senders and the receiver interleave.
                if (n % 64 == 0) std::this_thread::yield();
            }
        });
    }
    for (auto& t : threads) t.join();

    auto future = received.get_future();
    ASSERT_EQ(future.wait_for(kHangBound), std::future_status::ready);
    auto got = future.get();
    for (int s = 0; s < senders; ++s) {
        ASSERT_EQ(got[s].size(), static_cast<std::size_t>(perSender));
        // Value n must sit at index n, which together with the size check rules out loss,
        // duplicates and reordering.
        for (int n = 0; n < perSender; ++n) ASSERT_EQ(got[s][n], n) << "sender " << s;
    }
}

// A receive awaited straight on the multi-threaded pool (no strand) may be resumed on another
// thread before the thread that started the wait has left it.
TEST(MailboxStress, AReceiveOnTheBarePoolSurvivesAnImmediateCompletionElsewhere) {
    constexpr int rounds = 2000;
    Runtime runtime(4, 0);
    std::atomic<int> done{0};
    std::promise<void> finished;
    for (int i = 0; i < rounds; ++i) {
        auto promise = std::make_shared<lumorra::core::Promise<int>>();
        // The setter races the coroutine started next, so the value may arrive before, during or
        // after the start of get().
        std::thread setter([promise, i] { promise->setValue(i); });
        // The lambda itself is passed, not its result, so co_spawn keeps the captures alive while
        // the coroutine runs.
        asio::co_spawn(runtime.workers(), [promise, i, &done, &finished]() -> asio::awaitable<void> {
            EXPECT_EQ(co_await promise->get(), i);
            // fetch_add returns the old count, so just one coroutine sees 1999 + 1 == 2000 and
            // sets the promise, which may be set only once.
            if (done.fetch_add(1) + 1 == rounds) finished.set_value();
        }, asio::detached);
        setter.join();
    }
    ASSERT_EQ(finished.get_future().wait_for(kHangBound), std::future_status::ready);
}

}  // namespace
