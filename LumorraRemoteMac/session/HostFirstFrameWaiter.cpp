/*
 * Lets a caller wait, within a time limit, for a marked frame to be reported as encoded. begin
 * creates a token and publishes it in interest_, wait suspends on a promise, and
 * observeEncodedMarker answers it; the last two may come in either order. pending_ holds the wait
 * and activeMarkerToken_ the encoded marker, which can outlive the wait until it is completed,
 * cancelled or expired. The waiter's methods and timers work on the strand, while interest_ has a
 * lock of its own.
 */
#include "LumorraRemoteMac/session/HostFirstFrameWaiter.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Timer.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <limits>

namespace lumorra::host {

namespace asio = core::asio;

std::optional<HostFirstFrameWaitToken> HostFirstFrameInterest::token(const std::string& displayId) const {
    std::lock_guard guard(lock_);
    // A token is handed out for the display it was set for; another display id gets nothing.
    if (value_ && value_->displayId == displayId) return value_->token;
    return std::nullopt;
}

void HostFirstFrameInterest::set(Value value) {
    std::lock_guard guard(lock_);
    value_ = std::move(value);
}

void HostFirstFrameInterest::clear(const std::optional<HostFirstFrameWaitToken>& token) {
    std::lock_guard guard(lock_);
    // Without a token whatever is stored goes. With one, only a matching value does, so a late
    // clear cannot wipe the entry of a newer wait.
    if (!token || (value_ && value_->token == *token)) value_.reset();
}

// The check and the reset share one lock, so when several calls bring the same marker, one gets
// true and the rest false.
bool HostFirstFrameInterest::clearMarker(std::uint32_t frameMarkerToken) {
    std::lock_guard guard(lock_);
    if (!value_ || value_->token.frameMarkerToken != frameMarkerToken) return false;
    value_.reset();
    return true;
}

// A sleeping task that can be stopped from the strand. The signal does not latch, so the flag is
// checked after the sleep too.
struct HostFirstFrameWaiter::TimerTask {
    asio::cancellation_signal signal;
    bool cancelled = false;

