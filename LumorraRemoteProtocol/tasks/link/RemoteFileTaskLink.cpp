#include "tasks/link/RemoteFileTaskLink.h"

#include "LumorraRemoteProtocol/files/RemoteFileFrameCodec.h"
#include "tasks/link/RemoteFileTaskSide.h"
#include "tasks/receipt/RemoteFileTaskReceipts.h"

namespace lumorra::protocol {

namespace {

using M = RemoteFileMessage;

}  // namespace

RemoteFileTaskLink::RemoteFileTaskLink(RemoteFileTaskEngine& owner, RemoteFileTaskEngine::Context context,
                                       std::shared_ptr<RemoteFileSystemServing> fileSystem,
                                       std::filesystem::path partials,
                                       std::shared_ptr<RemoteFileTaskLegacyEngine> legacy,
                                       RemoteFileTaskEngineConfiguration configuration)
    : owner_(owner),
      clock_(context.clock),
      blocking_(std::move(context.blocking)),
      files_(context.files ? *context.files : core::FileSystem::system()),
      paths_(context.paths ? *context.paths : platform::PlatformPaths::fromEnvironment()),
      fileSystem_(std::move(fileSystem)),
      partials_(std::move(partials)),
      legacy_(std::move(legacy)),
      configuration_(std::move(configuration)),
      inbox_(std::make_shared<core::Mailbox<InboundFrame>>()),
      outbox_(std::make_shared<core::Mailbox<QueuedMessage>>()),
      pumps_(owner.strand()),
      watchers_(owner.strand()) {}

RemoteFileTaskLink::~RemoteFileTaskLink() {
    // The pumps wait on these outside the engine: finishing them ends the pumps, and the groups'
    // cancellation ends every wait that is still running.
    inbox_->close();
    outbox_->close();
}

void RemoteFileTaskLink::bind(RemoteFileTaskReceipts& receipts, RemoteFileTaskSide& side) {
    receipts_ = &receipts;
    side_ = &side;
}

// --- lifecycle

core::asio::awaitable<void> RemoteFileTaskLink::attach(Sender sender) {
    if (closed_) co_return;
    startPumps();
    if (sender_) interrupt();
    ++linkEpoch_;
    sender_ = sender;
    boundEpoch_ = linkEpoch_;
    side_->linkAttached();
    // The one suspension: everything above is settled, so other work may run meanwhile.
    if (legacy_) co_await legacy_->attach(sender);
    // Inbound processing goes on only once the legacy engine holds the new link too.
    for (auto& waiter : std::exchange(attachWaiters_, {})) waiter->setValue({});
    side_->linkReady();
}

core::asio::awaitable<void> RemoteFileTaskLink::detach() {
    if (!sender_) co_return;
    ++linkEpoch_;
    sender_ = nullptr;
    interrupt();
    if (legacy_) co_await legacy_->detach();
    side_->linkChanged();
}

core::asio::awaitable<void> RemoteFileTaskLink::close() {
    if (closed_) co_return;
    closed_ = true;
    ++linkEpoch_;
    sender_ = nullptr;
    interrupt();
    side_->linkClosed();
    for (auto& waiter : std::exchange(attachWaiters_, {})) waiter->setValue({});
    // The pumps drain what is queued (stale messages, frames that processing drops) and end.
    inbox_->close();
    outbox_->close();
    if (legacy_) co_await legacy_->close();
    side_->linkChanged();
}

void RemoteFileTaskLink::interrupt() {
    boundEpoch_ = 0;
    runs_.clear();
    // Receipts end with the link; their files stay for a resume.
    receipts_->dropAll();
    resolveAllWaiters(Reply{Reply::LinkLost{}});
    side_->linkInterrupted();
}

// --- the pumps

void RemoteFileTaskLink::startPumps() {
    if (pumpsStarted_) return;
    pumpsStarted_ = true;
    pumps_.spawn([weak = weakOf(this), outbox = outbox_] { return outboxPump(weak, outbox); });
    pumps_.spawn([weak = weakOf(this), inbox = inbox_] { return inboxPump(weak, inbox); });
}

core::asio::awaitable<void> RemoteFileTaskLink::inboxPump(std::weak_ptr<RemoteFileTaskLink> weak,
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
            auto link = weak.lock();
            if (!link) co_return;
            linked = link->sender_ || link->closed_;
        }
        if (!linked && !co_await waitUntilAttached(weak)) co_return;
        auto link = weak.lock();
        if (!link) co_return;
        // Counted until it is taken: a chunk taken is then held by its receipt.
        link->inboxBytes_ -= frame.frame.size();
        link->process(std::move(frame.frame), frame.epoch);
    }
}

