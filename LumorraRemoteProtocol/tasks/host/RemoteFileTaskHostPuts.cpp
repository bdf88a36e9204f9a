/*
 * Takes in the controller's puts: receivePut refuses one at once or registers it as preparing,
 * runPut awaits the preparation, and completePut turns the outcome into a reply. The token and
 * epoch taken at registration decide whether a finished preparation still counts. If the link or
 * the registration has changed meanwhile, its result is discarded silently.
 */
#include "tasks/host/RemoteFileTaskHost.h"

#include "LumorraRemoteProtocol/files/RemoteFileTransferLimits.h"

#include <utility>

namespace lumorra::protocol {

namespace {

using M = RemoteFileMessage;
using Failure = RemoteFileTransferFailure;

}  // namespace

void RemoteFileTaskHost::refusePut(const RemoteFilePut& put, const RemoteFileTransferFailure& reason) {
    emitHostAudit(Action::upload, reason == Failure::forbidden() ? Outcome::denied : Outcome::failed,
                  RemoteFileTaskEngine::putTargetPath(put, std::nullopt), put.size, reason.rawValue, put.task);
    link_.enqueue(M{M::Reject{put.id, reason}});
}

void RemoteFileTaskHost::receivePut(const RemoteFilePut& put) {
    receipts_.drop(put.id);  // even when the put is refused below; its files stay
    if (put.size > RemoteFileTransferLimits::maximumV2FileBytes) {
        refusePut(put, Failure::protocolError());
        return;
    }
    const auto& configuration = link_.configuration();
    // Refuses a second put for an id still being prepared or placed. Preparations count towards
    // the limit too: with a maximum of 4, three receipts and one preparation make the next put
    // busy.
    if (preparing_.count(put.id) != 0 || receipts_.placing(put.id) ||
        receipts_.count() + preparing_.size() >= static_cast<std::size_t>(configuration.maximumConcurrentIncoming)) {
        refusePut(put, Failure::busy());
        return;
    }
    // Tells this preparation from a later one registered under the same id.
    const core::Uuid token = core::Uuid::random();
    preparing_.insert_or_assign(put.id, token);
    // Decides whether runPut passes an id for the "hashing" messages; without a stored partial
    // none are queued.
    const bool resumable =
        !put.isDirectory && RemoteFileTaskEngine::hasPartialMeta(put.id, link_.partials(), link_.files());
    puts_.spawn([weak = link_.weakOf(this), put, token, epoch = link_.epoch(), resumable] {
        return runPut(weak, put, token, epoch, resumable);
    });
}

core::asio::awaitable<void> RemoteFileTaskHost::runPut(std::weak_ptr<RemoteFileTaskHost> weak, RemoteFilePut put,
                                                       core::Uuid token, std::uint64_t epoch, bool resumable) {
    std::optional<core::asio::awaitable<void>> prepared;
    std::optional<PrepareOutcome> outcome;
    {
        auto host = weak.lock();
        if (!host) co_return;
        // Kept behind a shared pointer because an awaitable can only be moved, while the
        // std::function taking the body needs a copyable callable.
        auto preparation =
            std::make_shared<core::asio::awaitable<PrepareOutcome>>(host->receipts_.prepare(put, std::nullopt));
        // Capturing outcome by reference works because this coroutine awaits the body itself, so
        // its frame outlives the write.
        auto body = [&outcome, preparation]() -> core::asio::awaitable<void> {
            outcome.emplace(co_await std::move(*preparation));
        };
        prepared.emplace(host->link_.withHashingKeepalive(
            resumable ? std::optional<core::Uuid>(put.id) : std::nullopt, epoch, std::move(body)));
    }
    // Holds the engine only before and after the work.
    co_await std::move(*prepared);
    if (auto host = weak.lock(); host && outcome) host->completePut(put, token, epoch, std::move(*outcome));
}

void RemoteFileTaskHost::completePut(const RemoteFilePut& put, const core::Uuid& token, std::uint64_t epoch,
                                     PrepareOutcome outcome) {
    // Erased on both paths, so that the mark cannot leak into a later put with the same id.
    const bool cancelled = cancelledWhilePreparing_.erase(put.id) != 0;
    auto found = preparing_.find(put.id);
    // A preparation begun under epoch 3 is disowned once a detach has moved the link to 4, even if
    // its entry is still there.
    if (link_.epoch() == epoch && found != preparing_.end() && found->second == token) {
        preparing_.erase(found);
        std::visit(
            [&](auto& result) {
                using T = std::decay_t<decltype(result)>;
                if constexpr (std::is_same_v<T, PrepareOutcome::Rejected>) {
                    refusePut(put, result.reason);
                } else if constexpr (std::is_same_v<T, PrepareOutcome::Skipped>) {
                    link_.enqueue(M{M::Skipped{put.id}});
                } else if constexpr (std::is_same_v<T, PrepareOutcome::Accepted>) {
                    // Read before the entry is moved away. The receipt is then registered before
                    // Accept is queued, so chunks sent in answer find it.
                    const std::uint64_t offset = result.entry.expected;
                    receipts_.accept(std::move(result.entry));
                    link_.enqueue(M{M::Accept{put.id, offset}});
                } else {
                    if (put.isDirectory)
                        emitHostAudit(Action::mkdir, Outcome::ok,
                                      RemoteFileTaskEngine::putTargetPath(put, result.savedName), 0, std::nullopt,
                                      put.task);
                    link_.enqueue(M{M::Done{put.id, result.savedName}});
                }
            },
            outcome.value);
        return;
    }
    // Disowned: nobody is told.
    if (auto* accepted = std::get_if<PrepareOutcome::Accepted>(&outcome.value)) receipts_.close(accepted->entry);
    if (cancelled) receipts_.removePartial(put.id);
}

}  // namespace lumorra::protocol
