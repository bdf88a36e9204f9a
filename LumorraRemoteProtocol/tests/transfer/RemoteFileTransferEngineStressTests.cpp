/*
 * Drives the engine from real threads on a thread pool, to catch ordering and duplication errors
 * that a hand-stepped run cannot show. Two tests let several threads push List requests into one
 * engine and read from the id in each answer who sent it and in what position. The last joins two
 * engines back to back and cuts the link repeatedly while files move. Link changes are coroutines
 * that the test thread runs to completion one after another, whereas receive is called straight
 * from the sending threads. What pool threads write and the test reads goes through a mutex.
 */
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
#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraRemoteProtocol/files/RemoteFileFrameCodec.h"

#include <fstream>
#include <random>

namespace lumorra::protocol {
namespace {

namespace asio = core::asio;
using M = RemoteFileMessage;

// Every answer the link was handed, decoded, under a lock: the sender runs on the pool.
struct Recorder {
    std::mutex mutex;
    std::vector<core::Uuid> answered;

    // Takes the lock itself, so a caller that already holds the mutex must read the vector
    // directly; std::mutex is not recursive.
    std::size_t size() {
        std::scoped_lock lock(mutex);
        return answered.size();
    }
};

// Blocks the calling thread until the coroutine has ended. The handler ignores the exception it is
// given, so callers learn that the operation is over, not whether it succeeded. The promise lives
// on this stack frame, which is why the wait must come before the return.
void runToEnd(asio::any_io_executor executor, asio::awaitable<void> op) {
    std::promise<void> finished;
    asio::co_spawn(executor, std::move(op), [&finished](std::exception_ptr) { finished.set_value(); });
    finished.get_future().wait();
}

// Packs the sender and its running number into the id, so an answer alone tells where it belongs:
// byte 0 is the thread, bytes 14 and 15 are n with the high byte first. For requestId(2, 300) they
// hold 2, 1 and 44. Threads up to 255 and n up to 65535 survive the round trip.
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
    // Attached before the sending threads start, so here frames meet a live link. The lambda
    // shares ownership of the recorder, which therefore lasts as long as the sender does.
    runToEnd(runtime.workers(), engine->attach([recorder](std::vector<std::uint8_t> frame) -> asio::awaitable<void> {
        auto message = std::get<M>(RemoteFileFrameCodec::decode(frame).value);
        // Locked after decoding and with no suspension while it is held; a coroutine that
        // suspended with the lock could resume on another thread, and a mutex must be unlocked by
        // the thread that locked it.
        std::scoped_lock lock(recorder->mutex);
        // std::get throws for any other kind of message, so a refusal carrying the request's id is
        // the one answer this test can record.
        recorder->answered.push_back(std::get<M::ListFailed>(message.value).requestId);
        co_return;
    }));

    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t) {
        // The thread number is captured by value because the loop variable moves on while the
        // thread runs; the engine may be captured by reference because the threads are joined
        // before it is released.
        senders.emplace_back([&engine, t] {
            for (int n = 0; n < perThread; ++n)
                engine->receive(RemoteFileFrameCodec::encode({M::List{requestId(t, n), RemoteFileRoot::downloads(), {}}}));
        });
    }
    // Joining proves only that the frames were handed over, not that they were answered, hence the
    // polling for 4 * 150 = 600 answers that follows.
    for (auto& sender : senders) sender.join();
    ASSERT_TRUE(lumorra::testing::eventually([&] { return recorder->size() == threads * perThread; }));

