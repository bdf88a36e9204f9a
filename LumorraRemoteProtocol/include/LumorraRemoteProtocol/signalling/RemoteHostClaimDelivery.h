#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "LumorraCore/async/detail/Boxed.h"

namespace lumorra::core::detail {
class Waiter;
}

namespace lumorra::protocol {

class RemoteSignalRoom;

// The one-shot meeting point for the result of one host session claim, which may come over the
// signalling room or from the HTTP claim poll: the first result kept wins. Shared (shared_ptr) by the
// room that made it and the claiming task; it never keeps the room alive.
class RemoteHostClaimDelivery : public std::enable_shared_from_this<RemoteHostClaimDelivery> {
public:
    // The response bytes, or the error the claim ended with.
    using Result = std::variant<std::vector<std::uint8_t>, std::exception_ptr>;

    // `roomID`: the room's host-claim connection identifier. Makes a fresh random lower-case UUID as
    // the request identifier.
    RemoteHostClaimDelivery(std::string roomID, std::weak_ptr<RemoteSignalRoom> room);
    ~RemoteHostClaimDelivery();

    RemoteHostClaimDelivery(const RemoteHostClaimDelivery&) = delete;
    RemoteHostClaimDelivery& operator=(const RemoteHostClaimDelivery&) = delete;

    const std::string& roomID() const noexcept { return roomID_; }
    const std::string& requestID() const noexcept { return requestID_; }

    // Keeps the first result and hands it to the waiting receive(); later ones are dropped. Never
    // blocks.
    void complete(Result result);
    // Completes with the cancellation error (dropped when a result is kept), then detaches this
    // delivery from its room when the room still exists, so the room can be leased again.
    void cancel();

    // The kept result, if any.
    std::optional<Result> result() const;
    // Whether the value race() returned came from the room.
    bool receivedViaRoom() const;

    // The response bytes once a result is kept (at once when it already is), or its error. One
    // waiter at a time: a second receive() while one waits fails at once with URLError
    // badServerResponse and leaves the first in place. Cancelling the waiting task (or calling this
    // from a task already cancelled) completes the delivery with the cancellation error.
    core::asio::awaitable<std::vector<std::uint8_t>> receive();

    // Runs the HTTP claim `http()` (returning asio::awaitable<T>) and the room's answer side by side
    // and returns the first usable claim. A room answer goes through `decode` (bytes to T, throwing
    // when they are no claim); one that does not decode, or a room that fails, leaves the race to the
    // HTTP claim. An HTTP error ends the race with that error. The loser is cancelled and has ended
    // before race returns, and the delivery is cancelled (and detached) on every way out. A task
    // already cancelled never starts `http`. Make the call outside the co_await expression
    // (`auto racing = d->race(...); co_await std::move(racing);`) when `http` or `decode` hold
    // shared state: g++ 12 destroys the temporaries of a co_await that throws twice.
    template <class Http, class Decode>
    auto race(Http http, Decode decode) -> std::invoke_result_t<Http&> {
        using T = typename core::detail::AwaitableValue<std::invoke_result_t<Http&>>::type;
        static_assert(!std::is_void_v<T>, "a claim is a value");
        static_assert(std::is_convertible_v<std::invoke_result_t<Decode&, std::span<const std::uint8_t>>, T>,
                      "decode turns bytes into the claim type");
        auto sharedHttp = std::make_shared<Http>(std::move(http));
        auto sharedDecode = std::make_shared<Decode>(std::move(decode));
        return core::detail::unboxed<T>(raceBoxed(
            shared_from_this(), [sharedHttp]() { return core::detail::boxed((*sharedHttp)()); },
            [sharedDecode](std::span<const std::uint8_t> bytes) -> core::detail::Box {
                return std::make_shared<T>((*sharedDecode)(bytes));
            }));
    }

private:
    using HttpOp = std::function<core::asio::awaitable<core::detail::Box>()>;
    using DecodeOp = std::function<core::detail::Box(std::span<const std::uint8_t>)>;

    void completeLocked(Result result);
    static core::asio::awaitable<std::vector<std::uint8_t>> receiveOn(std::shared_ptr<RemoteHostClaimDelivery> self);
    static core::asio::awaitable<core::detail::Box> raceBoxed(std::shared_ptr<RemoteHostClaimDelivery> self,
                                                               HttpOp http, DecodeOp decode);

    const std::string roomID_;
    const std::string requestID_;
    const std::weak_ptr<RemoteSignalRoom> room_;

    mutable std::mutex mutex_;
    std::optional<Result> result_;
    bool roomWon_ = false;
    // The one receive() waiting; only while no result is kept.
    std::shared_ptr<core::detail::Waiter> waiter_;
};

}  // namespace lumorra::protocol
