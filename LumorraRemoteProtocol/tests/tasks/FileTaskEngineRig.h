#pragma once

#include "LumorraCore/async/Actor.h"
#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraRemoteProtocol/files/RemoteFileMessage.h"
#include "LumorraRemoteProtocol/files/RemoteFileSystemServing.h"
#include "LumorraRemoteProtocol/tasks/RemoteFileTaskEngine.h"
#include "LumorraRemoteProtocol/tasks/RemoteFileTaskLegacyEngine.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumorra::protocol::testing {

using Frame = std::vector<std::uint8_t>;

// A link's writer whose answers the test scripts: each call takes the next step of the script and
// succeeds once the script is empty. Thread-safe.
class ScriptedSender : public std::enable_shared_from_this<ScriptedSender> {
public:
    struct Step {
        enum class Kind { backpressure, fatal } kind;
        core::Clock* clock = nullptr;  // with a delay: the call waits this long on it first
        core::Duration delay{};
    };

    static std::shared_ptr<ScriptedSender> create() { return std::shared_ptr<ScriptedSender>(new ScriptedSender); }

    void backpressure(int count);  // the next `count` calls are refused with back-pressure
    void fatal();                  // then one call fails with an error that ends the link
    void fatalAfter(core::Clock& clock, core::Duration delay);  // the same, once `delay` has passed
    void discardFrames(bool discard);  // accepted frames are counted, not kept
    // Called at every call, before the script's step, outside the lock.
    void onCall(std::function<void()> hook);

    RemoteFileTaskEngine::Sender sender();

    std::size_t calls() const;
    std::size_t accepted() const;
    std::vector<Frame> frames() const;  // accepted, in order
    std::vector<RemoteFileMessage> messages() const;  // the accepted control frames, decoded

private:
    ScriptedSender() = default;
    static core::asio::awaitable<void> send(std::shared_ptr<ScriptedSender> self, Frame frame);

    mutable std::mutex mutex_;
    std::deque<Step> script_;
    std::function<void()> hook_;
    bool discard_ = false;
    std::size_t calls_ = 0;
    std::size_t accepted_ = 0;
    std::vector<Frame> frames_;
};

// A writer that hands each frame to another engine's receive(): two engines joined by two of them
// form a link pair.
RemoteFileTaskEngine::Sender deliverTo(std::weak_ptr<RemoteFileTaskEngine> peer);

// A file system service that records each call and answers through the handler the test set (before
// the engine runs); an operation without one throws "io_error". The record is thread-safe.
class FakeFileSystemServing final : public RemoteFileSystemServing {
public:
    std::function<RemoteFilePage(const std::string&, std::int64_t)> onList;
    std::function<std::string(const std::string&, const std::string&)> onMakeDirectory;
    std::function<void(const std::string&, const std::string&, const std::string&)> onRename;
    std::function<void(const std::vector<std::string>&)> onRemove;
    std::function<std::vector<std::string>(const std::string&, const std::vector<std::string>&)> onExistingNames;
    std::function<RemoteFileScanPage(const std::string&, std::int64_t)> onScan;
    std::function<RemoteFileSourceInfo(const std::string&)> onReadableFile;
    std::function<std::filesystem::path(const std::optional<std::string>&, const std::vector<std::string>&)>
        onReceiveDirectory;

    RemoteFilePage list(const std::string& path, std::int64_t offset) override;
    std::string makeDirectory(const std::string& in, const std::string& name) override;
    void rename(const std::string& in, const std::string& from, const std::string& to) override;
    void remove(const std::vector<std::string>& paths) override;
    std::vector<std::string> existingNames(const std::string& in, const std::vector<std::string>& names) override;
    RemoteFileScanPage scan(const std::string& path, std::int64_t offset) override;
    RemoteFileSourceInfo readableFile(const std::string& path) override;
    std::filesystem::path receiveDirectory(const std::optional<std::string>& dest,
                                           const std::vector<std::string>& rel) override;
    std::vector<std::string> rootTargets() override;

    std::vector<std::string> calls() const;  // the operation names, in order

private:
    void record(const std::string& call);
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// A version-1 engine that records what the task engine asks of it, on its own strand.
class RecordingLegacyEngine final : public RemoteFileTaskLegacyEngine, public core::Actor {
public:
    explicit RecordingLegacyEngine(core::asio::any_io_executor pool) : core::Actor(std::move(pool)) {}

    core::asio::awaitable<void> attach(Sender sender) override;
    core::asio::awaitable<void> detach() override;
    core::asio::awaitable<void> close() override;
    void receive(Frame frame) override;
    core::asio::awaitable<void> cancel(core::Uuid transfer) override;
    core::asio::awaitable<RemoteFileListing> list(RemoteFileRoot root, std::vector<std::string> path) override;
    core::asio::awaitable<void> dismiss(core::Uuid transfer) override;

