#pragma once

#include "LumorraCore/async/Actor.h"
#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraCore/async/Promise.h"
#include "LumorraCore/crypto/Random.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/errors/Error.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace lumorra::host {

// One wait for the first frame of a newly selected display: its own id and the marker that every
// frame of that display carries into the encoder while the wait or the marker lives.
struct HostFirstFrameWaitToken {
    core::Uuid id;
    std::uint32_t frameMarkerToken = 1;  // never 0

    bool operator==(const HostFirstFrameWaitToken&) const = default;
};

// The wait saw no marked frame encoded in time.
class HostFirstFrameWaitError : public core::Error {
public:
    static HostFirstFrameWaitError timedOut() { return HostFirstFrameWaitError("timedOut"); }
    std::string typeName() const override { return "HostFirstFrameWaitError"; }

private:
    using core::Error::Error;
};

// Which display's frames get which token, read by the capture thread without entering the waiter.
class HostFirstFrameInterest {
public:
    struct Value {
        HostFirstFrameWaitToken token;
        std::string displayId;
    };

    // The token for frames of that display, or none. One lock and one comparison; allocates nothing.
    std::optional<HostFirstFrameWaitToken> token(const std::string& displayId) const;
    void set(Value value);
    // Empties the interest: always without a token, with one only while it names that token.
    void clear(const std::optional<HostFirstFrameWaitToken>& token);
    // Empties it and answers true when it names a token with this marker.
    bool clearMarker(std::uint32_t frameMarkerToken);

private:
    mutable std::mutex lock_;
    std::optional<Value> value_;
};

// How long a wait lasts, and how long frames keep their marker after the first marked one was encoded.
struct HostFirstFrameWaiterSettings {
    core::Duration timeout = std::chrono::seconds(6);
    core::Duration markerLifetime = std::chrono::seconds(45);
};

// Hands out a marker for the frames of a newly selected display and answers the wait once the encoder
// reports a frame bearing it. Frames keep being marked until the controller confirms the marker
// (complete), the marker lifetime ends, the wait times out or it is cancelled. Operations overtaken by
// a newer wait end with the kit's cancellation error. Both timers run on the clock's continuous time
// and hold the waiter weakly.
class HostFirstFrameWaiter final : public core::Actor, public std::enable_shared_from_this<HostFirstFrameWaiter> {
public:
    static constexpr std::int64_t markerLifetimeSeconds = 45;

    using Settings = HostFirstFrameWaiterSettings;

    static std::shared_ptr<HostFirstFrameWaiter> create(core::asio::any_io_executor pool, Settings settings = {},
                                                        core::Clock& clock = core::defaultClock(),
                                                        core::Random& random = core::systemRandom());

    HostFirstFrameWaiter(core::asio::any_io_executor pool, Settings settings, core::Clock& clock, core::Random& random);
    ~HostFirstFrameWaiter() override;

    // Starts a wait for that display, ending whatever wait and marker were in progress.
    core::asio::awaitable<HostFirstFrameWaitToken> begin(std::string displayId);
    // Any thread, synchronous: the token whose marker frames of that display must carry.
    std::optional<HostFirstFrameWaitToken> observationToken(const std::string& displayId) const {
        return interest_->token(displayId);
    }
    // The encoder encoded a frame of that display bearing the token's marker.
    core::asio::awaitable<void> observeEncodedMarker(HostFirstFrameWaitToken token, std::string displayId);
    // The marker once a marked frame of the token's display was encoded. Throws timedOut after the
    // time-out, and the cancellation error when the token is not the pending one, when it is ended
    // while waiting, when the caller is cancelled, or when another wait on it is already suspended.
    core::asio::awaitable<std::uint32_t> wait(HostFirstFrameWaitToken token);
    // The controller showed a frame bearing this marker: true when it was being attached. A pending
    // wait is left as it is.
    core::asio::awaitable<bool> complete(std::uint32_t frameMarkerToken);
    core::asio::awaitable<bool> owns(HostFirstFrameWaitToken token);
    // Without a token ends everything; with one only what belongs to it.
    core::asio::awaitable<void> cancel(std::optional<HostFirstFrameWaitToken> token);

    const std::shared_ptr<HostFirstFrameInterest>& interest() const noexcept { return interest_; }

private:
    struct TimerTask;
    struct Pending {
        HostFirstFrameWaitToken token;
        std::string displayId;
        bool markerEncoded = false;
        std::shared_ptr<core::Promise<std::uint32_t>> continuation;
        std::shared_ptr<TimerTask> timeoutTask;
    };

    HostFirstFrameWaitToken makeToken();
    std::shared_ptr<TimerTask> startTimer(core::Duration delay, void (HostFirstFrameWaiter::*fire)(const HostFirstFrameWaitToken&),
                                          HostFirstFrameWaitToken token);
    void cancelHere(const std::optional<HostFirstFrameWaitToken>& token);
    void finishCurrent(std::exception_ptr error);
    void timeOut(const HostFirstFrameWaitToken& token);
    void armMarkerExpiry(const HostFirstFrameWaitToken& token);
    void expireMarker(const HostFirstFrameWaitToken& token);
    void clearActiveMarker(const std::optional<HostFirstFrameWaitToken>& token);

    const Settings settings_;
    core::Clock& clock_;
    core::Random& random_;
    const std::shared_ptr<HostFirstFrameInterest> interest_ = std::make_shared<HostFirstFrameInterest>();
    // Touched only on the strand.
    std::optional<Pending> pending_;
    std::optional<HostFirstFrameWaitToken> activeMarkerToken_;
    std::shared_ptr<TimerTask> markerExpiryTask_;
};

}  // namespace lumorra::host
