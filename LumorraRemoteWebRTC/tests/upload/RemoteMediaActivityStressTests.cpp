#include "LumorraRemoteWebRTC/upload/RemoteMediaActivity.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/Eventually.h"

namespace lumorra::webrtc {
namespace {

namespace asio = core::asio;

struct Tally {
    std::atomic<int> held{0};  // leases whose begin() has returned and whose end() has not begun
    std::atomic<int> ranUnderLeaseNotCancelled{0};
    std::atomic<int> otherErrors{0};
    std::atomic<int> finishedDrivers{0};
};

// Each upload's body notes whether a lease was held when it started, then yields a few times so
// that leases land while it runs. Whatever the interleaving, a body that started while a lease was
// held must end in the cancellation: that lease either refused the upload or cancelled it.
asio::awaitable<void> drive(RemoteMediaActivity& gate, Tally& tally, int uploads) {
    for (int i = 0; i < uploads; ++i) {
        bool startedUnderLease = false;
        try {
            (void)co_await gate.uploadIfIdle([&tally, &startedUnderLease]() -> asio::awaitable<int> {
                startedUnderLease = tally.held.load() > 0;
                const auto executor = co_await asio::this_coro::executor;
                for (int step = 0; step < 3; ++step) co_await asio::post(executor, asio::use_awaitable);
                co_return 1;
            });
            if (startedUnderLease) ++tally.ranUnderLeaseNotCancelled;
        } catch (...) {
            if (!core::isCancellation(std::current_exception())) ++tally.otherErrors;
        }
    }
    ++tally.finishedDrivers;
}

TEST(RemoteMediaActivityStress, NoBodyThatStartsUnderALeaseCompletes) {
    constexpr int kDrivers = 6;
    constexpr int kUploads = 400;
    core::Runtime runtime(4, 0);
    RemoteMediaActivity gate;
    Tally tally;

    for (int d = 0; d < kDrivers; ++d) {
        asio::co_spawn(asio::make_strand(runtime.workers()), drive(gate, tally, kUploads), asio::detached);
    }
    std::vector<std::thread> leasers;
    std::atomic<bool> stop{false};
    for (int t = 0; t < 2; ++t) {
        leasers.emplace_back([&gate, &tally, &stop] {
            while (!stop.load()) {
                auto lease = gate.begin();
                ++tally.held;
                std::this_thread::yield();
                --tally.held;
                lease.end();
                for (int idle = 0; idle < 50; ++idle) std::this_thread::yield();  // leave the gate idle at times
            }
        });
    }
    EXPECT_TRUE(testing::eventually([&] { return tally.finishedDrivers.load() == kDrivers; }));
    stop = true;
    for (auto& leaser : leasers) leaser.join();

    EXPECT_EQ(tally.ranUnderLeaseNotCancelled.load(), 0);
    EXPECT_EQ(tally.otherErrors.load(), 0);
    EXPECT_EQ(gate.runningUploads(), 0u);
    EXPECT_FALSE(gate.busy());
}

}  // namespace
}  // namespace lumorra::webrtc
