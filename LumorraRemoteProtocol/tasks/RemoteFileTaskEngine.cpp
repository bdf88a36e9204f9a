#include "LumorraRemoteProtocol/tasks/RemoteFileTaskEngine.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Call.h"
#include "LumorraCore/async/Shielded.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraRemoteProtocol/files/RemoteFileFrameCodec.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportError.h"

#include <exception>

namespace lumorra::protocol {

namespace {

bool isBackpressure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const RemoteTransportError& e) {
        return e == RemoteTransportError::dataChannelBackpressure();
    } catch (...) {
        return false;
    }
}

}  // namespace

std::shared_ptr<RemoteFileTaskEngine> RemoteFileTaskEngine::create(
    Context context, RemoteFileTaskRole role, RemoteFileTransferProtocolVersion protocolVersion,
    std::shared_ptr<RemoteFileSystemServing> fileSystem, std::filesystem::path partials,
    std::shared_ptr<RemoteFileTaskLegacyEngine> legacy, RemoteFileTaskEngineConfiguration configuration,
    TaskEndHandler onTaskEnd, AuditHandler onHostAudit, ChangeHandler onChange) {
    return std::shared_ptr<RemoteFileTaskEngine>(new RemoteFileTaskEngine(
        std::move(context), role, protocolVersion, std::move(fileSystem), std::move(partials), std::move(legacy),
        std::move(configuration), std::move(onTaskEnd), std::move(onHostAudit), std::move(onChange)));
}

RemoteFileTaskEngine::RemoteFileTaskEngine(Context context, RemoteFileTaskRole role,
                                           RemoteFileTransferProtocolVersion protocolVersion,
                                           std::shared_ptr<RemoteFileSystemServing> fileSystem,
                                           std::filesystem::path partials,
                                           std::shared_ptr<RemoteFileTaskLegacyEngine> legacy,
                                           RemoteFileTaskEngineConfiguration configuration, TaskEndHandler onTaskEnd,
                                           AuditHandler onHostAudit, ChangeHandler onChange)
    : Actor(context.pool),
      clock_(context.clock),
      blocking_(std::move(context.blocking)),
      files_(context.files ? *context.files : core::FileSystem::system()),
      paths_(context.paths ? *context.paths : platform::PlatformPaths::fromEnvironment()),
      role_(role),
      // The host always speaks version 2 itself; version-1 peers reach it through the legacy engine.
      protocolVersion_(role == RemoteFileTaskRole::host ? RemoteFileTransferProtocolVersion::v2 : protocolVersion),
      capabilities_(RemoteFileTransferCapabilities::forVersion(protocolVersion_)),
      fileSystem_(std::move(fileSystem)),
      partials_(std::move(partials)),
      legacy_(std::move(legacy)),
      configuration_(std::move(configuration)),
      publishesChanges_(static_cast<bool>(onChange)),
      onChange_(onChange ? std::move(onChange) : ChangeHandler([](const std::vector<RemoteFileTask>&) {})),
      onTaskEnd_(onTaskEnd ? std::move(onTaskEnd) : TaskEndHandler([](const RemoteFileTaskEnd&) {})),
      onHostAudit_(onHostAudit ? std::move(onHostAudit) : AuditHandler([](const RemoteFileHostAuditEvent&) {})),
      inbox_(std::make_shared<core::Mailbox<InboundFrame>>()),
      outbox_(std::make_shared<core::Mailbox<QueuedMessage>>()),
      clockOrigin_(clock_.continuous()),
      lastNotice_(clockOrigin_),
      pumps_(strand()),
      watchers_(strand()),
      sweeper_(strand()),
      ops_(strand()),
      receipts_(strand()),
      legacyCalls_(strand()),
      runnerTasks_(strand()) {}

RemoteFileTaskEngine::~RemoteFileTaskEngine() {
    for (auto& [id, entry] : incoming_) closeHandle(entry);
    // The pumps wait on these outside the engine: finishing them ends the pumps, and the groups'
    // cancellation ends every wait that is still running.
    inbox_->close();
    outbox_->close();
}

core::asio::awaitable<void> RemoteFileTaskEngine::attach(Sender sender) {
    return onStrand([this, sender = std::move(sender)]() { return attachHere(sender); });
}

core::asio::awaitable<void> RemoteFileTaskEngine::detach() {
    return onStrand([this]() { return detachHere(); });
}

