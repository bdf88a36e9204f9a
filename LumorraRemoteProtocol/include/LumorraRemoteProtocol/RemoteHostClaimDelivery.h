#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace lumorra::protocol {

class RemoteSignalRoom;

// The one-shot meeting point for the result of one host session claim, which may come over the
// signalling room or from the HTTP claim poll: the first result kept wins. Shared (shared_ptr) by the
// room that made it and the claiming task; it never keeps the room alive.
class RemoteHostClaimDelivery {
public:
    // The response bytes, or the error the claim ended with.
    using Result = std::variant<std::vector<std::uint8_t>, std::exception_ptr>;

    // `roomID`: the room's host-claim connection identifier. Makes a fresh random lower-case UUID as
    // the request identifier.
    RemoteHostClaimDelivery(std::string roomID, std::weak_ptr<RemoteSignalRoom> room);

    RemoteHostClaimDelivery(const RemoteHostClaimDelivery&) = delete;
    RemoteHostClaimDelivery& operator=(const RemoteHostClaimDelivery&) = delete;

    const std::string& roomID() const noexcept { return roomID_; }
    const std::string& requestID() const noexcept { return requestID_; }

    // Keeps the first result; later ones are dropped. Never blocks.
    void complete(Result result);
    // Completes with the cancellation error (dropped when a result is kept), then detaches this
    // delivery from its room when the room still exists, so the room can be leased again.
    void cancel();

    // The kept result, if any.
    std::optional<Result> result() const;

private:
    const std::string roomID_;
    const std::string requestID_;
    const std::weak_ptr<RemoteSignalRoom> room_;

    mutable std::mutex mutex_;
    std::optional<Result> result_;
};

}  // namespace lumorra::protocol
