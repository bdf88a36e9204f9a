/*
 * Holds the result of one host claim under a mutex; the first outcome wins and later ones are
 * dropped.
 */
#include "LumorraRemoteProtocol/RemoteHostClaimDelivery.h"

#include <utility>

#include "LumorraCore/AsyncError.h"
#include "LumorraCore/Uuid.h"
#include "LumorraRemoteProtocol/RemoteSignalRoom.h"

namespace lumorra::protocol {

// The weak pointer means a delivery does not keep its room alive.
RemoteHostClaimDelivery::RemoteHostClaimDelivery(std::string roomID, std::weak_ptr<RemoteSignalRoom> room)
    : roomID_(std::move(roomID)), requestID_(core::Uuid::random().lowerText()), room_(std::move(room)) {}

void RemoteHostClaimDelivery::complete(Result result) {
    std::scoped_lock lock(mutex_);
    if (!result_) result_ = std::move(result);
}

void RemoteHostClaimDelivery::cancel() {
    // Changes nothing if a result is already set, yet the detach below still runs.
    complete(core::cancellationError());
    // Our lock is released: the room's lock is never taken while holding it.
    if (auto room = room_.lock()) room->detachHostClaim(*this);
}

std::optional<RemoteHostClaimDelivery::Result> RemoteHostClaimDelivery::result() const {
    std::scoped_lock lock(mutex_);
    return result_;
}

}  // namespace lumorra::protocol