    void cancel() {
        if (cancelled) return;
        cancelled = true;
        signal.emit(asio::cancellation_type::terminal);
    }
};

std::shared_ptr<HostFirstFrameWaiter> HostFirstFrameWaiter::create(asio::any_io_executor pool, Settings settings,
                                                                   core::Clock& clock, core::Random& random) {
    return std::make_shared<HostFirstFrameWaiter>(std::move(pool), settings, clock, random);
}

HostFirstFrameWaiter::HostFirstFrameWaiter(asio::any_io_executor pool, Settings settings, core::Clock& clock,
                                           core::Random& random)
    : core::Actor(std::move(pool)), settings_(settings), clock_(clock), random_(random) {}

HostFirstFrameWaiter::~HostFirstFrameWaiter() {
    // A waiter still suspended learns that nothing will come.
    if (pending_ && pending_->continuation) pending_->continuation->setError(core::cancellationError());
}

HostFirstFrameWaitToken HostFirstFrameWaiter::makeToken() {
    // A draw below 2^32 - 1 by multiply-and-shift of 32 random bits (never loops, even on a source that always
    // answers the largest value), plus one so that 0 never marks a frame.
    constexpr std::uint64_t range = std::numeric_limits<std::uint32_t>::max();
    const std::uint64_t high = random_.uint64() >> 32;
    // The product fits in 64 bits. The largest high, 2^32 - 1, gives a draw of 2^32 - 2 and so a
    // marker of 2^32 - 1; a high of 0 gives marker 1.
    const std::uint64_t draw = (high * range) >> 32;
    return {core::Uuid::random(random_), static_cast<std::uint32_t>(draw + 1)};
}

// fire is called on the strand with the token the timer was started for, so the handler can tell
// whether that token is still current. The weak pointer keeps a sleeping timer from holding the
// waiter alive, but the clock is held by reference and must outlive the timer.
std::shared_ptr<HostFirstFrameWaiter::TimerTask> HostFirstFrameWaiter::startTimer(
    core::Duration delay, void (HostFirstFrameWaiter::*fire)(const HostFirstFrameWaitToken&), HostFirstFrameWaitToken token) {
    auto task = std::make_shared<TimerTask>();
    auto body = [weak = weak_from_this(), task, delay, fire, token, &clock = clock_]() -> asio::awaitable<void> {
        try {
            co_await core::Timer(clock).wait(delay);
        } catch (...) {
            co_return;
        }
        if (task->cancelled) co_return;
        auto self = weak.lock();
        if (!self) co_return;
        ((*self).*fire)(token);
    };
    asio::co_spawn(strand(), std::move(body), asio::bind_cancellation_slot(task->signal.slot(), asio::detached));
    return task;
}

asio::awaitable<HostFirstFrameWaitToken> HostFirstFrameWaiter::begin(std::string displayId) {
    return onStrand([this, displayId = std::move(displayId)]() -> asio::awaitable<HostFirstFrameWaitToken> {
        // One wait at a time: a caller still suspended on the previous token gets the cancellation
        // error, and the previous marker ends too.
        cancelHere(std::nullopt);
        auto token = makeToken();
        interest_->set({token, displayId});
        pending_ = Pending{token, displayId, false, nullptr, nullptr};
        co_return token;
    });
}

asio::awaitable<void> HostFirstFrameWaiter::observeEncodedMarker(HostFirstFrameWaitToken token, std::string displayId) {
    return onStrand([this, token, displayId = std::move(displayId)]() -> asio::awaitable<void> {
        // After the wait has been answered pending_ is empty, so further frames with the same
        // marker stop here.
        if (!pending_ || pending_->token != token || pending_->displayId != displayId) co_return;
        if (observationToken(displayId) != token) co_return;
        // Done whether or not anyone is waiting yet. The lifetime belongs to the marker, so it
        // runs on after pending_ is cleared.
        armMarkerExpiry(token);
        if (pending_->continuation) {
            // The promise is taken out and pending_ cleared before the value is set, so code that
            // resumes finds no trace of the old wait, and its timeout is already stopped.
            auto continuation = std::move(pending_->continuation);
            if (pending_->timeoutTask) pending_->timeoutTask->cancel();
            pending_.reset();
            continuation->setValue(token.frameMarkerToken);
        } else {
            // Nobody is waiting yet; wait will find the flag and return without suspending.
            pending_->markerEncoded = true;
        }
        co_return;
    });
}

asio::awaitable<std::uint32_t> HostFirstFrameWaiter::wait(HostFirstFrameWaitToken token) {
    return onStrand([this, token]() -> asio::awaitable<std::uint32_t> {
        // A second wait on a token already waited on is superseded like a stale one.
        if (!pending_ || pending_->token != token || pending_->continuation) std::rethrow_exception(core::cancellationError());
        if (pending_->markerEncoded) {
            pending_.reset();
            co_return token.frameMarkerToken;
        }
        auto continuation = std::make_shared<core::Promise<std::uint32_t>>();
        pending_->continuation = continuation;
        // The time limit counts from this call, not from begin.
        pending_->timeoutTask = startTimer(settings_.timeout, &HostFirstFrameWaiter::timeOut, token);
        std::exception_ptr failure;
        try {
            // The strand is free while this is suspended, which is what lets a marker report, a
            // cancel or the timeout run and settle the promise.
            co_return co_await continuation->get();
        } catch (...) {
            failure = std::current_exception();
        }
        // The caller was cancelled: end what belongs to the token, then report the cancellation.
        if (core::isCancellation(failure) && !continuation->settled()) cancelHere(token);
        std::rethrow_exception(failure);
    });
}

asio::awaitable<bool> HostFirstFrameWaiter::complete(std::uint32_t frameMarkerToken) {
    return onStrand([this, frameMarkerToken]() -> asio::awaitable<bool> {
        // The published interest decides: a marker that is not the current one returns false and
        // leaves the rest untouched.
        if (!interest_->clearMarker(frameMarkerToken)) co_return false;
        if (activeMarkerToken_ && activeMarkerToken_->frameMarkerToken == frameMarkerToken)
            clearActiveMarker(activeMarkerToken_);
        co_return true;
    });
}

asio::awaitable<bool> HostFirstFrameWaiter::owns(HostFirstFrameWaitToken token) {
    return onStrand([this, token]() -> asio::awaitable<bool> { co_return pending_ && pending_->token == token; });
}

asio::awaitable<void> HostFirstFrameWaiter::cancel(std::optional<HostFirstFrameWaitToken> token) {
    return onStrand([this, token]() -> asio::awaitable<void> {
        cancelHere(token);
        co_return;
    });
}

// Without a token both the wait and the marker end. With one they are matched separately, because
// a marker may live on after its wait was answered, and a wait may exist before its marker is
// encoded.
void HostFirstFrameWaiter::cancelHere(const std::optional<HostFirstFrameWaitToken>& token) {
    const bool pendingMatches = token && pending_ && pending_->token == *token;
    const bool activeMatches = token && activeMarkerToken_ == token;
    if (token && !pendingMatches && !activeMatches) return;
    if (!token || pendingMatches) finishCurrent(core::cancellationError());
    if (!token || activeMatches) clearActiveMarker(token);
}

// Clears the state first and reports the error last. With nothing pending the token stays empty,
// so interest_ is cleared whatever it holds.
void HostFirstFrameWaiter::finishCurrent(std::exception_ptr error) {
    std::optional<HostFirstFrameWaitToken> token;
    std::shared_ptr<core::Promise<std::uint32_t>> continuation;
    if (pending_) {
        token = pending_->token;
        continuation = std::move(pending_->continuation);
        if (pending_->timeoutTask) pending_->timeoutTask->cancel();
        pending_.reset();
    }
    interest_->clear(token);
    if (continuation) continuation->setError(std::move(error));
}

void HostFirstFrameWaiter::timeOut(const HostFirstFrameWaitToken& token) {
    // The waiter gets timedOut rather than a cancellation, and the token check keeps an old timer
    // from ending a newer wait.
    if (pending_ && pending_->token == token) finishCurrent(std::make_exception_ptr(HostFirstFrameWaitError::timedOut()));
}

void HostFirstFrameWaiter::armMarkerExpiry(const HostFirstFrameWaitToken& token) {
    if (activeMarkerToken_ == token) return;  // later frames do not restart the lifetime
    // A different marker takes over the single expiry timer, so the old one is stopped first.
    if (markerExpiryTask_) markerExpiryTask_->cancel();
    activeMarkerToken_ = token;
    markerExpiryTask_ = startTimer(settings_.markerLifetime, &HostFirstFrameWaiter::expireMarker, token);
}

void HostFirstFrameWaiter::expireMarker(const HostFirstFrameWaitToken& token) {
    if (activeMarkerToken_ == token) clearActiveMarker(token);
}

void HostFirstFrameWaiter::clearActiveMarker(const std::optional<HostFirstFrameWaitToken>& token) {
    if (token && activeMarkerToken_ != token) return;
    // complete passes activeMarkerToken_ itself by reference, so this exchange empties token as
    // well. previous still holds the value, and without it the clear below would remove any
    // interest instead of the matching one.
    auto previous = std::exchange(activeMarkerToken_, std::nullopt);
    if (markerExpiryTask_) markerExpiryTask_->cancel();
    markerExpiryTask_.reset();
    interest_->clear(previous ? previous : token);
}

}  // namespace lumorra::host
