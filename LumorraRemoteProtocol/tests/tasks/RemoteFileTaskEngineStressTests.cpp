#include "LumorraRemoteProtocol/tasks/RemoteFileTaskEngine.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/Eventually.h"
#include "LumorraRemoteProtocol/files/RemoteFileFrameCodec.h"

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

// A version-1 engine that only keeps the frames handed to it, from whatever thread hands them.
class KeepingLegacyEngine final : public RemoteFileTaskLegacyEngine {
public:
    asio::awaitable<void> attach(Sender) override { co_return; }
    asio::awaitable<void> detach() override { co_return; }
    asio::awaitable<void> close() override { co_return; }
    void receive(Frame frame) override {
        std::scoped_lock lock(mutex);
        frames.push_back(std::move(frame));
    }
    std::mutex mutex;
    std::vector<Frame> frames;
};

// Four threads receive while the test thread attaches, detaches and closes. Whatever the interleaving,
// each thread's frames are processed in the order it gave them, none twice, and a closed engine goes
// away once dropped.
TEST(RemoteFileTaskEngineStressTest, ReceivingFromFourThreadsDuringLinkChanges) {
    constexpr int kThreads = 4;
    constexpr std::uint32_t kFrames = 400;
    core::Runtime runtime(4, 1);
    auto legacy = std::make_shared<KeepingLegacyEngine>();
    auto engine = RemoteFileTaskEngine::create({runtime.workers(), runtime.blocking(), core::systemClock()},
                                               RemoteFileTaskRole::host, RemoteFileTransferProtocolVersion::v2,
                                               nullptr, {}, legacy, RemoteFileTaskEngineConfiguration(), {}, {});
    // Chunks without a receipt: the engine hands each on to the version-1 engine as it processes it.
    std::vector<core::Uuid> threadIds;
    for (int t = 0; t < kThreads; ++t) threadIds.push_back(core::Uuid::random());

    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&engine, &threadIds, t] {
            const std::vector<std::uint8_t> payload{static_cast<std::uint8_t>(t)};
            for (std::uint32_t i = 0; i < kFrames; ++i)
                engine->receive(RemoteFileFrameCodec::encodeChunk(threadIds[t], i, payload));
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
    // Closed, the engine holds no task that would keep it.
    std::weak_ptr<RemoteFileTaskEngine> weak = engine;
    engine.reset();
    EXPECT_TRUE(lumorra::testing::eventually([&] { return weak.expired(); }));

    std::vector<std::vector<std::uint64_t>> seen(kThreads);
    {
        std::scoped_lock lock(legacy->mutex);
        for (const auto& frame : legacy->frames) {
            const auto chunk = std::get<RemoteFileFrame::Chunk>(RemoteFileFrameCodec::decode(frame).value);
            seen[chunk.payload.at(0)].push_back(chunk.offset);
        }
    }
    for (int t = 0; t < kThreads; ++t) {
        for (std::size_t i = 1; i < seen[t].size(); ++i) ASSERT_LT(seen[t][i - 1], seen[t][i]) << "thread " << t;
        EXPECT_LE(seen[t].size(), kFrames);
    }
}

}  // namespace
}  // namespace lumorra::protocol
