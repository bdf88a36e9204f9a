#include "LumorraRemoteProtocol/tasks/RemoteFileTaskEngine.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/Eventually.h"
#include "tasks/RemoteFileTaskEngineTestAccess.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <cstdint>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace lumorra::protocol {
namespace {

namespace asio = core::asio;
using Access = RemoteFileTaskEngineTestAccess;
using Frame = RemoteFileTaskEngine::Frame;

// Runs `op` on the pool and blocks the test thread until it ends.
template <class T>
T runOn(core::Runtime& runtime, asio::awaitable<T> op) {
    auto result = std::make_shared<std::promise<T>>();
    auto future = result->get_future();
    auto wrapped = [](asio::awaitable<T> inner, std::shared_ptr<std::promise<T>> promise) -> asio::awaitable<void> {
        auto& out = *promise;
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(inner);
                out.set_value();
            } else {
                out.set_value(co_await std::move(inner));
            }
        } catch (...) {
            out.set_exception(std::current_exception());
        }
    };
    asio::co_spawn(runtime.workers(), wrapped(std::move(op), result), asio::detached);
    return future.get();
}

asio::awaitable<void> discard(Frame) { co_return; }

// Four threads receive while the test thread attaches, detaches and closes. Whatever the interleaving,
// each thread's frames are processed in the order it gave them, none twice, and close ends both pumps.
TEST(RemoteFileTaskEngineStressTest, ReceivingFromFourThreadsDuringLinkChanges) {
    constexpr int kThreads = 4;
    constexpr std::uint32_t kFrames = 400;
    core::Runtime runtime(4, 1);
    auto engine = RemoteFileTaskEngine::create({runtime.workers(), runtime.blocking(), core::systemClock()},
                                               RemoteFileTaskRole::host, RemoteFileTransferProtocolVersion::v2,
                                               nullptr, {}, nullptr, RemoteFileTaskEngineConfiguration(), {}, {});
    std::mutex mutex;
    std::vector<std::vector<std::uint32_t>> seen(kThreads);
    // The probe runs on the engine's strand; the lock is for the test thread's final read.
    Access::probeProcessing(engine, [&](const Frame& frame) {
        std::scoped_lock lock(mutex);
        const std::uint32_t sequence = frame[1] | (frame[2] << 8) | (frame[3] << 16);
        seen[frame[0]].push_back(sequence);
    });

    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&engine, t] {
            for (std::uint32_t i = 0; i < kFrames; ++i) {
                engine->receive(Frame{static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(i & 0xff),
                                      static_cast<std::uint8_t>((i >> 8) & 0xff),
                                      static_cast<std::uint8_t>((i >> 16) & 0xff)});
            }
        });
    }
    for (int round = 0; round < 50; ++round) {
        runOn(runtime, engine->attach(RemoteFileTaskEngine::Sender(discard)));
        if (round % 3 == 0) runOn(runtime, engine->attach(RemoteFileTaskEngine::Sender(discard)));
        runOn(runtime, engine->detach());
    }
    runOn(runtime, engine->attach(RemoteFileTaskEngine::Sender(discard)));
    for (auto& sender : senders) sender.join();
    runOn(runtime, engine->close());
    EXPECT_TRUE(lumorra::testing::eventually([&] { return runOn(runtime, Access::state(engine)).pumps == 0; }));

    std::scoped_lock lock(mutex);
    for (int t = 0; t < kThreads; ++t) {
        for (std::size_t i = 1; i < seen[t].size(); ++i) ASSERT_LT(seen[t][i - 1], seen[t][i]) << "thread " << t;
        EXPECT_LE(seen[t].size(), kFrames);
    }
}

}  // namespace
}  // namespace lumorra::protocol