core::asio::awaitable<void> RemoteFileTaskEngine::close() {
    return onStrand([this]() { return closeHere(); });
}

core::asio::awaitable<bool> RemoteFileTaskEngine::isAttached() {
    return onStrand([this]() -> core::asio::awaitable<bool> { co_return static_cast<bool>(sender_); });
}

void RemoteFileTaskEngine::receive(Frame frame) {
    const auto size = frame.size();
    inboxBytes_ += size;
    if (!inbox_->send({std::move(frame), boundEpoch_.load()})) inboxBytes_ -= size;
}

core::asio::awaitable<void> RemoteFileTaskEngine::admit(Frame frame) {
    receive(std::move(frame));
    // Polled like a full channel: the pump drains on the strand, the reader waits on its own executor.
    while (inboxBytes_.load() > maximumInboxBytes && !inbox_->closed()) {
        core::Timer pause(clock_, core::TimeBase::continuous);
        co_await pause.wait(backpressurePause);
    }
}

// --- link lifecycle

core::asio::awaitable<void> RemoteFileTaskEngine::attachHere(Sender sender) {
    if (closed_) co_return;
    startInboxIfNeeded();
    if (sender_) interruptLink();
    ++linkEpoch_;
    sender_ = sender;
    boundEpoch_ = linkEpoch_;
    if (role_ == RemoteFileTaskRole::host) startHostMaintenance();
    // The one suspension: everything above is settled, so other work may run meanwhile.
    if (legacy_) co_await legacy_->attach(sender);
    // Inbound processing goes on only once the legacy engine holds the new link too.
    for (auto& waiter : std::exchange(attachWaiters_, {})) waiter->setValue({});
    notify();
    schedule();
}

core::asio::awaitable<void> RemoteFileTaskEngine::detachHere() {
    if (!sender_) co_return;
    ++linkEpoch_;
    sender_ = nullptr;
    interruptLink();
    if (legacy_) co_await legacy_->detach();
    notify();
}

core::asio::awaitable<void> RemoteFileTaskEngine::closeHere() {
    if (closed_) co_return;
    closed_ = true;
    ++linkEpoch_;
    sender_ = nullptr;
    sweeper_.cancel();
    interruptLink();
    // Unfinished work comes back paused, to be restored and resumed later.
    for (const auto& id : order_) {
        auto found = taskTable_.find(id);
        if (found != taskTable_.end() && !found->second.state.isTerminal())
            found->second.state = RemoteFileTaskState::paused();
    }
    for (auto& waiter : std::exchange(attachWaiters_, {})) waiter->setValue({});
    // The pumps drain what is queued (stale messages, frames that processing drops) and end.
    inbox_->close();
    outbox_->close();
    if (legacy_) co_await legacy_->close();
    notify();
}

void RemoteFileTaskEngine::interruptLink() {
    boundEpoch_ = 0;
    runs_.clear();
    preparing_.clear();
    // Receipts end with the link; their files stay for a resume.
    for (auto& [id, entry] : incoming_) closeHandle(entry);
    incoming_.clear();
    resolveAllWaiters(Reply{Reply::LinkLost{}});
    failAllRequests(RemoteFileTransferFailure::connectionLost());
    if (role_ == RemoteFileTaskRole::controller && protocolVersion_ == RemoteFileTransferProtocolVersion::v1) {
        failLegacyTasks();
        return;
    }
    // Tasks under way start again at the following attach.
    for (const auto& id : order_) {
        auto found = taskTable_.find(id);
        if (found == taskTable_.end() || !found->second.state.isActive()) continue;
        found->second.state = RemoteFileTaskState::waiting();
        if (auto meter = meters_.find(id); meter != meters_.end()) meter->second.samples.clear();
    }
}

void RemoteFileTaskEngine::startInboxIfNeeded() {
    if (!outboxStarted_) {
        outboxStarted_ = true;
        pumps_.spawn([weak = weak_from_this(), outbox = outbox_] { return outboxPump(weak, outbox); });
    }
    if (!inboxStarted_) {
        inboxStarted_ = true;
        pumps_.spawn([weak = weak_from_this(), inbox = inbox_] { return inboxPump(weak, inbox); });
    }
}

