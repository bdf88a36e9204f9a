/*
 * Implements the doubles that surround a task engine under test, and the rig that builds the
 * engine and drives it. Frames the engine sends end in a scripted writer or in a peer engine's
 * receive(), while its file operations and version-1 calls go to fakes that note the call and then
 * answer from handlers the test set. The doubles keep their records under a mutex and hand out
 * copies, so a test can read them at any point. The rig feeds encoded frames in, runs the contexts
 * until idle, and collects the task ends, audit events and task lists that the engine reports.
 */
#include "tasks/FileTaskEngineRig.h"

#include "LumorraCore/async/Timer.h"
#include "LumorraRemoteProtocol/files/RemoteFileFrameCodec.h"
#include "LumorraRemoteProtocol/files/RemoteFileTransferFailure.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportError.h"

namespace lumorra::protocol::testing {

// --- ScriptedSender

void ScriptedSender::backpressure(int count) {
    // Steps are appended, so calls to the scripting methods add up: backpressure(2) followed by
    // fatal() refuses two sends, fails the third as closed and accepts the fourth. A count of zero
    // adds nothing.
    std::scoped_lock lock(mutex_);
    for (int i = 0; i < count; ++i) script_.push_back(Step{Step::Kind::backpressure});
}

void ScriptedSender::fatal() {
    std::scoped_lock lock(mutex_);
    script_.push_back(Step{Step::Kind::fatal});
}

void ScriptedSender::fatalAfter(core::Clock& clock, core::Duration delay) {
    std::scoped_lock lock(mutex_);
    // The step keeps a plain pointer to the clock, so the clock must outlive the send that takes
    // this step.
    script_.push_back(Step{Step::Kind::fatal, &clock, delay});
}

void ScriptedSender::discardFrames(bool discard) {
    std::scoped_lock lock(mutex_);
    // Affects frames accepted from now on. Those already kept stay in frames(), and accepted()
    // goes on counting either way, so the two can differ.
    discard_ = discard;
}

void ScriptedSender::onCall(std::function<void()> hook) {
    std::scoped_lock lock(mutex_);
    hook_ = std::move(hook);
}

RemoteFileTaskEngine::Sender ScriptedSender::sender() {
    // The closure shares ownership, so the writer lives as long as an engine holds its sender.
    // shared_from_this() needs an object already owned by a shared_ptr, which create() provides.
    return [self = shared_from_this()](Frame frame) { return send(self, std::move(frame)); };
}

// Static, with the owner passed by value: the coroutine frame then holds its own reference and
// stays valid even if the sender closure is destroyed while a send is waiting.
core::asio::awaitable<void> ScriptedSender::send(std::shared_ptr<ScriptedSender> self, Frame frame) {
    std::function<void()> hook;
    {
        std::scoped_lock lock(self->mutex_);
        ++self->calls_;
        // Copied so that it can run without the lock, which lets the hook call back into this
        // object. It runs before the script is read, so a step it adds to an empty script already
        // applies to this same call, and calls() already includes the call.
        hook = self->hook_;
    }
    if (hook) hook();
    std::optional<Step> step;
    {
        // Taking the step and accepting the frame happen under one lock, so concurrent sends
        // cannot share a step. A frame that meets a step is not kept and does not count as
        // accepted.
        std::scoped_lock lock(self->mutex_);
        if (!self->script_.empty()) {
            step = self->script_.front();
            self->script_.pop_front();
        } else {
            ++self->accepted_;
            if (!self->discard_) self->frames_.push_back(std::move(frame));
        }
    }
    if (!step) co_return;
    // The wait happens after the lock is released and the step removed, so other sends can go on
    // and take the following steps meanwhile.
    if (step->clock) co_await core::Timer(*step->clock, core::TimeBase::continuous).wait(step->delay);
    if (step->kind == Step::Kind::backpressure) throw RemoteTransportError::dataChannelBackpressure();
    throw RemoteTransportError::closed();
}

std::size_t ScriptedSender::calls() const {
    std::scoped_lock lock(mutex_);
    return calls_;
}

std::size_t ScriptedSender::accepted() const {
    std::scoped_lock lock(mutex_);
    return accepted_;
}

std::vector<Frame> ScriptedSender::frames() const {
    std::scoped_lock lock(mutex_);
    return frames_;
}

std::vector<RemoteFileMessage> ScriptedSender::messages() const {
    std::vector<RemoteFileMessage> out;
    // Works on the copy from frames(), so decoding runs without the lock. Frames that decode to
    // something other than a message are skipped, and the rest keep their order.
    for (const auto& frame : frames()) {
        auto decoded = RemoteFileFrameCodec::decode(frame);
        if (auto* message = std::get_if<RemoteFileMessage>(&decoded.value)) out.push_back(*message);
    }
    return out;
}

// --- link pair

namespace {
// A peer that is already gone makes the frame vanish while the send still succeeds, as on a link
// that loses data without an error. The weak pointer also keeps two joined engines from owning
// each other through their senders.
core::asio::awaitable<void> deliver(std::weak_ptr<RemoteFileTaskEngine> peer, Frame frame) {
    if (auto engine = peer.lock()) engine->receive(std::move(frame));
    co_return;
}
}  // namespace

RemoteFileTaskEngine::Sender deliverTo(std::weak_ptr<RemoteFileTaskEngine> peer) {
    // The captured pointer is copied for each frame, not moved out, because the same sender is
    // called many times.
    return [peer = std::move(peer)](Frame frame) { return deliver(peer, std::move(frame)); };
}

// --- FakeFileSystemServing

namespace {
// Being noreturn, it lets a method that returns a value end with this call, as receiveDirectory()
// does.
[[noreturn]] void unanswered() { throw RemoteFileTransferFailureError(RemoteFileTransferFailure::ioError()); }
}  // namespace

void FakeFileSystemServing::record(const std::string& call) {
    // The lock ends with this method, before the handler runs, so a handler may itself read
    // calls().
    std::scoped_lock lock(mutex_);
    calls_.push_back(call);
}

std::vector<std::string> FakeFileSystemServing::calls() const {
    std::scoped_lock lock(mutex_);
    return calls_;
}

RemoteFilePage FakeFileSystemServing::list(const std::string& path, std::int64_t offset) {
    // Recorded before the handler is looked up, here and in the operations below, so a call that
    // fails for want of a handler still shows in calls().
    record("list");
    if (!onList) unanswered();
    return onList(path, offset);
}

std::string FakeFileSystemServing::makeDirectory(const std::string& in, const std::string& name) {
    record("makeDirectory");
    if (!onMakeDirectory) unanswered();
    return onMakeDirectory(in, name);
}

void FakeFileSystemServing::rename(const std::string& in, const std::string& from, const std::string& to) {
    record("rename");
    if (!onRename) unanswered();
    onRename(in, from, to);
}

void FakeFileSystemServing::remove(const std::vector<std::string>& paths) {
    record("remove");
    if (!onRemove) unanswered();
    onRemove(paths);
}

std::vector<std::string> FakeFileSystemServing::existingNames(const std::string& in,
                                                              const std::vector<std::string>& names) {
    record("existingNames");
    if (!onExistingNames) unanswered();
    return onExistingNames(in, names);
}

RemoteFileScanPage FakeFileSystemServing::scan(const std::string& path, std::int64_t offset) {
    record("scan");
    if (!onScan) unanswered();
    return onScan(path, offset);
}

RemoteFileSourceInfo FakeFileSystemServing::readableFile(const std::string& path) {
    record("readableFile");
    if (!onReadableFile) unanswered();
    return onReadableFile(path);
}

std::filesystem::path FakeFileSystemServing::receiveDirectory(const std::optional<std::string>& dest,
                                                              const std::vector<std::string>& rel) {
    record("receiveDirectory");
    if (onReceiveDirectory) return onReceiveDirectory(dest, rel);
    unanswered();
}

std::vector<std::string> FakeFileSystemServing::rootTargets() {
    // Has no handler to set: it answers with an empty list where the other operations would throw.
    record("rootTargets");
    return {};
}

// --- RecordingLegacyEngine

void RecordingLegacyEngine::record(const std::string& event) {
    // Takes the mutex itself, so callers must have released it first; that is why attach(),
    // detach() and close() update the sender in an inner scope.
    std::scoped_lock lock(mutex_);
    events_.push_back(event);
}

core::asio::awaitable<void> RecordingLegacyEngine::attach(Sender sender) {
    // This method returns before the body has to run, so the sender is moved into the closure; a
    // reference to the parameter would dangle.
    return onStrand([this, sender = std::move(sender)]() -> core::asio::awaitable<void> {
        {
            std::scoped_lock lock(mutex_);
            sender_ = sender;
        }
        record("attach");
        co_return;
    });
}

core::asio::awaitable<void> RecordingLegacyEngine::detach() {
    // The sender is cleared before the event is recorded, so a test that sees "detach" also finds
    // hasSender() false, unless a later attach() has set it again.
    return onStrand([this]() -> core::asio::awaitable<void> {
        {
            std::scoped_lock lock(mutex_);
            sender_ = nullptr;
        }
        record("detach");
        co_return;
    });
}

core::asio::awaitable<void> RecordingLegacyEngine::close() {
    return onStrand([this]() -> core::asio::awaitable<void> {
        {
            std::scoped_lock lock(mutex_);
            sender_ = nullptr;
        }
        record("close");
        co_return;
    });
}

core::asio::awaitable<void> RecordingLegacyEngine::cancel(core::Uuid transfer) {
    return onStrand([this, transfer]() -> core::asio::awaitable<void> {
        // The ID is written with upperText(), so an expected event has to be built the same way.
        record("cancel " + transfer.upperText());
        co_return;
    });
}

core::asio::awaitable<void> RecordingLegacyEngine::dismiss(core::Uuid transfer) {
    return onStrand([this, transfer]() -> core::asio::awaitable<void> {
        record("dismiss " + transfer.upperText());
        co_return;
    });
}

core::asio::awaitable<RemoteFileListing> RecordingLegacyEngine::list(RemoteFileRoot root,
                                                                     std::vector<std::string> path) {
    return onStrand([this, root = std::move(root), path = std::move(path)]() -> core::asio::awaitable<RemoteFileListing> {
        // Root "home" with path {"a", "b"} records "list home/a/b"; an empty path records "list
        // home". The event is kept even when the missing handler then makes the call throw.
        std::string event = "list " + root.rawValue;
        for (const auto& component : path) event += "/" + component;
        record(event);
        if (!onList) throw RemoteFileTransferFailureError(RemoteFileTransferFailure::ioError());
        co_return onList(root, path);
    });
}

core::asio::awaitable<std::vector<core::Uuid>> RecordingLegacyEngine::send(std::vector<RemoteFileTransferSource> sources) {
    return onStrand([this, sources = std::move(sources)]() -> core::asio::awaitable<std::vector<core::Uuid>> {
        // Sources named a, b and c record "send a b c", yet the answer holds at most one ID
        // however many sources there are, and is empty when no transfer is scripted.
        std::string event = "send";
        for (const auto& source : sources) event += " " + source.name;
        record(event);
        if (onStart) onStart();
        std::vector<core::Uuid> ids;
        if (auto next = takeTransfer()) ids.push_back(*next);
        co_return ids;
    });
}

core::asio::awaitable<std::optional<core::Uuid>> RecordingLegacyEngine::fetch(RemoteFileRoot root,
                                                                              std::vector<std::string> path,
                                                                              std::uint64_t size) {
    return onStrand([this, root = std::move(root), path = std::move(path),
                     size]() -> core::asio::awaitable<std::optional<core::Uuid>> {
        std::string event = "fetch " + root.rawValue;
        for (const auto& component : path) event += "/" + component;
        record(event + " " + std::to_string(size));
        // Runs before the ID is taken, so the hook can still change what this very call returns.
        if (onStart) onStart();
        co_return takeTransfer();
    });
}

core::asio::awaitable<std::vector<RemoteFileTransferItem>> RecordingLegacyEngine::items() {
    return onStrand([this]() -> core::asio::awaitable<std::vector<RemoteFileTransferItem>> {
        record("items");
        // Not under the mutex: the counter relies on being touched on the strand alone. The
        // increment comes first, so the first call passes 1 to onItems.
        const int call = ++itemCalls_;
        co_return onItems ? onItems(call) : std::vector<RemoteFileTransferItem>{};
    });
}

std::optional<core::Uuid> RecordingLegacyEngine::takeTransfer() {
    // The queue is used up but nextTransfer is not: with transfers {A, B} and nextTransfer C,
    // successive calls give A, B, C, C.
    if (transfers.empty()) return nextTransfer;
    const core::Uuid next = transfers.front();
    transfers.pop_front();
    return next;
}

void RecordingLegacyEngine::receive(Frame frame) {
    // Runs on the caller's thread, not on the strand, so the mutex is what protects the list. No
    // event is recorded, so events() does not show where a frame fell among the other calls.
    std::scoped_lock lock(mutex_);
    received_.push_back(std::move(frame));
}

std::vector<std::string> RecordingLegacyEngine::events() const {
    std::scoped_lock lock(mutex_);
    return events_;
}

std::vector<Frame> RecordingLegacyEngine::received() const {
    std::scoped_lock lock(mutex_);
    return received_;
}

bool RecordingLegacyEngine::hasSender() const {
    std::scoped_lock lock(mutex_);
    return static_cast<bool>(sender_);
}

// --- FileTaskEngineRig

FileTaskEngineRig::FileTaskEngineRig(unsigned blockingThreads) : runtime(0, blockingThreads) {
    clock.attach(runtime.mainContext());
    clock.attach(runtime.workerContext());
    // A pool with threads of its own must not also be run from the test thread.
    if (blockingThreads == 0) clock.attach(runtime.blockingContext());
}

void FileTaskEngineRig::deliver(const std::shared_ptr<RemoteFileTaskEngine>& engine,
                                const RemoteFileMessage& message) {
    // The message goes through the real codec, so the engine gets the bytes a peer would send and
    // has to decode them itself.
    engine->receive(RemoteFileFrameCodec::encode(message));
    clock.runUntilIdle();
}

void FileTaskEngineRig::deliverChunk(const std::shared_ptr<RemoteFileTaskEngine>& engine, const core::Uuid& id,
                                     std::uint64_t offset, std::span<const std::uint8_t> payload) {
    engine->receive(RemoteFileFrameCodec::encodeChunk(id, offset, payload));
    clock.runUntilIdle();
}

void FileTaskEngineRig::restore(const std::shared_ptr<RemoteFileTaskEngine>& engine,
                                std::vector<RemoteFileTask> tasks, bool resume) {
    std::vector<core::Uuid> ids;
    // The IDs are collected first because the tasks are moved into the snapshot on the next step.
    for (const auto& task : tasks) ids.push_back(task.id);
    run(engine->restore(RemoteFileTaskSnapshot(std::move(tasks))));
    if (!resume) return;
    // Asks for every restored ID in the order given, whatever state its task is in. Each run()
    // must finish before the next begins, and throws if it does not.
    for (const auto& id : ids) run(engine->resume(id));
}

std::optional<RemoteFileTask> FileTaskEngineRig::task(const std::shared_ptr<RemoteFileTaskEngine>& engine,
                                                      const core::Uuid& id) {
    // Looks through a fresh list from the engine, so the result is a copy as of now and does not
    // follow later changes. An unknown ID gives nullopt.
    for (auto& task : run(engine->tasks()))
        if (task.id == id) return task;
    return std::nullopt;
}

std::shared_ptr<RemoteFileTaskEngine> FileTaskEngineRig::make(RemoteFileTaskRole role,
                                                              RemoteFileTransferProtocolVersion version,
                                                              bool withLegacy) {
    // The callbacks hold a plain pointer to the rig, so the rig must stay in place for as long as
    // the engine can report. The configuration, files and keepChanges are read during this call;
    // setting them later does not reach an engine already made.
    return RemoteFileTaskEngine::create(
        {runtime.workers(), runtime.blocking(), clock, files}, role, version, fileSystem,
        home.path() / "Library" / "Application Support" / "Lumorra" / "FileTransfer" / "receiving",
        withLegacy ? legacy : nullptr, configuration,
        [this](const RemoteFileTaskEnd& end) { taskEnds.push_back(end); },
        [this](const RemoteFileHostAuditEvent& event) {
            // Kept before the hook runs, so onAudit can read the new event as audits.back().
            audits.push_back(event);
            if (onAudit) onAudit();
        },
        keepChanges ? RemoteFileTaskEngine::ChangeHandler(
                          [this](const std::vector<RemoteFileTask>& tasks) { changes.push_back(tasks); })
                    : RemoteFileTaskEngine::ChangeHandler());
}

}  // namespace lumorra::protocol::testing