    std::vector<core::Uuid> answered;
    {
        std::scoped_lock lock(recorder->mutex);
        answered = recorder->answered;
    }
    // Holds the number expected next from each thread; answers to different threads may interleave
    // freely. After a mismatch the count resumes behind the number seen, so 0, 1, 3, 4 fails once,
    // at 3. With the total fixed at 600, a duplicate cannot hide a lost frame, since either one
    // breaks the sequence.
    std::vector<int> next(threads, 0);
    for (const auto& id : answered) {
        const int t = id.bytes()[0];
        // Reverses requestId; the shift binds tighter than the bitwise or, so bytes 1 and 44 give
        // 256 + 44 = 300.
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
    // Named because it is attached again in every round; its copies share one recorder, so answers
    // given over different links end up in one list.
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
    // Each step finishes before the next begins, so link changes race with incoming frames but
    // never with each other.
    for (int round = 0; round < 40; ++round) {
        runToEnd(runtime.workers(), engine->attach(sender));
        runToEnd(runtime.workers(), engine->detach());
    }
    for (auto& thread : senders) thread.join();
    // The last round ended detached, so this attach is what gives parked frames a link. The
    // senders have been joined by now, and no further frame of theirs can arrive behind the
    // marker.
    runToEnd(runtime.workers(), engine->attach(sender));
    // A marker sent last is answered only after every frame before it was handled.
    engine->receive(RemoteFileFrameCodec::encode({M::List{requestId(99, 0), RemoteFileRoot::downloads(), {}}}));
    // Waits for the marker and not for a count, because an answer queued for a link that was then
    // cut may be lost. 99 is no sender's number, so the id is unique.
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
    // Ids a, b, a would give two distinct ones against three answers.
    EXPECT_EQ(distinct.size(), recorder->answered.size());
    // Only an upper bound, 3 * 100 + 1 = 301, since cut links may have swallowed answers.
    EXPECT_LE(recorder->answered.size(), std::size_t{threads * perThread + 1});
}

// Files sent between two engines on a pool while the link is cut and restored from the test thread. Replies
// carry no link epoch, so an answer of an older link may meet a newer run and end it failed; what holds under
// every interleaving is that each transfer ends, once, and that a file reported done arrived exact.
TEST(RemoteFileTransferEngineStress, FilesSentWhileTheLinkChangesEndOnceAndArriveExactWhenDone) {
    constexpr int files = 4;
    lumorra::testing::TemporaryHome home;
    core::Runtime runtime(3, 2);
    std::mutex mutex;
    std::vector<RemoteFileTransferDiagnostic> sent;
    const auto make = [&](RemoteFileTransferRole role, const std::string& side,
                          RemoteFileTransferEngine::DiagnosticHandler onDiagnostic) {
        RemoteFileTransferStorage storage{home.path() / side / "received", home.path() / side / "partials",
                                          [](const std::filesystem::path&) { return std::optional<std::uint64_t>(); }};
        return RemoteFileTransferEngine::create(
            {runtime.workers(), runtime.blocking(), core::systemClock(), core::FileSystem::system()}, std::move(role),
            std::move(storage), std::chrono::seconds(90), std::chrono::seconds(60), std::chrono::seconds(120),
            std::chrono::seconds(60), std::move(onDiagnostic));
    };
    auto host = make(RemoteFileTransferRole::host(nullptr, {}), "host", {});
    auto controller = make(RemoteFileTransferRole::controller(), "controller", [&](const RemoteFileTransferDiagnostic& d) {
        std::scoped_lock lock(mutex);
        sent.push_back(d);
    });
    // A link in memory: sending a frame means calling receive on the peer. The peer is held weakly
    // because the two engines' senders point at each other, and shared pointers would form a cycle
    // that keeps both alive. With the peer gone the frame vanishes and the send still counts as
    // successful.
    const auto over = [](std::weak_ptr<RemoteFileTransferEngine> peer) {
        return [peer](std::vector<std::uint8_t> frame) -> asio::awaitable<void> {
            if (auto engine = peer.lock()) engine->receive(std::move(frame));
            co_return;
        };
    };

    std::vector<RemoteFileTransferSource> sources;
    std::vector<std::string> contents;
    // A fixed seed gives the same contents on every run. The sizes differ by one byte per file, so
    // files mixed up with one another would show in their length too.
    std::mt19937 random(11);
    for (int n = 0; n < files; ++n) {
        std::string bytes(300'000 + n, '\0');
        for (auto& byte : bytes) byte = static_cast<char>(random());
        const auto path = home.path() / ("f" + std::to_string(n));
        // The temporary stream is closed at the end of the statement, so the file is complete on
        // disk before it is sent.
        std::ofstream(path, std::ios::binary) << bytes;
        sources.push_back({path, "f" + std::to_string(n)});
        contents.push_back(bytes);
    }
    runToEnd(runtime.workers(), host->attach(over(controller)));
    runToEnd(runtime.workers(), controller->attach(over(host)));
    std::promise<std::vector<core::Uuid>> queued;
    asio::co_spawn(runtime.workers(), controller->send(sources),
                   [&queued](std::exception_ptr, std::vector<core::Uuid> ids) { queued.set_value(std::move(ids)); });
    const auto ids = queued.get_future().get();
    // The host is attached first, so that it already has a link when the controller's attach
    // starts offering files again.
    for (int round = 0; round < 20; ++round) {
        runToEnd(runtime.workers(), host->detach());
        runToEnd(runtime.workers(), controller->detach());
        runToEnd(runtime.workers(), host->attach(over(controller)));
        runToEnd(runtime.workers(), controller->attach(over(host)));
    }
    // Accepts more than four on purpose: a surplus diagnostic ends the wait and then fails the
    // exact count at the end, instead of running into the time-out.
    ASSERT_TRUE(lumorra::testing::eventually([&] {
        std::scoped_lock lock(mutex);
        return sent.size() >= static_cast<std::size_t>(files);
    }));

    std::promise<std::vector<RemoteFileTransferItem>> listed;
    asio::co_spawn(runtime.workers(), controller->items(),
                   [&listed](std::exception_ptr, std::vector<RemoteFileTransferItem> items) { listed.set_value(items); });
    const auto items = listed.get_future().get();
    ASSERT_EQ(items.size(), ids.size());
    for (int n = 0; n < files; ++n) {
        EXPECT_TRUE(items[n].state.isTerminal()) << n;
        // A failed transfer is a legal outcome here, so contents are compared only for those
        // reported done. Item n is matched with contents n, which relies on the engine listing
        // transfers in the order they were sent.
        if (items[n].state.is<RemoteFileTransferState::Done>()) {
            const auto bytes = lumorra::testing::contentOf(home.path() / "host" / "received" / *items[n].savedName);
            ASSERT_TRUE(bytes) << n;
            EXPECT_EQ(std::string(bytes->begin(), bytes->end()), contents[n]) << n;
        }
    }
    std::scoped_lock lock(mutex);
    EXPECT_EQ(sent.size(), static_cast<std::size_t>(files));  // one diagnostic per transfer
    runToEnd(runtime.workers(), controller->close());
    runToEnd(runtime.workers(), host->close());
}

}  // namespace
}  // namespace lumorra::protocol