    core::asio::awaitable<std::vector<core::Uuid>> send(std::vector<RemoteFileTransferSource> sources) override;
    core::asio::awaitable<std::optional<core::Uuid>> fetch(RemoteFileRoot root, std::vector<std::string> path,
                                                           std::uint64_t size) override;
    core::asio::awaitable<std::vector<RemoteFileTransferItem>> items() override;

    // The scripted answers, set before the engine runs: send and fetch give the front of `transfers`
    // (taken) or else `nextTransfer` (none when unset) and call `onStart`; items() gives onItems(the
    // call's number from 1), none without it.
    std::optional<core::Uuid> nextTransfer;
    std::deque<core::Uuid> transfers;
    std::function<void()> onStart;
    std::function<std::vector<RemoteFileTransferItem>(int)> onItems;
    // Answers list(); set before the engine runs. Without one, list throws "io_error".
    std::function<RemoteFileListing(const RemoteFileRoot&, const std::vector<std::string>&)> onList;

    // "attach", "detach", "close", "cancel <ID>", "dismiss <ID>", "list <root>/<a>/<b>", "send <name>",
    // "fetch <root>/<a> <size>", "items", in order
    std::vector<std::string> events() const;
    std::vector<Frame> received() const;
    bool hasSender() const;

private:
    void record(const std::string& event);
    std::optional<core::Uuid> takeTransfer();
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    std::vector<Frame> received_;
    Sender sender_;
    int itemCalls_ = 0;
};

// Everything an engine test runs on: the contexts driven from the test thread by a manual clock; with
// blocking threads, the blocking pool runs on them instead.
struct FileTaskEngineRig {
    explicit FileTaskEngineRig(unsigned blockingThreads = 0);
    // Lets the tasks of engines dropped before it see their cancellation and end.
    ~FileTaskEngineRig() { clock.runUntilIdle(); }

    core::Runtime runtime;
    lumorra::testing::ManualClock clock;
    lumorra::testing::TemporaryHome home;
    std::shared_ptr<FakeFileSystemServing> fileSystem = std::make_shared<FakeFileSystemServing>();
    std::shared_ptr<RecordingLegacyEngine> legacy = std::make_shared<RecordingLegacyEngine>(runtime.workers());
    std::vector<RemoteFileTaskEnd> taskEnds;
    std::vector<RemoteFileHostAuditEvent> audits;
    std::function<void()> onAudit;  // called after each audit event is kept
    // Each published task list, when keepChanges is set before the engine is made.
    bool keepChanges = false;
    std::vector<std::vector<RemoteFileTask>> changes;
    RemoteFileTaskEngineConfiguration configuration;  // of the engines made after it is set
    core::FileSystem* files = nullptr;                 // the system's own when none

    std::shared_ptr<RemoteFileTaskEngine> make(RemoteFileTaskRole role,
                                               RemoteFileTransferProtocolVersion version =
                                                   RemoteFileTransferProtocolVersion::v2,
                                               bool withLegacy = true);

    // Hands `message` to the engine as its peer sends it, then runs until idle.
    void deliver(const std::shared_ptr<RemoteFileTaskEngine>& engine, const RemoteFileMessage& message);
    // The same for one chunk frame.
    void deliverChunk(const std::shared_ptr<RemoteFileTaskEngine>& engine, const core::Uuid& id,
                      std::uint64_t offset, std::span<const std::uint8_t> payload);
    // Adds `tasks` as a restored snapshot does (unfinished ones come back paused); with `resume`, each
    // of them that is paused then is resumed.
    void restore(const std::shared_ptr<RemoteFileTaskEngine>& engine, std::vector<RemoteFileTask> tasks,
                 bool resume = false);
    std::optional<RemoteFileTask> task(const std::shared_ptr<RemoteFileTaskEngine>& engine, const core::Uuid& id);

    // Runs `op` until the contexts are idle; the task may still be waiting.
    template <class T>
    lumorra::testing::TestTask<T> start(core::asio::awaitable<T> op) {
        lumorra::testing::TestTask<T> task(runtime.workers(), std::move(op));
        clock.runUntilIdle();
        return task;
    }
    // Runs `op` to its end and gives its value.
    template <class T>
    T run(core::asio::awaitable<T> op) {
        auto task = start(std::move(op));
        if (!task.done()) throw std::logic_error("the operation did not finish");
        if constexpr (!std::is_void_v<T>) return task.value();
        else if (task.error()) std::rethrow_exception(task.error());
    }
};

}  // namespace lumorra::protocol::testing