core::asio::awaitable<void> RemoteFileTaskEngine::inboxPump(std::weak_ptr<RemoteFileTaskEngine> weak,
                                                            std::shared_ptr<core::Mailbox<InboundFrame>> inbox) {
    for (;;) {
        InboundFrame frame;
        try {
            frame = co_await inbox->receive();
        } catch (...) {
            co_return;  // finished and drained, or the engine is gone
        }
        bool linked = false;
        {
            auto engine = weak.lock();
            if (!engine) co_return;
            linked = engine->sender_ || engine->closed_;
        }
        if (!linked && !co_await waitUntilAttached(weak)) co_return;
        auto engine = weak.lock();
        if (!engine) co_return;
        const auto size = frame.frame.size();
        co_await engine->process(std::move(frame.frame), frame.epoch);
        engine->inboxBytes_ -= size;
    }
}

core::asio::awaitable<bool> RemoteFileTaskEngine::waitUntilAttached(std::weak_ptr<RemoteFileTaskEngine> weak) {
    std::optional<core::asio::awaitable<std::monostate>> attached;
    {
        auto engine = weak.lock();
        if (!engine) co_return false;
        auto waiter = std::make_shared<core::Promise<std::monostate>>();
        engine->attachWaiters_.push_back(waiter);
        attached.emplace(waiter->get());
    }
    // Parked holding neither the engine nor the promise, so that dropping the engine ends this wait.
    try {
        co_await std::move(*attached);
    } catch (...) {
        co_return false;
    }
    co_return true;
}

core::asio::awaitable<void> RemoteFileTaskEngine::outboxPump(std::weak_ptr<RemoteFileTaskEngine> weak,
                                                             std::shared_ptr<core::Mailbox<QueuedMessage>> outbox) {
    for (;;) {
        std::optional<QueuedMessage> next;
        try {
            next.emplace(co_await outbox->receive());
        } catch (...) {
            co_return;
        }
        auto engine = weak.lock();
        if (!engine) co_return;
        Frame frame;
        try {
            frame = RemoteFileFrameCodec::encode(next->first);
        } catch (...) {
            continue;  // a message that cannot be framed is skipped
        }
        co_await engine->sendFrame(std::move(frame), next->second, std::nullopt);
    }
}

// --- outgoing frames

core::asio::awaitable<RemoteFileTaskEngine::SendOutcome> RemoteFileTaskEngine::sendFrame(Frame frame,
                                                                                         std::uint64_t epoch,
                                                                                         std::optional<Run> run) {
    for (;;) {
        if (closed_ || !sender_ || linkEpoch_ != epoch) co_return SendOutcome::dropped;
        if (run && !owns(run->first, run->second)) co_return SendOutcome::dropped;
        // A copy: the link may be replaced while this send is suspended.
        Sender sender = sender_;
        std::exception_ptr error;
        try {
            co_await sender(frame);
            co_return SendOutcome::sent;
        } catch (...) {
            error = std::current_exception();
        }
        // The caller gave up, not the link.
        if (core::isCancellation(error)) co_return SendOutcome::dropped;
        if (isBackpressure(error)) {
            try {
                co_await core::Timer(clock_, core::TimeBase::continuous).wait(backpressurePause);
            } catch (...) {
                // Only a cancelled caller ends the pause early; it would never pause again.
                co_return SendOutcome::dropped;
            }
            continue;
        }
        if (linkEpoch_ == epoch && sender_) {
            linkEpoch_ = epoch + 1;
            sender_ = nullptr;
            interruptLink();
            if (legacy_) co_await legacy_->detach();
            notify();
        }
        co_return SendOutcome::dropped;
    }
}

void RemoteFileTaskEngine::enqueue(RemoteFileMessage message) { outbox_->send({std::move(message), linkEpoch_}); }

bool RemoteFileTaskEngine::owns(const core::Uuid& id, const core::Uuid& token) const {
    auto found = runs_.find(id);
    return found != runs_.end() && found->second == token;
}

// --- replies and waiters

