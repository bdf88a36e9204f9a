#pragma once

#include "LumorraCore/async/Clock.h"
#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/files/FileSystem.h"
#include "LumorraRemoteProtocol/files/RemoteFileMessage.h"
#include "LumorraRemoteProtocol/transfer/RemoteFileTransferEngine.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::protocol::testing {

// One direction of a link between two transfer engines: the sending engine's Sender hands frames to it,
// and it passes them to the other engine's receive(). A test can make it lose frames, refuse with
// back-pressure, fail for good, hold frames until released, or stand for a data channel whose send buffer
// holds a bounded number of bytes (a send while more are queued is refused with back-pressure, as the
// file channel does above 262,144 bytes) and drains at a set rate on the given clock. Thread-safe.
class FilePipe : public std::enable_shared_from_this<FilePipe> {
public:
    using Frame = std::vector<std::uint8_t>;
    static constexpr std::uint64_t fileChannelBufferLimit = 262'144;

    static std::shared_ptr<FilePipe> create(core::Clock& clock, core::asio::any_io_executor executor);
    ~FilePipe();

    // Where delivered frames go.
    void connect(std::function<void(Frame)> deliver);
    RemoteFileTransferEngine::Sender sender();
    core::asio::awaitable<void> send(Frame frame);

    // Frames taken from now on are lost (the send succeeds).
    void setDropping(bool dropping);
    // The next `count` sends are refused with back-pressure.
    void refuseWithBackpressure(int count);
    // Every send from now on throws a transport error that ends the binding.
    void setFailing(bool failing);
    // Taken frames are kept until release(), which delivers them in order.
    void setHolding(bool holding);
    void release();
    // From now on a data channel drained at `bytesPerSecond`, refusing while more than `bufferLimit` bytes wait.
    void throttle(double bytesPerSecond, std::uint64_t bufferLimit = fileChannelBufferLimit);
    // Called for every frame taken (not for refused ones), before it is delivered, outside the pipe's lock; it
    // may change the pipe's behaviour, also for this frame.
    void onFrame(std::function<void(const Frame&)> observer);

    // Every control message taken, in order, and the count and bytes of the chunk frames taken.
    std::vector<RemoteFileMessage> messages() const;
    std::size_t chunkFrames() const;
    std::uint64_t chunkPayloadBytes() const;
    std::size_t refusals() const;  // back-pressure refusals

private:
    FilePipe(core::Clock& clock, core::asio::any_io_executor executor);
    static core::asio::awaitable<void> drain(std::weak_ptr<FilePipe> weak, core::Clock& clock);

    core::Clock& clock_;
    core::asio::any_io_executor executor_;
    mutable std::mutex mutex_;
    std::function<void(Frame)> deliver_;
    std::shared_ptr<std::function<void(const Frame&)>> observer_;  // shared: its state lives across calls
    bool dropping_ = false;
    int backpressure_ = 0;
    bool failing_ = false;
    bool holding_ = false;
    std::vector<Frame> held_;
    std::optional<double> rate_;  // bytes per second when throttled
    std::uint64_t bufferLimit_ = fileChannelBufferLimit;
    std::deque<Frame> buffer_;
    std::uint64_t buffered_ = 0;
    std::vector<RemoteFileMessage> messages_;
    std::size_t chunkFrames_ = 0;
    std::uint64_t chunkPayloadBytes_ = 0;
    std::size_t refusals_ = 0;
};

// A host engine and a controller engine wired back to back on one runtime through two FilePipes. Each side
// stores under its own folder below `root` and records its notices and diagnostics. The pair drives nothing
// itself: with a ManualClock, give a `settle` that runs the contexts (clock.runUntilIdle()); without one,
// the runtime's threads run and the calls below wait in real time.
class FileEnginePair {
public:
    using Engine = RemoteFileTransferEngine;
    using Items = std::vector<RemoteFileTransferItem>;

    struct Options {
        core::Duration acceptTimeout = std::chrono::seconds(90);
        core::Duration verifyTimeout = std::chrono::seconds(60);
        core::Duration fetchTimeout = std::chrono::seconds(120);
        core::Duration listTimeout = std::chrono::seconds(60);
        core::FileSystem* hostFileSystem = nullptr;        // default: the system's
        core::FileSystem* controllerFileSystem = nullptr;  // default: the system's
        std::function<void()> settle;
        // What the host serves "list" and "fetch" from (none: it serves neither) and shows revealed files with.
        std::shared_ptr<const RemoteFileBrowsing> hostBrowser = nullptr;
        std::function<void(const std::filesystem::path&)> hostReveal = {};
    };

    struct Side {
        std::filesystem::path destination;
        std::filesystem::path partials;
        std::shared_ptr<Engine> engine;
        std::shared_ptr<FilePipe> out;  // what this side sends, from the last link() on
        std::vector<Items> notices;
        std::vector<RemoteFileTransferDiagnostic> diagnostics;

        std::optional<RemoteFileTransferItem> item(const core::Uuid& id) const;  // from the last notice
    };

    FileEnginePair(core::Runtime& runtime, core::Clock& clock, const std::filesystem::path& root);
    FileEnginePair(core::Runtime& runtime, core::Clock& clock, const std::filesystem::path& root, Options options);
    ~FileEnginePair();

    FileEnginePair(const FileEnginePair&) = delete;
    FileEnginePair& operator=(const FileEnginePair&) = delete;

    // Binds both engines to two fresh pipes: a new link. `prepare` sees each new pipe before any frame.
    void link(const std::function<void(FilePipe&)>& prepare = {});
    // Both sides let go of the link, as their owner does once it is gone.
    void unlink();
    void close();

    std::vector<core::Uuid> send(Side& side, std::vector<RemoteFileTransferSource> sources);
    // The host sends `source` to the controller under one id, the controller waiting for it as for a file
    // it asked for. Answers the id.
    core::Uuid pull(const std::filesystem::path& source, const std::string& name);
    Items items(Side& side);

    // Runs `op` to its end (settles once with a settle function, else waits up to `limit` of real time).
    void run(core::asio::awaitable<void> op, std::chrono::milliseconds limit = std::chrono::minutes(5));
    // Until `done()` holds after a change notice of either side (real time), or after settling once.
    bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::minutes(5));

    // Reads under the pair's lock (the engines notify on their own threads).
    template <class F>
    auto inspect(F f) {
        std::scoped_lock lock(mutex_);
        return f();
    }

    Side host;
    Side controller;

private:
    std::shared_ptr<Engine> make(Side& side, RemoteFileTransferRole role, core::FileSystem& fs);

    core::Runtime& runtime_;
    core::Clock& clock_;
    Options options_;
    std::mutex mutex_;
    std::condition_variable changed_;
};

}  // namespace lumorra::protocol::testing