core::asio::awaitable<bool> RemoteFileTaskLink::waitUntilAttached(std::weak_ptr<RemoteFileTaskLink> weak) {
    std::optional<core::asio::awaitable<std::monostate>> attached;
    {
        auto link = weak.lock();
        if (!link) co_return false;
        auto waiter = std::make_shared<core::Promise<std::monostate>>();
        link->attachWaiters_.push_back(waiter);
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

core::asio::awaitable<void> RemoteFileTaskLink::outboxPump(std::weak_ptr<RemoteFileTaskLink> weak,
                                                           std::shared_ptr<core::Mailbox<QueuedMessage>> outbox) {
    for (;;) {
        std::optional<QueuedMessage> next;
        try {
            next.emplace(co_await outbox->receive());
        } catch (...) {
            co_return;
        }
        auto link = weak.lock();
        if (!link) co_return;
        Frame frame;
        try {
            frame = RemoteFileFrameCodec::encode(next->first);
        } catch (...) {
            continue;  // a message that cannot be framed is skipped
        }
        co_await link->sendFrame(std::move(frame), next->second, std::nullopt);
    }
}

// --- inbound frames

void RemoteFileTaskLink::receive(Frame frame) {
    const auto size = frame.size();
    inboxBytes_ += size;
    if (!inbox_->send({std::move(frame), boundEpoch_.load()})) inboxBytes_ -= size;
}

void RemoteFileTaskLink::toLegacy(Frame frame) {
    if (legacy_) legacy_->receive(std::move(frame));
}

void RemoteFileTaskLink::process(Frame frame, std::uint64_t receivedUnder) {
    if (closed_) return;
    // A version-1 controller decodes nothing itself.
    if (!side_->decodesFrames()) {
        toLegacy(std::move(frame));
        return;
    }
    std::optional<RemoteFileFrame> decoded;
    try {
        decoded.emplace(RemoteFileFrameCodec::decode(frame));
    } catch (...) {
        return;  // no reply, no report
    }
    if (auto* chunk = std::get_if<RemoteFileFrame::Chunk>(&decoded->value)) {
        if (!receipts_->receiveChunk(*chunk)) toLegacy(std::move(frame));
        return;
    }
    auto& message = std::get<RemoteFileMessage>(decoded->value);
    // The acceptance of a link that has since gone answers a put that link carried, not the run of today.
    if (receivedUnder != 0 && receivedUnder != linkEpoch_ && std::holds_alternative<M::Accept>(message.value)) return;
    const auto id = message.transferID();
    if (message.isV2Only() || (id && ownsTransfer(*id))) {
        side_->handle(std::move(message));
        return;
    }
    side_->passingToLegacy(message);
    toLegacy(std::move(frame));
}

bool RemoteFileTaskLink::ownsTransfer(const core::Uuid& id) const {
    return runs_.count(id) != 0 || waiters_.count(id) != 0 || side_->preparing(id) || receipts_->has(id);
}

// --- runs

void RemoteFileTaskLink::claim(const core::Uuid& id, const core::Uuid& token) { runs_.insert_or_assign(id, token); }

void RemoteFileTaskLink::release(const core::Uuid& id, std::optional<core::Uuid> token) {
    if (token && !owns(id, *token)) return;
    runs_.erase(id);
}

bool RemoteFileTaskLink::owns(const core::Uuid& id, const core::Uuid& token) const {
    auto found = runs_.find(id);
    return found != runs_.end() && found->second == token;
}

}  // namespace lumorra::protocol
