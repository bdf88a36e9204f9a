#include "LumorraRemoteProtocol/signalling/RemoteHostClaimDelivery.h"

#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Mailbox.h"
#include "LumorraCore/async/TaskGroup.h"
#include "LumorraCore/async/detail/Waiter.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/net/URLError.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalRoom.h"

namespace lumorra::protocol {

namespace asio = core::asio;
using core::detail::Box;
using core::detail::Waiter;
using Bytes = std::vector<std::uint8_t>;

// g++ 12 destroys a temporary of a co_await expression twice when the awaited operation throws, so
// nothing with a destructor that matters (a lambda holding a shared_ptr) is built inside one here.

namespace {

void resume(Waiter& waiter, const RemoteHostClaimDelivery::Result& result) {
    if (const auto* bytes = std::get_if<Bytes>(&result)) {
        waiter.complete(nullptr, std::make_shared<Bytes>(*bytes));
    } else {
        waiter.complete(std::get<std::exception_ptr>(result));
    }
}

// One child's outcome in a race: a claim (value set), nothing (neither set) or the HTTP error.
struct RaceEntry {
    Box value;
    bool fromRoom = false;
    std::exception_ptr error;
};
using RaceEntries = core::Mailbox<RaceEntry>;

asio::awaitable<void> httpChild(std::function<asio::awaitable<Box>()> http, std::shared_ptr<RaceEntries> entries) {
    RaceEntry entry;
    try {
        auto state = co_await asio::this_coro::cancellation_state;
        if (state.cancelled() != asio::cancellation_type::none) std::rethrow_exception(core::cancellationError());
        auto request = http();
        entry.value = co_await std::move(request);
    } catch (...) {
        entry.error = std::current_exception();
    }
    entries->send(std::move(entry));
}

// Never fails: a room that fails, or an answer that does not decode, is no answer.
asio::awaitable<void> roomChild(std::shared_ptr<RemoteHostClaimDelivery> delivery,
                                std::function<Box(std::span<const std::uint8_t>)> decode,
                                std::shared_ptr<RaceEntries> entries) {
    RaceEntry entry;
    entry.fromRoom = true;
    try {
        auto receiving = delivery->receive();
        Bytes bytes = co_await std::move(receiving);
        entry.value = decode(bytes);
    } catch (...) {
        entry.value.reset();
    }
    entries->send(std::move(entry));
}

}  // namespace

RemoteHostClaimDelivery::RemoteHostClaimDelivery(std::string roomID, std::weak_ptr<RemoteSignalRoom> room)
    : roomID_(std::move(roomID)), requestID_(core::Uuid::random().lowerText()), room_(std::move(room)) {}

RemoteHostClaimDelivery::~RemoteHostClaimDelivery() = default;

void RemoteHostClaimDelivery::complete(Result result) {
    std::scoped_lock lock(mutex_);
    completeLocked(std::move(result));
}

// The waiter's resumption is posted to its own executor, so handing it over under the lock runs
// nothing of the waiting task here.
void RemoteHostClaimDelivery::completeLocked(Result result) {
    if (result_) return;
    result_ = std::move(result);
    if (auto waiter = std::move(waiter_)) resume(*waiter, *result_);
}

void RemoteHostClaimDelivery::cancel() {
    complete(core::cancellationError());
    // Our lock is released: the room's lock is never taken while holding it.
    if (auto room = room_.lock()) room->detachHostClaim(*this);
}

std::optional<RemoteHostClaimDelivery::Result> RemoteHostClaimDelivery::result() const {
    std::scoped_lock lock(mutex_);
    return result_;
}

bool RemoteHostClaimDelivery::receivedViaRoom() const {
    std::scoped_lock lock(mutex_);
    return roomWon_;
}

asio::awaitable<Bytes> RemoteHostClaimDelivery::receive() { return receiveOn(shared_from_this()); }

asio::awaitable<Bytes> RemoteHostClaimDelivery::receiveOn(std::shared_ptr<RemoteHostClaimDelivery> self) {
    // Read, not awaited: awaiting anything in a cancelled task throws before the delivery is ended.
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) {
        self->complete(core::cancellationError());
        std::rethrow_exception(core::cancellationError());
    }
    Waiter::Arm arm = [self](const std::shared_ptr<Waiter>& waiter) -> Waiter::Hooks {
        // A cancellation that overtakes the result ends the whole delivery, not just this wait.
        Waiter::Hooks hooks{[weak = std::weak_ptr<RemoteHostClaimDelivery>(self)] {
                                if (auto delivery = weak.lock()) delivery->complete(core::cancellationError());
                            },
                            {}};
        std::scoped_lock lock(self->mutex_);
        if (self->result_) {
            resume(*waiter, *self->result_);
        } else if (!self->waiter_) {
            self->waiter_ = waiter;
        } else {
            waiter->complete(std::make_exception_ptr(
                core::URLError(core::URLErrorCode::badServerResponse, "a host claim is already being received")));
        }
        return hooks;
    };
    auto waiting = Waiter::wait(std::move(arm));
    Box box = co_await std::move(waiting);
    co_return core::detail::unbox<Bytes>(box);
}

asio::awaitable<Box> RemoteHostClaimDelivery::raceBoxed(std::shared_ptr<RemoteHostClaimDelivery> self, HttpOp http,
                                                        DecodeOp decode) {
    auto state = co_await asio::this_coro::cancellation_state;
    auto cancelled = [&state] { return state.cancelled() != asio::cancellation_type::none; };
    if (cancelled()) {
        self->cancel();
        std::rethrow_exception(core::cancellationError());
    }
    // From here every failure is collected instead of thrown, so the children are always cancelled
    // and awaited and the delivery cancelled, also when this task is cancelled meanwhile. The
    // caller's setting comes back before returning; its cancellation then shows at its next await.
    const bool callerThrowsIfCancelled = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);

    auto executor = co_await asio::this_coro::executor;
    auto entries = std::make_shared<RaceEntries>();
    Box winner;
    bool winnerFromRoom = false;
    std::exception_ptr failure;
    {
        core::TaskGroup children(executor);
        children.spawn([http, entries] { return httpChild(http, entries); });
        children.spawn([self, decode, entries] { return roomChild(self, decode, entries); });

        for (int running = 2; running > 0 && !winner && !failure; --running) {
            // The state also keeps a cancellation that came while nothing was awaited.
            if (cancelled()) {
                failure = core::cancellationError();
                break;
            }
            RaceEntry entry;
            try {
                auto next = entries->receive();
                entry = co_await std::move(next);
            } catch (...) {
                failure = std::current_exception();
                break;
            }
            if (cancelled()) {
                failure = core::cancellationError();
            } else if (entry.error) {
                failure = entry.error;
            } else if (entry.value) {
                winner = std::move(entry.value);
                winnerFromRoom = entry.fromRoom;
            }
        }
        if (!winner && !failure) failure = core::cancellationError();
        if (winner) {
            std::scoped_lock lock(self->mutex_);
            self->roomWon_ = winnerFromRoom;
        }

        children.cancel();
        // Awaited without a cancellation slot: a further cancellation of this task must not cut the
        // wait for the loser short.
        try {
            auto joined = asio::co_spawn(executor, children.join(),
                                         asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
            co_await std::move(joined);
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    self->cancel();
    co_await asio::this_coro::throw_if_cancelled(callerThrowsIfCancelled);
    if (failure) std::rethrow_exception(failure);
    co_return winner;
}

}  // namespace lumorra::protocol
