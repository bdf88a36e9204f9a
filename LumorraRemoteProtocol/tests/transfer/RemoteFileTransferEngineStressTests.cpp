#include "LumorraRemoteProtocol/transfer/RemoteFileTransferEngine.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/files/FileSystem.h"
#include "LumorraCore/testing/Eventually.h"
#include "LumorraRemoteProtocol/files/RemoteFileFrameCodec.h"

namespace lumorra::protocol {
namespace {

namespace asio = core::asio;
using M = RemoteFileMessage;

// Every answer the link was handed, decoded, under a lock: the sender runs on the pool.
struct Recorder {
    std::mutex mutex;
    std::vector<core::Uuid> answered;

    std::size_t size() {
        std::scoped_lock lock(mutex);
        return answered.size();
    }
};

void runToEnd(asio::any_io_executor executor, asio::awaitable<void> op) {
    std::promise<void> finished;
    asio::co_spawn(executor, std::move(op), [&finished](std::exception_ptr) { finished.set_value(); });
    finished.get_future().wait();
}

core::Uuid requestId(int thread, int n) {
    std::array<std::uint8_t, 16> bytes{};
    bytes[0] = static_cast<std::uint8_t>(thread);
    bytes[14] = static_cast<std::uint8_t>(n >> 8);
    bytes[15] = static_cast<std::uint8_t>(n);
    return core::Uuid(bytes);
}

// Frames arrive from several threads at once while the engine runs on a pool: each is answered exactly
// once, and each thread's frames are answered in the order it sent them.
TEST(RemoteFileTransferEngineStress, FramesFromManyThreadsAreEachHandledOnceInTheirOrder) {
    constexpr int threads = 4;
    constexpr int perThread = 150;
    core::Runtime runtime(3, 1);
    auto recorder = std::make_shared<Recorder>();
    auto engine = RemoteFileTransferEngine::create(
        {runtime.workers(), runtime.blocking(), core::systemClock(), core::FileSystem::system()},
        RemoteFileTransferRole::controller(), {}, std::chrono::seconds(90), std::chrono::seconds(60),
        std::chrono::seconds(120), std::chrono::seconds(60), {});
    runToEnd(runtime.workers(), engine->attach([recorder](std::vector<std::uint8_t> frame) -> asio::awaitable<void> {
        auto message = std::get<M>(RemoteFileFrameCodec::decode(frame).value);
        std::scoped_lock lock(recorder->mutex);
        recorder->answered.push_back(std::get<M::ListFailed>(message.value).requestId);
        co_return;
    }));

    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t) {
        senders.emplace_back([&engine, t] {
            for (int n = 0; n < perThread; ++n)
                engine->receive(RemoteFileFrameCodec::encode({M::List{requestId(t, n), RemoteFileRoot::downloads(), {}}}));
        });
    }
    for (auto& sender : senders) sender.join();
    ASSERT_TRUE(lumorra::testing::eventually([&] { return recorder->size() == threads * perThread; }));

    std::vector<core::Uuid> answered;
    {
        std::scoped_lock lock(recorder->mutex);
        answered = recorder->answered;
    }
    std::vector<int> next(threads, 0);
    for (const auto& id : answered) {
        const int t = id.bytes()[0];
        const int n = id.bytes()[14] << 8 | id.bytes()[15];
        EXPECT_EQ(n, next[t]) << "thread " << t;
        next[t] = n + 1;
    }
    runToEnd(runtime.workers(), engine->close());
    engine.reset();
}

// Detaching and attaching on one thread while frames arrive on others: nothing is answered twice, and
// once a link stays attached every parked frame is answered.
TEST(RemoteFileTransferEngineStress, LinkChangesWhileFramesArriveNeverAnswerTwice) {
    constexpr int threads = 3;
    constexpr int perThread = 100;
    core::Runtime runtime(3, 1);
    auto recorder = std::make_shared<Recorder>();
    auto engine = RemoteFileTransferEngine::create(
        {runtime.workers(), runtime.blocking(), core::systemClock(), core::FileSystem::system()},
        RemoteFileTransferRole::controller(), {}, std::chrono::seconds(90), std::chrono::seconds(60),
        std::chrono::seconds(120), std::chrono::seconds(60), {});
    auto sender = [recorder](std::vector<std::uint8_t> frame) -> asio::awaitable<void> {
        auto message = std::get<M>(RemoteFileFrameCodec::decode(frame).value);
        std::scoped_lock lock(recorder->mutex);
        recorder->answered.push_back(std::get<M::ListFailed>(message.value).requestId);
        co_return;
    };

    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t) {
        senders.emplace_back([&engine, t] {
            for (int n = 0; n < perThread; ++n)
                engine->receive(RemoteFileFrameCodec::encode({M::List{requestId(t, n), RemoteFileRoot::downloads(), {}}}));
        });
    }
    for (int round = 0; round < 40; ++round) {
        runToEnd(runtime.workers(), engine->attach(sender));
        runToEnd(runtime.workers(), engine->detach());
    }
    for (auto& thread : senders) thread.join();
    runToEnd(runtime.workers(), engine->attach(sender));
    // A marker sent last is answered only after every frame before it was handled.
    engine->receive(RemoteFileFrameCodec::encode({M::List{requestId(99, 0), RemoteFileRoot::downloads(), {}}}));
    ASSERT_TRUE(lumorra::testing::eventually([&] {
        std::scoped_lock lock(recorder->mutex);
        return !recorder->answered.empty() && recorder->answered.back() == requestId(99, 0);
    }));

    std::scoped_lock lock(recorder->mutex);
    const std::set<std::vector<std::uint8_t>> distinct = [&] {
        std::set<std::vector<std::uint8_t>> ids;
        for (const auto& id : recorder->answered) ids.insert({id.bytes().begin(), id.bytes().end()});
        return ids;
    }();
    EXPECT_EQ(distinct.size(), recorder->answered.size());
    EXPECT_LE(recorder->answered.size(), std::size_t{threads * perThread + 1});
}

}  // namespace
}  // namespace lumorra::protocol