std::optional<RemoteFileTaskEngine::StreamOutcome> RemoteFileTaskEngine::takeEarlyReply(const core::Uuid& id) {
    auto found = earlyReplies_.find(id);
    if (found == earlyReplies_.end()) return std::nullopt;
    std::optional<StreamOutcome> outcome;
    std::visit(
        [&](const auto& reply) {
            using R = std::decay_t<decltype(reply)>;
            if constexpr (std::is_same_v<R, Reply::Rejected> || std::is_same_v<R, Reply::Failed> ||
                          std::is_same_v<R, Reply::Paused> || std::is_same_v<R, Reply::Cancelled>) {
                outcome = StreamOutcome{StreamOutcome::Peer{found->second}};
            } else if constexpr (std::is_same_v<R, Reply::LinkLost>) {
                outcome = StreamOutcome{StreamOutcome::Interrupted{}};
            }
        },
        found->second.value);
    // Any other answer stays for the wait that follows the stream.
    if (outcome) earlyReplies_.erase(found);
    return outcome;
}

core::asio::awaitable<RemoteFileTaskEngine::Reply> RemoteFileTaskEngine::awaitReply(core::Uuid id,
                                                                                    core::Duration timeout) {
    if (auto early = earlyReplies_.find(id); early != earlyReplies_.end()) {
        Reply reply = std::move(early->second);
        earlyReplies_.erase(early);
        co_return reply;
    }
    if (auto previous = waiters_.find(id); previous != waiters_.end()) {
        auto superseded = std::move(previous->second.continuation);
        waiters_.erase(previous);
        superseded->setValue(Reply{Reply::Cancelled{}});
    }
    const core::Uuid token = core::Uuid::random();
    auto continuation = std::make_shared<core::Promise<Reply>>();
    waiters_.insert_or_assign(id, Waiter{token, continuation, timeout, clock_.continuous() + timeout});
    watchers_.spawn([weak = weak_from_this(), clock = &clock_, id, token, timeout] {
        return replyWatcher(weak, *clock, id, token, timeout);
    });
    auto answer = continuation->get();
    continuation.reset();  // only the table keeps it: an engine that goes away ends the wait

    // Shielded, and a caller cancelled meanwhile does not make it throw: the caller sees its cancellation
    // at its own next wait.
    const bool throwing = co_await core::asio::this_coro::throw_if_cancelled();
    co_await core::asio::this_coro::throw_if_cancelled(false);
    Reply reply{Reply::LinkLost{}};
    try {
        reply = co_await core::shielded(strand(), std::move(answer));
    } catch (...) {
        // The engine went away with the wait still in its table.
    }
    co_await core::asio::this_coro::throw_if_cancelled(throwing);
    co_return reply;
}

core::asio::awaitable<void> RemoteFileTaskEngine::replyWatcher(std::weak_ptr<RemoteFileTaskEngine> weak,
                                                               core::Clock& clock, core::Uuid id, core::Uuid token,
                                                               core::Duration timeout) {
    core::ContinuousPoint wake = clock.continuous() + timeout;
    for (;;) {
        try {
            co_await core::Timer(clock, core::TimeBase::continuous).waitUntil(wake);
        } catch (...) {
            co_return;  // cancelled: the engine is going away
        }
        auto engine = weak.lock();
        if (!engine) co_return;
        auto found = engine->waiters_.find(id);
        if (found == engine->waiters_.end() || !(found->second.token == token)) co_return;
        if (found->second.deadline > clock.continuous()) {
            wake = found->second.deadline;  // kept alive meanwhile
            continue;
        }
        auto continuation = std::move(found->second.continuation);
        engine->waiters_.erase(found);
        continuation->setValue(Reply{Reply::Timeout{}});
        co_return;
    }
}

void RemoteFileTaskEngine::extendReply(const core::Uuid& id) {
    auto found = waiters_.find(id);
    if (found == waiters_.end()) return;
    found->second.deadline = clock_.continuous() + found->second.timeout;
}

void RemoteFileTaskEngine::resolveReply(const core::Uuid& id, Reply reply) {
    if (auto found = waiters_.find(id); found != waiters_.end()) {
        auto continuation = std::move(found->second.continuation);
        waiters_.erase(found);
        continuation->setValue(std::move(reply));
        return;
    }
    // Kept only while this side drives the transfer (between frames of a stream, for instance).
    if (runs_.count(id) == 0) return;
    earlyReplies_.insert_or_assign(id, std::move(reply));
}

void RemoteFileTaskEngine::resolveAllWaiters(const Reply& reply) {
    auto taken = std::exchange(waiters_, {});
    earlyReplies_.clear();
    for (auto& [id, waiter] : taken) waiter.continuation->setValue(reply);
}

}  // namespace lumorra::protocol
