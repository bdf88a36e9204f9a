/*
 * Captures one display for a remote session and hands its frames to a handler, from a platform
 * capture stream or, when the screen is locked or the stream gives nothing, from a loop of
 * window-list pictures. Session state is read and written on the object's strand; methods that
 * suspend compare the session and stream ids again afterwards, because a stop, restart or switch
 * may have run meanwhile. Both sources deliver through the same tracked handler, whose epoch drops
 * frames of a source that has been replaced. Stream failures go through one recovery path that
 * retries after a delay or ends the session. Display switches retarget the running stream, rebuild
 * it if no frame follows, and put the old display back if that fails too.
 */
#include "LumorraRemoteMac/capture/HostDisplayCapture.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Call.h"
#include "LumorraCore/async/Promise.h"
#include "LumorraCore/async/Shielded.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraRemoteMac/capture/HostCaptureError.h"
#include "LumorraRemoteMac/capture/HostCaptureRecoveryPolicy.h"
#include "LumorraRemoteMac/capture/HostCaptureStreamPolicy.h"
#include "LumorraRemoteMac/capture/HostLateStartFailurePolicy.h"
#include "LumorraPlatform/capture/ScreenCaptureStreamError.h"
#include "LumorraPlatform/system/PlatformError.h"
#include "capture/CaptureErrorCode.h"
#include "LumorraRemoteMac/privacy/HostCaptureExclusionRegistry.h"
#include "LumorraRemoteMac/privacy/HostLocalPrivacyCover.h"
#include "LumorraRemoteProtocol/host/RemoteLockScreenInputPolicy.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace lumorra::host {

namespace {

// Turns an error into text for the log. A null pointer and an exception not derived from
// std::exception both give "unknown error", so callers need not test the pointer first.
std::string describe(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown error";
}

// Runs `op` on `executor` as a task of its own; nothing it throws escapes.
template <class Op>
void spawnDetached(const core::asio::any_io_executor& executor, Op op) {
    // The operation is moved into the task's closure, which lives as long as the task. A lambda
    // coroutine reads its captures from the lambda object, so `op` has to outlive each suspension
    // inside it.
    auto task = [op = std::move(op)]() mutable -> core::asio::awaitable<void> {
        try {
            co_await op();
        } catch (...) {
        }
    };
    core::asio::co_spawn(executor, std::move(task), core::asio::detached);
}

// Removing an output that is already gone is not a failure here.
void detach(platform::CaptureStream& stream) {
    try {
        stream.removeOutput(platform::CaptureOutputType::screen);
    } catch (...) {
    }
}

// Stops the stream and waits for the platform; a failed stop is ignored.
core::asio::awaitable<void> stopAndWait(const std::shared_ptr<platform::CaptureStream>& stream) {
    // The promise is shared with the completion callback, so the platform can still complete it
    // after a cancelled waiter has left and its frame is gone.
    auto done = std::make_shared<core::Promise<std::monostate>>();
    // The error argument is dropped and a plain value is set, so a failed stop wakes the waiter
    // just as a successful one does.
    stream->stopCapture([done](std::exception_ptr) { done->setValue({}); });
    try {
        co_await done->get();
    } catch (...) {
        // Cancellation is passed on, which means that code after a stop in the caller does not run
        // when the caller is cancelled. Anything that must be true by then has to be set before
        // the wait.
        if (core::isCancellation(std::current_exception())) throw;
    }
}

// The stream error code, or none for an error of another domain.
std::optional<std::int64_t> streamErrorCode(const std::exception_ptr& error) {
    // The error is rethrown to get at its type. A null pointer, an error of another domain and an
    // exception of another type all give no value, which callers can tell apart from a real code
    // of 0.
    try {
        if (error) std::rethrow_exception(error);
    } catch (const platform::PlatformError& e) {
        if (e.domain() == platform::ScreenCaptureStreamError::domain) return e.errorCode();
        return std::nullopt;
    } catch (...) {
    }
    return std::nullopt;
}

// Awaits one in-place update of a running stream; its error is thrown.
template <class Start>
core::asio::awaitable<void> awaitUpdate(Start start) {
    // Shared ownership lets a late completion arrive after the waiting coroutine has been
    // cancelled without touching a destroyed promise.
    auto done = std::make_shared<core::Promise<std::monostate>>();
    start([done](std::exception_ptr error) {
        if (error) {
            done->setError(error);
        } else {
            done->setValue({});
        }
    });
    co_await done->get();
}

// A cover is recognised by its exact window title; a window without a title does not match. When
// the own bundle id is known the owner must match as well, so a window of another program with the
// same title is not taken for a cover. Without that id the title alone decides.
bool isOwnCover(const platform::ShareableWindow& window, const std::optional<std::string>& ownBundleID) {
    if (window.title != std::optional<std::string>(std::string(HostLocalPrivacyCover::title))) return false;
    return !ownBundleID || window.ownerBundleID == ownBundleID;
}

// A display number written in decimal digits only.
std::optional<std::uint32_t> displayNumber(const std::string& text) {
    // Ten digits are enough for the largest 32-bit number, 4294967295. The length limit also
    // bounds the sum below: at most 9999999999, which a 64-bit value holds without overflow.
    if (text.empty() || text.size() > 10) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // Ten digits can still exceed 32 bits: "4294967296" passes the loop and is refused here. Signs
    // and spaces were refused in the loop, while leading zeros are accepted, so "0012" gives 12.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// The body of a delayed task: waits on the continuous clock holding the capture weakly, then runs
// `act` on it. A wait cut short by cancellation ends the task without acting. The action is spawned
// on its own so that re-arming (which cancels this task) cannot cut it short.
template <class Owner, class Act>
auto afterWait(std::weak_ptr<Owner> weak, core::Clock& clock, core::Duration delay, Act act) {
    return [weak = std::move(weak), &clock, delay, act = std::move(act)]() -> core::asio::awaitable<void> {
        try {
            co_await core::sleep(clock, delay, core::TimeBase::continuous);
        } catch (...) {
            co_return;
        }
        // The capture is locked after the wait and not before, so a pending delay does not keep it
        // alive.
        auto self = weak.lock();
        if (!self) co_return;
        // The closure holds a strong reference and its own copy of the action. The capture
        // therefore lives until the action has finished, even if this task and its group go away
        // first.
        auto run = [self, act]() { return act(*self); };
        spawnDetached(self->strand(), std::move(run));
    };
}

}  // namespace

// Instances have to be owned by a shared_ptr, because the methods use shared_from_this and
// weak_from_this to keep the capture alive across suspensions or to notice that it is gone.
std::shared_ptr<HostDisplayCapture> HostDisplayCapture::create(
    Services services, std::optional<std::uint32_t> displayId, bool includeCursor,
    std::optional<protocol::RemoteConnectionGeneration> generation) {
    return std::make_shared<HostDisplayCapture>(Token{}, std::move(services), displayId, includeCursor,
                                                std::move(generation));
}

// The base takes the pool before `services` is moved from; the members after it must read
// services_ and not the emptied parameter. Members are initialised in declaration order, so
// services_ has to be declared ahead of those built from it. queue_ is a strand of its own,
// separate from the actor's strand, and streams deliver their output on it.
HostDisplayCapture::HostDisplayCapture(Token, Services services, std::optional<std::uint32_t> displayId,
                                       bool includeCursor,
                                       std::optional<protocol::RemoteConnectionGeneration> generation)
    : core::Actor(services.pool),
      services_(std::move(services)),
      directFrame_(std::make_shared<HostDirectDisplayFrame>(services_.windowServer, services_.applications,
                                                            services_.ownBundleID)),
      requestedDisplayId_(displayId),
      includeCursor_(includeCursor),
      diagnosticGeneration_(std::move(generation)),
      queue_(core::asio::make_strand(services_.pool)),
      activity_(std::make_shared<HostCaptureActivity>(*services_.clock)),
      replayHold_(std::make_shared<HostReplayFrameHold>()),
      cadence_(HostFrameCadencePacer::create(services_.pool, *services_.clock)) {}

HostDisplayCapture::~HostDisplayCapture() { endLocalPrivacyObservation(); }

// Fetches the content ahead of need and discards the result. Errors and cancellation are swallowed
// alike, so a caller cannot tell from the return whether the fetch worked.
core::asio::awaitable<void> HostDisplayCapture::prewarmProcessShareableContent(HostShareableContentQuery& query) {
    try {
        co_await query.fetch(false);
    } catch (...) {
    }
}

// --- Window-list capture and the lock handling -----------------------------------------------------

std::optional<HostDisplayGeometry> HostDisplayCapture::startDirectDisplayFallback(protocol::RemoteQualityProfile,
                                                                                  const HostFrameHandler& frameHandler,
                                                                                  const core::Uuid& session) {
    // Picks the display in order of preference: the one the window-list loop used or was switched
    // to last, then the one requested at construction, then the main display. The choice is
    // stored, so a later entry in the same session stays on it.
    const std::uint32_t displayId = directDisplayId_     ? *directDisplayId_
                                    : requestedDisplayId_ ? *requestedDisplayId_
                                                          : services_.windowServer->mainDisplayID();
    directDisplayId_ = displayId;
    const auto start = directFrame_->geometry(displayId);
    if (!start) return std::nullopt;
    currentDisplayId_ = start->id;
    windowListGeometry_ = start;
    // Making the handler opens a new activity epoch. Frames still in flight from the earlier
    // stream or loop then carry an old epoch and are dropped.
    auto handler = trackedFrameHandler(frameHandler);

    // One loop runs at a time, so the earlier one is cancelled before its group is replaced. A
    // pass it has already handed to the blocking executor may still finish, and its frame is
    // stopped by the epoch check.
    if (directCaptureTask_) directCaptureTask_->cancel();
    directCaptureTask_ = std::make_shared<core::TaskGroup>(strand());
    auto loop = [weak = weak_from_this(), session, displayId, startGeometry = *start, handler = std::move(handler),
                 frame = directFrame_, windowServer = services_.windowServer, clock = services_.clock,
                 blocking = services_.blocking]() -> core::asio::awaitable<void> {
        for (;;) {
            // Runs on the strand: the session and display are read where they are written.
            std::uint32_t passDisplay = displayId;
            {
                // The strong reference ends with this block, before the blocking pass and the
                // pause, so the loop does not keep the capture alive. The session check also ends
                // a loop whose session was replaced.
                auto self = weak.lock();
                if (!self || self->sessionID_ != session) co_return;
                if (self->directDisplayId_) passDisplay = *self->directDisplayId_;
            }
            // The pass runs off the strand on the blocking executor, so it works on copies and
            // does not touch the capture's fields.
            auto pass = [=] {
                try {
                    // If the display's geometry cannot be read for this pass, the geometry from
                    // the start of the loop is sent with the picture.
                    const auto geometry = frame->geometry(passDisplay).value_or(startGeometry);
                    const auto bounds = windowServer->displayBounds(passDisplay).value_or(platform::PlatformRect{});
                    // Three sources are tried in order and the first to give a picture is used;
                    // the later ones run only if those before them returned nothing. With no
                    // picture at all the pass delivers no frame.
                    auto picture = frame->imageExcludingPrivacyCovers(bounds);
                    if (!picture) picture = windowServer->imageOfOnScreenWindows(bounds);
                    if (!picture) picture = windowServer->imageOfDisplay(passDisplay);
                    if (!picture) return;
                    auto buffer = HostDirectDisplayFrame::pixelBuffer(*picture);
                    if (!buffer) return;
                    const auto stamp = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        clock->uptime().time_since_epoch());
                    handler(HostCapturedFrame{std::move(buffer), static_cast<std::int64_t>(stamp.count()), geometry,
                                              true, false});
                } catch (...) {
                    // A failed pass delivers nothing; the next one tries again.
                }
            };
            try {
                co_await core::blockingCall(blocking, std::move(pass));
                // The pause begins after the pass has ended, so the interval is the pass time plus
                // 66 ms. A pass of 34 ms gives a frame about every 100 ms, and even an instant
                // pass gives no more than about 15 a second.
                co_await core::sleep(*clock, std::chrono::milliseconds(66), core::TimeBase::continuous);
            } catch (...) {
                co_return;  // cancelled
            }
        }
    };
    directCaptureTask_->spawn(std::move(loop));
    return start;
}

std::vector<std::uint32_t> HostDisplayCapture::excludedWindows(const platform::ShareableContent& content) const {
    return excludedWindows(content, services_.ownBundleID);
}

// Registers once: a second call finds the observer and returns, so startOnStrand can call it for
// each session. Without a notification centre nothing is observed. The callback arrives on the
// pool and moves to the strand before it reads capture state.
void HostDisplayCapture::observeLocalPrivacyCovers() {
    if (localPrivacyObserver_ || !services_.distributedCenter) return;
    auto refresh = [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        auto op = [weak]() -> core::asio::awaitable<void> {
            if (auto self = weak.lock()) co_await self->refreshOnStrand();
        };
        spawnDetached(self->strand(), std::move(op));
    };
    localPrivacyObserver_ = services_.distributedCenter->addObserver(std::string(HostLocalPrivacyCover::changedNotification),
                                                                     services_.pool, std::move(refresh));
}

// May be called repeatedly, and both stop() and the destructor do so. The id is cleared, so a
// later start can register again.
void HostDisplayCapture::endLocalPrivacyObservation() {
    if (localPrivacyObserver_ && services_.distributedCenter) services_.distributedCenter->removeObserver(*localPrivacyObserver_);
    localPrivacyObserver_.reset();
}

// Watches the lock state in two ways, by events where they are available and by a poll every 500
// ms. One change may therefore reach handleScreenLockChange twice. That does no harm: with the
// window-list loop already running a repeat only refreshes the lock flag, and a return to the
// stream does nothing once that loop is gone.
void HostDisplayCapture::startLockMonitor() {
    // The old observers go before the new ones come.
    if (screenLockMonitor_) screenLockMonitor_->invalidate();
    screenLockMonitor_.reset();
    if (services_.screenLockEvents) {
        auto onChange = [weak = weak_from_this()](bool locked) {
            auto self = weak.lock();
            if (!self) return;
            auto decide = [weak, locked]() -> core::asio::awaitable<void> {
                auto self = weak.lock();
                if (!self) co_return;
                co_await self->handleScreenLockChange(locked);
            };
            spawnDetached(self->strand(), std::move(decide));
        };
        screenLockMonitor_ =
            std::make_unique<HostScreenLockMonitor>(services_.screenLockEvents, services_.main, std::move(onChange));
    }

    // A restart of the monitor replaces the poll too, so a repeated call does not leave two polls
    // running.
    if (lockPollTask_) lockPollTask_->cancel();
    lockPollTask_ = std::make_shared<core::TaskGroup>(strand());
    auto poll = [weak = weak_from_this(), executor = core::asio::any_io_executor(strand()),
                 windowServer = services_.windowServer, clock = services_.clock, blocking = services_.blocking]() -> core::asio::awaitable<void> {
        auto read = [windowServer] {
            return protocol::RemoteLockScreenInputPolicy::isScreenLocked(windowServer->sessionDictionary());
        };
        try {
            // The first reading is a baseline and triggers no decision. Only a later reading that
            // differs from the last one does, so the state at the start has to be handled by the
            // caller.
            bool last = co_await core::blockingCall(blocking, read);
            for (;;) {
                co_await core::sleep(*clock, std::chrono::milliseconds(500), core::TimeBase::continuous);
                if (weak.expired()) co_return;
                const bool now = co_await core::blockingCall(blocking, read);
                if (now == last) continue;
                auto self = weak.lock();
                if (!self) co_return;
                // The decision runs as a task of its own: a switch that ends the session cancels this poll,
                // which must not cut the switch short.
                auto done = std::make_shared<core::Promise<std::monostate>>();
                auto decide = [self, now, done]() -> core::asio::awaitable<void> {
                    try {
                        co_await self->handleScreenLockChange(now);
                    } catch (...) {
                    }
                    done->setValue({});
                };
                // From here only the decision task holds the capture strongly. The poll would
                // otherwise keep a strong reference in its frame while it waits for the decision.
                self.reset();
                spawnDetached(executor, std::move(decide));
                // The next reading waits for the decision, so two decisions of this poll do not
                // overlap.
                co_await done->get();
                // The stored state is the one just acted on, not a fresh reading. If the screen
                // was unlocked again while a lock was being handled, the next reading differs from
                // it and triggers the way back.
                last = now;
            }
        } catch (...) {
            // Cancelled, or the capture is gone.
        }
    };
    lockPollTask_->spawn(std::move(poll));
}

// True when the stream should run: unlocked, not pinned to the window list, and either frames have
// been counted or the session is younger than two seconds. Unlocked with 0 frames after 3 s gives
// false, after 1 s it gives true. The age counts from the start of the session, not from the last
// restart.
bool HostDisplayCapture::decideReturnToStream(bool locked) const {
    const auto frames = activity_->snapshot().frames;
    return !locked && !stickyWindowList_ && (frames > 0 || nanosecondsSinceCaptureStart() < 2'000'000'000);
}

// The window list is chosen for a locked screen, but also for an unlocked one when
// decideReturnToStream says no. An unlock event therefore does not by itself bring the stream
// back.
core::asio::awaitable<void> HostDisplayCapture::handleScreenLockChange(bool locked) {
    if (!sessionID_ || stopRequested_) co_return;
    if (decideReturnToStream(locked)) {
        co_await useScreenCaptureKitCapture();
    } else {
        co_await useWindowListCapture();
    }
}

// The observer is called on the strand when the source, its lock state or the display may have
// changed, including after recovery. It gets no arguments and should be quick, since it holds up
// the strand while it runs.
core::asio::awaitable<void> HostDisplayCapture::setSourceObserver(std::function<void()> observer) {
    auto self = shared_from_this();
    // The observer moves on, so the one replaced has no other owner than the field.
    auto op = [self, observer = std::move(observer)]() mutable {
        return self->installSourceObserver(std::move(observer));
    };
    return onStrand(std::move(op));
}

core::asio::awaitable<void> HostDisplayCapture::installSourceObserver(std::function<void()> observer) {
    sourceObserver_ = std::move(observer);
    co_return;
}

// Moves the session to the window-list loop, or updates the lock flag if that loop already runs.
// It suspends twice, for the lock reading and for stopping the stream, and checks after both that
// the session is still the one it began with.
core::asio::awaitable<void> HostDisplayCapture::useWindowListCapture() {
    if (!activeProfile_ || !activeFrameHandler_ || !sessionID_) co_return;
    // Counted before the suspensions below, so it counts entries into this path, including those
    // that end without a new loop.
    ++windowListEntries_;
    const core::Uuid session = *sessionID_;
    auto windowServer = services_.windowServer;
    // The reading is done on the blocking executor so that it does not hold up the strand.
    auto readSession = [windowServer] { return windowServer->sessionDictionary(); };
    const auto sessionDictionary = co_await core::blockingCall(services_.blocking, std::move(readSession));
    if (sessionID_ != session) co_return;
    const bool locked = protocol::RemoteLockScreenInputPolicy::isScreenLocked(sessionDictionary);

    // With the loop already running there is no stream to stop. The observer hears about it only
    // if the lock state really changed, which filters out the repeated reports of the event
    // monitor and the poll.
    if (directCaptureTask_) {
        if (locked != directSourceIsLockScreen_) {
            directSourceIsLockScreen_ = locked;
            callSourceObserver();
        }
        co_return;
    }
    // The silent-start check has no more to decide once the window list takes over. If that check
    // led here, the cancel does not cut this call short, because afterWait spawned the action as a
    // task of its own.
    if (silentStartTask_) silentStartTask_->cancel();
    silentStartTask_.reset();
    co_await stopScreenCaptureKitStream();
    if (sessionID_ != session || !activeProfile_ || !activeFrameHandler_) co_return;
    directSourceIsLockScreen_ = locked;
    if (startDirectDisplayFallback(*activeProfile_, activeFrameHandler_, session)) {
        services_.log->log(std::string("capture using window-list lockScreen=") + (locked ? "true" : "false"));
    }
    callSourceObserver();
}

// Takes the streams out of the fields before the first wait, so whatever runs on the strand
// meanwhile sees no stream. Clearing the id also makes a stop report of the old stream fall
// through in handleUnexpectedStop.
core::asio::awaitable<void> HostDisplayCapture::stopScreenCaptureKitStream() {
    auto stream = std::exchange(stream_, nullptr);
    auto output = std::exchange(output_, nullptr);
    auto slots = std::exchange(slots_, {});
    streamID_.reset();
    if (output) output->retire();
    if (stream) {
        if (output) detach(*stream);
        co_await stopAndWait(stream);
    }
    // The slot of the current display normally holds the same stream as stream_, so that stream is
    // asked to stop a second time here. Errors from the repeated stop and removal are ignored by
    // the helpers.
    for (auto& [id, slot] : slots) {
        if (slot.output) slot.output->retire();
        if (!slot.stream) continue;
        co_await stopAndWait(slot.stream);
        detach(*slot.stream);
    }
}

// Leaves the window list and builds a stream again. Without a running loop there is nothing to
// return from, which makes repeated unlock reports harmless.
core::asio::awaitable<void> HostDisplayCapture::useScreenCaptureKitCapture() {
    if (!directCaptureTask_ || !sessionID_ || stopRequested_) co_return;
    const core::Uuid session = *sessionID_;
    services_.log->log("capture returning to ScreenCaptureKit");
    // The loop and its geometry are dropped before the restart. A set directCaptureTask_ stands
    // for window-list mode elsewhere: it makes refreshOnStrand and the silent-start check return,
    // and sends a display switch to the window list.
    directCaptureTask_->cancel();
    directCaptureTask_.reset();
    windowListGeometry_.reset();
    co_await restart(session);
    // Reached when the restart left neither a stream nor a pending retry while the session goes
    // on. The window list takes over again, and the sticky flag keeps later unlocks from repeating
    // the attempt until the flag is cleared with the session.
    if (sessionID_ == session && !stream_ && !restartTask_ && !stopRequested_) {
        stickyWindowList_ = true;
        co_await useWindowListCapture();
    }
}

// --- Privacy exclusion ------------------------------------------------------------------------------

std::vector<std::uint32_t> HostDisplayCapture::excludedWindows(const platform::ShareableContent& content,
                                                               const std::optional<std::string>& ownBundleID) {
    const auto registered = HostCaptureExclusionRegistry::shared().windowIDs();
    std::vector<std::uint32_t> excluded;
    for (const auto& window : content.windows) {
        if (registered.contains(window.windowID) || isOwnCover(window, ownBundleID)) excluded.push_back(window.windowID);
    }
    return excluded;
}

// Lists the running streams with the current one first. A slot that shares stream_ is skipped, so
// the current stream does not get the same update twice. The targets hold the streams by shared
// pointer, so a caller can suspend while slots_ changes.
std::vector<HostDisplayCapture::StreamTarget> HostDisplayCapture::streamTargets() const {
    std::vector<StreamTarget> targets;
    if (stream_ && currentDisplayId_) targets.push_back({stream_, *currentDisplayId_, true});
    for (const auto& [id, slot] : slots_) {
        if (slot.stream && slot.stream != stream_) targets.push_back({slot.stream, id, false});
    }
    return targets;
}

core::asio::awaitable<HostCaptureExclusionResult> HostDisplayCapture::applyPrivacyExclusion(
    std::set<std::uint32_t> windowIDs) {
    auto self = shared_from_this();
    auto op = [self, windowIDs = std::move(windowIDs)]() { return self->applyOnStrand(windowIDs); };
    return onStrand(std::move(op));
}

// Registers the windows, then tries to apply them to the running streams. `pending` means that
// nothing could be confirmed yet: no session or stream, a window or the current display not
// listed, or a stream replaced meanwhile. `lockScreen` and `unavailable` are the answers in
// window-list mode, and `unavailable` also stands for a failed fetch or update.
core::asio::awaitable<HostCaptureExclusionResult> HostDisplayCapture::applyOnStrand(std::set<std::uint32_t> windowIDs) {
    using Result = HostCaptureExclusionResult;
    // The registry is set before the session is looked at, so the windows count even when the
    // answer is `pending`: filters built later by a start, switch or restart read the same
    // registry.
    HostCaptureExclusionRegistry::shared().set(windowIDs);
    // Content cached earlier may lack windows that have just appeared, so it is dropped before the
    // next fetch.
    co_await services_.content->cache().invalidate();
    if (!sessionID_ || stopRequested_) co_return Result::pending;
    if (directCaptureTask_) co_return directSourceIsLockScreen_ ? Result::lockScreen : Result::unavailable;
    if (!stream_ || !currentDisplayId_) co_return Result::pending;
    // Kept to notice a replaced stream: after the fetch stream_ may be another object, whose
    // filter was built by other code.
    const auto captured = stream_;

    std::shared_ptr<const platform::ShareableContent> content;
    std::exception_ptr failure;
    try {
        content = co_await services_.content->fetch(true);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (core::isCancellation(failure)) std::rethrow_exception(failure);
        services_.log->log("privacy exclusion content FAILED: " +
                           describe(std::make_exception_ptr(HostCaptureError::wrapping(failure))));
        co_return Result::unavailable;
    }

    const auto excluded = excludedWindows(*content);
    const std::set<std::uint32_t> excludedSet(excluded.begin(), excluded.end());
    // All requested windows must be listed before a filter is sent. With 7 and 9 requested and
    // only 7 listed the answer is `pending`, and no stream is updated for 7 alone.
    for (const auto id : windowIDs) {
        if (!excludedSet.contains(id)) co_return Result::pending;  // not on screen yet
    }
    if (stream_ != captured || stopRequested_) co_return Result::pending;

    const auto targets = streamTargets();
    for (const auto& target : targets) {
        const auto display = displayMatching(*content, target.displayID);
        if (!display) {
            // The current display has to be found for the result to mean anything, while another
            // display that has gone is simply passed over.
            if (target.current) co_return Result::pending;
            continue;
        }
        const auto t0 = services_.clock->uptime();
        platform::CaptureContentFilter filter{.displayID = display->displayID, .excludedWindows = excluded};
        auto stream = target.stream;
        auto update = [stream, filter](platform::CaptureCompletion done) {
            stream->updateContentFilter(filter, std::move(done));
        };
        try {
            // Streams are updated one after another. If a later one fails, those before it already
            // carry the new filter although the result is `unavailable`.
            co_await awaitUpdate(std::move(update));
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            if (core::isCancellation(failure)) std::rethrow_exception(failure);
            services_.log->log("privacy exclusion update FAILED display=" + target.displayID + ": " + describe(failure));
            co_return Result::unavailable;
        }
        if (target.current && sessionID_) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(services_.clock->uptime() - t0);
            services_.stages->recordCaptureStage("capture.exclusionApplied", ms.count(), generationFor(*sessionID_));
        }
    }
    services_.log->log("privacy exclusion applied windows=" + std::to_string(windowIDs.size()) +
                       " streams=" + std::to_string(targets.size()));
    co_return Result::applied;
}

// Empties the registry and drops the cached content, but sends no update to a running stream;
// filters built afterwards leave the windows in. With no privacy windows registered it returns
// before the cache is touched, so needless calls cost no new fetch.
core::asio::awaitable<void> HostDisplayCapture::clearPrivacyExclusion() {
    auto self = shared_from_this();
    auto op = [self]() -> core::asio::awaitable<void> {
        auto& registry = HostCaptureExclusionRegistry::shared();
        if (registry.windowIDs(HostCaptureExclusionRegistry::privacyOwner).empty()) co_return;
        registry.set({});
        co_await self->services_.content->cache().invalidate();
    };
    return onStrand(std::move(op));
}

core::asio::awaitable<void> HostDisplayCapture::refreshExclusionFilter() {
    auto self = shared_from_this();
    auto op = [self]() { return self->refreshOnStrand(); };
    return onStrand(std::move(op));
}

// Rebuilds the filters when the set of own covers has changed. It runs for the cover notification
// and for refreshExclusionFilter. Failures are logged or dropped, not reported to the caller.
core::asio::awaitable<void> HostDisplayCapture::refreshOnStrand() {
    if (!sessionID_ || stopRequested_ || directCaptureTask_ || !stream_ || !currentDisplayId_) co_return;
    const auto captured = stream_;
    std::shared_ptr<const platform::ShareableContent> content;
    try {
        co_await services_.content->cache().invalidate();
        content = co_await services_.content->fetch(true);
    } catch (...) {
        co_return;
    }
    // The fetch suspended, so the stream may have been replaced. The new one got its filter when
    // it was built, and this pass has no more to do for it.
    if (stream_ != captured || stopRequested_) co_return;

    std::set<std::uint32_t> covers;
    for (const auto& window : content->windows) {
        if (isOwnCover(window, services_.ownBundleID)) covers.insert(window.windowID);
    }
    // Only the ids of the own covers are compared. A notification that changes none of them ends
    // here without an update to the streams.
    if (covers == appliedLocalCovers_) co_return;
    // Set before any stream is touched: the same covers are not tried again, even after failures.
    appliedLocalCovers_ = std::move(covers);

    const auto targets = streamTargets();
    for (const auto& target : targets) {
        const auto display = displayMatching(*content, target.displayID);
        if (!display) continue;
        // The filter takes the registered windows as well as the covers. With the covers alone, a
        // refresh would bring windows excluded by applyPrivacyExclusion back into the picture.
        platform::CaptureContentFilter filter{.displayID = display->displayID,
                                              .excludedWindows = excludedWindows(*content)};
        auto stream = target.stream;
        auto update = [stream, filter](platform::CaptureCompletion done) {
            stream->updateContentFilter(filter, std::move(done));
        };
        std::exception_ptr failure;
        try {
            co_await awaitUpdate(std::move(update));
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // Cancellation ends the whole refresh, while another error is logged and the next
            // display is still tried.
            if (core::isCancellation(failure)) co_return;
            services_.log->log("local privacy filter refresh FAILED display=" + target.displayID + ": " +
                               describe(failure));
        }
    }
    services_.log->log("local privacy filter refreshed streams=" + std::to_string(targets.size()));
}

// --- Display switch ---------------------------------------------------------------------------------

void HostDisplayCapture::pauseLiveness() {
    livenessPaused_ = true;
    cadence_->setSuspended(true);
}

void HostDisplayCapture::resumeLiveness() {
    livenessPaused_ = false;
    cadence_->setSuspended(false);
}

// Waits up to two seconds for the output's epoch to report a frame, looking about every 50 ms, so
// around 40 times. Returns false on a timeout or when a stop is requested.
core::asio::awaitable<bool> HostDisplayCapture::waitForLiveFrame(std::shared_ptr<CaptureOutput> output) {
    // A cancelled caller still waits the whole time at the 50 ms pace: its cancellation neither cuts a
    // pause short nor makes the next one fail at once. It shows again after the wait.
    const bool throwIfCancelled = co_await core::asio::this_coro::throw_if_cancelled();
    co_await core::asio::this_coro::throw_if_cancelled(false);
    core::Clock* clock = services_.clock;
    const auto deadline = clock->continuous() + std::chrono::seconds(2);
    bool delivered = false;
    for (;;) {
        // One last look at the deadline counts a frame that arrived during the final pause.
        if (clock->continuous() >= deadline) {
            delivered = output->epoch()->deliveredFrame();
            break;
        }
        if (stopRequested_) break;
        if (output->epoch()->deliveredFrame()) {
            delivered = true;
            break;
        }
        // No captures: the shielded step may outlive this iteration, its parameter lives in its frame.
        auto pause = [](core::Clock* on) -> core::asio::awaitable<void> {
            co_await core::sleep(*on, std::chrono::milliseconds(50), core::TimeBase::continuous);
        };
        try {
            co_await core::shielded(strand(), pause(clock));
        } catch (...) {
        }
    }
    // The setting found on entry is put back, so a caller that had turned the exceptions off keeps
    // them off.
    co_await core::asio::this_coro::throw_if_cancelled(throwIfCancelled);
    co_return delivered;
}

core::asio::awaitable<HostDisplayGeometry> HostDisplayCapture::switchDisplay(std::string displayID) {
    auto self = shared_from_this();
    auto op = [self, displayID = std::move(displayID)]() { return self->switchOnStrand(displayID); };
    return onStrand(std::move(op));
}

// Switches the display of the window-list loop by starting a new one. The id must be a decimal
// display number; malformed text, a missing session and a display without geometry all end in the
// same displayUnavailable error.
core::asio::awaitable<HostDisplayGeometry> HostDisplayCapture::switchWindowList(const std::string& id) {
    if (!sessionID_ || !activeProfile_ || !activeFrameHandler_) throw HostCaptureError::displayUnavailable();
    const auto number = displayNumber(id);
    if (!number) throw HostCaptureError::displayUnavailable();
    // Set before the call because startDirectDisplayFallback prefers this field over the requested
    // and the main display.
    directDisplayId_ = *number;
    const auto started = startDirectDisplayFallback(*activeProfile_, activeFrameHandler_, *sessionID_);
    if (!started) throw HostCaptureError::displayUnavailable();
    co_return *started;
}

// Prepares a switch of the running stream and hands the change itself to retargetOnStrand. Up to
// that hand-over the caller can cancel and the stream stays as it was; afterwards the change runs
// to its end. In window-list mode the switch goes to switchWindowList instead.
core::asio::awaitable<HostDisplayGeometry> HostDisplayCapture::switchOnStrand(std::string id) {
    if (directCaptureTask_) co_return co_await switchWindowList(id);
    if (!sessionID_ || !stream_ || !output_ || !streamID_ || !activeProfile_ || !activeFrameHandler_) {
        throw HostCaptureError::displayUnavailable();
    }
    // The rest is filled in below, before the stream is touched.
    SwitchPlan plan{id, *sessionID_, stream_, output_, *streamID_, *activeProfile_, activeFrameHandler_,
                    {}, nullptr,     {},      {},      {},         std::nullopt,    std::nullopt,        nullptr};
    // Already on this display: its geometry is returned without pausing or fetching. If the epoch
    // has no geometry the full switch runs, which is how a switch can have the same old and new
    // id.
    if (currentDisplayId_ == id) {
        if (auto current = plan.output->epoch()->currentDisplay()) co_return *current;
    }

    core::Clock* clock = services_.clock;
    plan.t0 = clock->continuous();
    const auto generation = generationFor(plan.session);
    services_.stages->recordCaptureStage("capture.switchRequested", 0, generation);
    pauseLiveness();
    // Until the stream is touched every way out resumes here, an exception or a cancellation included;
    // from then on the retarget resumes.
    struct Resume {
        HostDisplayCapture* self;
        bool armed = true;
        ~Resume() {
            if (armed) self->resumeLiveness();
        }
    } resume{this};

    std::exception_ptr failure;
    try {
        plan.content = co_await services_.content->fetch(true);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (core::isCancellation(failure)) std::rethrow_exception(failure);
        throw HostCaptureError::wrapping(failure);
    }
    // A stop during the fetch is treated like a missing display, so one check covers both.
    const auto display = stopRequested_ ? std::nullopt : displayMatching(*plan.content, id);
    if (!display) throw HostCaptureError::displayUnavailable();

    plan.configuration = captureConfiguration(*display, plan.profile);
    plan.target = geometry(*display, plan.configuration);
    plan.filter = {.displayID = display->displayID, .excludedWindows = excludedWindows(*plan.content)};
    // The old id and geometry are noted before the epoch is changed. The rollback needs the
    // geometry, and the retarget needs the id to remove the old slot.
    plan.previousID = currentDisplayId_;
    plan.previousGeometry = plan.output->epoch()->currentDisplay();

    // A caller cancelled before the stream changed gets its cancellation and the old display.
    const auto cancellation = co_await core::asio::this_coro::cancellation_state;
    if (cancellation.cancelled() != core::asio::cancellation_type::none) {
        std::rethrow_exception(core::cancellationError());
    }

    // From here the stream changes. The caller's cancellation must not cut that short: a switch left
    // half-way would end with no stream at all, so it runs to its end and lands on the new display or
    // puts the one it replaced back.
    resume.armed = false;
    // The shielded work can outlive this coroutine, and with it the strong reference the caller's
    // closure holds. The plan therefore carries its own reference to the capture.
    plan.owner = shared_from_this();
    HostDisplayGeometry captured;
    try {
        captured = co_await core::shielded(strand(), retargetOnStrand(std::move(plan)));
    } catch (...) {
        failure = std::current_exception();
    }
    // A cancellation during the switch is only logged. The result or the error of the finished
    // switch is still passed on below.
    const auto after = co_await core::asio::this_coro::cancellation_state;
    if (after.cancelled() != core::asio::cancellation_type::none) {
        services_.log->log(failure ? "capture switch cancelled, kept display=" + currentDisplayId_.value_or("none")
                                   : "capture switch cancelled, completed display=" + captured.id);
    }
    if (failure) std::rethrow_exception(failure);
    co_return captured;
}

// Moves the running stream to the new display in stages: update in place, wait for a frame,
// rebuild if none comes, wait again. If no frame arrives or a step fails, it rolls back to the old
// display and throws the error of the switch.
core::asio::awaitable<HostDisplayGeometry> HostDisplayCapture::retargetOnStrand(SwitchPlan plan) {
    // Resumes the pacer on every way out. As a local it is destroyed before the parameter `plan`,
    // whose owner reference keeps the capture alive for this last call.
    struct Resume {
        HostDisplayCapture* self;
        ~Resume() { self->resumeLiveness(); }
    } resume{this};
    core::Clock* clock = services_.clock;
    const auto generation = generationFor(plan.session);
    auto stage = [&](std::string_view name) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock->continuous() - plan.t0);
        services_.stages->recordCaptureStage(name, ms.count(), generation);
    };
    const auto& id = plan.id;
    const auto& stream = plan.stream;
    const auto& output = plan.output;
    const auto& configuration = plan.configuration;
    const auto& target = plan.target;
    const auto& filter = plan.filter;
    const auto& previousID = plan.previousID;

    std::exception_ptr failure;
    auto epoch = output->epoch();
    // The epoch is deactivated before the stream changes and is brought back with one definite
    // geometry: the old one through reactivate if an update fails, the new one through retarget if
    // both succeed.
    epoch->deactivate();
    auto updateConfiguration = [stream, configuration](platform::CaptureCompletion done) {
        stream->updateConfiguration(configuration, std::move(done));
    };
    auto updateFilter = [stream, filter](platform::CaptureCompletion done) {
        stream->updateContentFilter(filter, std::move(done));
    };
    try {
        // The filter is sent only after the configuration succeeded. If the filter then fails, the
        // stream already has the new configuration, and the rollback below deals with that by
        // building a stream anew.
        co_await awaitUpdate(std::move(updateConfiguration));
        co_await awaitUpdate(std::move(updateFilter));
    } catch (...) {
        failure = std::current_exception();
    }

    bool live = false;
    if (failure) {
        epoch->reactivate();  // still on the old display
    } else {
        epoch->retarget(target);
        // The same stream now serves the new display, so it is filed under the new id and the old
        // entry goes.
        slots_.insert_or_assign(id, DisplaySlot{stream, output, target, plan.streamID});
        hotSet_.visit(id);
        // The ids can be equal when the epoch had no geometry at the start of the switch. Erasing
        // without this test would remove the slot inserted just above.
        if (previousID && *previousID != id) slots_.erase(*previousID);
        services_.log->log("capture switch retarget ok display=" + id + " output=" +
                           std::to_string(configuration.width) + "x" + std::to_string(configuration.height));
        stage("capture.retargeted");
        live = co_await waitForLiveFrame(output);
        if (!live) {
            services_.log->log("capture stall after retarget display=" + id + ", rebuilding");
            stage("capture.rebuilding");
            try {
                co_await rebuildStream(filter, configuration, target, plan.frameHandler, plan.session,
                                       "capture switch rebuild");
            } catch (...) {
                failure = std::current_exception();
            }
            if (!failure) {
                // The rebuilt stream is already installed for this display, so the field follows
                // before the first frame is confirmed. If none comes, a successful rollback sets
                // it back.
                currentDisplayId_ = id;
                if (!output_) {
                    failure = std::make_exception_ptr(HostCaptureError::displayUnavailable());
                } else {
                    live = co_await waitForLiveFrame(output_);
                    if (!live) failure = std::make_exception_ptr(HostCaptureError::displayUnavailable());
                }
            }
        }
    }
    if (live) {
        stage("capture.targetFrame");
        currentDisplayId_ = id;
        callSourceObserver();
        const auto slot = slots_.find(id);
        co_return slot != slots_.end() ? slot->second.geometry : target;
    }
    // After a stop request no stream is to be brought back. Otherwise the rollback runs, and since
    // it keeps its rebuild failures to itself, the error thrown below is that of the switch.
    if (!stopRequested_) {
        co_await rollbackStream(plan.previousGeometry, plan.content, plan.profile, plan.frameHandler, plan.session);
    }
    // `failure` is set on each path that leads here: an update threw, the rebuild threw, the
    // rebuild left no output, or its output delivered no frame in time.
    std::rethrow_exception(failure);
}

// --- Recovery ---------------------------------------------------------------------------------------

void HostDisplayCapture::retireCurrent(const std::shared_ptr<platform::CaptureStream>& stream,
                                       const std::shared_ptr<CaptureOutput>& output) {
    if (!output) return;
    output->retire();
    if (stream) detach(*stream);
}

// Files the current stream under its display. stream_, output_ and streamID_ must already be set;
// the id is dereferenced without a test.
void HostDisplayCapture::installSlot(const HostDisplayGeometry& geometry) {
    slots_.insert_or_assign(geometry.id, DisplaySlot{stream_, output_, geometry, *streamID_});
    hotSet_.visit(geometry.id);
}

// Compares the ids as decimal text, the form used in HostDisplayGeometry. "01" therefore does not
// match display 1. The returned display is a copy and does not depend on the lifetime of
// `content`.
std::optional<platform::ShareableDisplay> HostDisplayCapture::displayMatching(
    const platform::ShareableContent& content, const std::string& id) const {
    for (const auto& display : content.displays) {
        if (std::to_string(display.displayID) == id) return display;
    }
    return std::nullopt;
}

// Stops the current stream, starts a new one and installs it. It throws if the start fails or the
// session ended meanwhile, and then stream_, output_ and streamID_ are left without the new
// stream. The outcome tells the caller whether the first frame or the start completion came first.
core::asio::awaitable<HostCaptureStartRace::Outcome> HostDisplayCapture::rebuildStream(
    platform::CaptureContentFilter filter, platform::CaptureStreamConfiguration configuration,
    HostDisplayGeometry geometry, HostFrameHandler frameHandler, core::Uuid sessionID, std::string logPrefix) {
    activity_->postponeLiveness();
    // The fields are emptied before the wait below, so other work on the strand does not use the
    // stream that is being stopped, and a stop report for it no longer matches streamID_.
    auto oldStream = std::exchange(stream_, nullptr);
    auto oldOutput = std::exchange(output_, nullptr);
    streamID_.reset();
    retireCurrent(oldStream, oldOutput);
    if (oldStream) co_await stopAndWait(oldStream);

    const core::Uuid newStreamID = core::Uuid::random();
    auto started = co_await startStream(std::move(filter), configuration, geometry, std::move(frameHandler), sessionID,
                                        newStreamID, std::move(logPrefix));
    // The new stream is still in a local variable, so a stop during the start could not see it. It
    // has to be shut down here. Its stop is not awaited, since nobody depends on its end.
    if (!isCurrent(sessionID)) {
        started.output->retire();
        detach(*started.stream);
        started.stream->stopCapture([](std::exception_ptr) {});
        throw HostCaptureError::displayUnavailable();
    }
    stream_ = started.stream;
    output_ = started.output;
    streamID_ = newStreamID;
    installSlot(geometry);
    co_return started.outcome;
}

// Builds a stream for the display that was shown before a switch. Without an old geometry, or if
// that display is not in the content, it returns and leaves things as they are. A failed rebuild
// is logged and not thrown.
core::asio::awaitable<void> HostDisplayCapture::rollbackStream(std::optional<HostDisplayGeometry> previous,
                                                               std::shared_ptr<const platform::ShareableContent> content,
                                                               protocol::RemoteQualityProfile profile,
                                                               HostFrameHandler frameHandler, core::Uuid sessionID) {
    if (!isCurrent(sessionID) || !previous || !content) co_return;
    const auto display = displayMatching(*content, previous->id);
    if (!display) co_return;
    const auto configuration = captureConfiguration(*display, profile);
    const auto displayGeometry = geometry(*display, configuration);
    platform::CaptureContentFilter filter{.displayID = display->displayID, .excludedWindows = excludedWindows(*content)};
    std::exception_ptr failure;
    try {
        co_await rebuildStream(std::move(filter), configuration, displayGeometry, std::move(frameHandler), sessionID,
                               "capture rollback");
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        services_.log->log("capture rollback FAILED: " + describe(failure));
        co_return;
    }
    currentDisplayId_ = displayGeometry.id;
    services_.log->log("capture rollback ok display=" + displayGeometry.id);
}

// Handles the end of a stream that nobody asked for, and also a failed restart. Both ids must
// match, so reports of replaced streams are ignored. It removes the stream, counts the failure,
// and then either ends the session or schedules a restart.
core::asio::awaitable<void> HostDisplayCapture::handleUnexpectedStop(std::exception_ptr error, core::Uuid session,
                                                                     core::Uuid stream) {
    if (sessionID_ != session || streamID_ != stream) co_return;
    auto oldStream = std::exchange(stream_, nullptr);
    auto oldOutput = std::exchange(output_, nullptr);
    // Cleared before the wait, so a second report of this stream falls through.
    streamID_.reset();
    retireCurrent(oldStream, oldOutput);
    if (oldStream) co_await stopAndWait(oldStream);
    if (sessionID_ != session) co_return;

    // The slot refers to the stream that has just stopped, so it goes as well; streamTargets would
    // otherwise still offer it for filter updates.
    if (currentDisplayId_) slots_.erase(*currentDisplayId_);
    stream_.reset();
    output_.reset();
    streamID_.reset();
    recovery_.unconfirmedStreamID.reset();
    // The first failure is attempt 1. The count lasts across restarts until recovery_ is replaced
    // or a start is confirmed, so the policy sees how long the trouble has gone on.
    const std::int64_t attempt = ++recovery_.failedAttempts;

    // An error from outside the stream domain has no code here and is passed to the policy as 0.
    const auto decision = HostCaptureRecoveryPolicy::decision(streamErrorCode(error).value_or(0), attempt);
    if (const auto* fail = std::get_if<HostCaptureRecoveryDecision::Fail>(&decision.value)) {
        // Copied first because clearSession empties the field. Calling the handler after the
        // clearing means it finds a finished session and not one half taken down.
        auto handler = activeEventHandler_;
        clearSession();
        if (handler) handler(HostCaptureRuntimeEvent::stopped(fail->code));
        co_return;
    }
    const auto delay = std::get<HostCaptureRecoveryDecision::Retry>(decision.value).delayMilliseconds;
    if (activeEventHandler_) activeEventHandler_(HostCaptureRuntimeEvent::interrupted(attempt));
    if (restartTask_) restartTask_->cancel();
    restartTask_ = std::make_shared<core::TaskGroup>(strand());
    restartTask_->spawn(afterWait(weak_from_this(), *services_.clock, std::chrono::milliseconds(delay),
                                  [session](HostDisplayCapture& self) { return self.restart(session); }));
}

// Builds a new stream for the same session, using the profile and handler of its start. On success
// it reports `recovered`; a failure goes back to handleUnexpectedStop, which decides on the next
// attempt.
core::asio::awaitable<void> HostDisplayCapture::restart(core::Uuid session) {
    if (!isCurrent(session) || !activeProfile_ || !activeFrameHandler_) co_return;
    const auto profile = *activeProfile_;
    const auto frameHandler = activeFrameHandler_;

    std::exception_ptr failure;
    try {
        std::shared_ptr<const platform::ShareableContent> content;
        try {
            content = co_await services_.content->fetch(false);
        } catch (...) {
            throw HostCaptureError::wrapping(std::current_exception());
        }
        if (!isCurrent(session)) co_return;

        std::string displayID;
        // Stays on the display shown last if there was one, then tries the requested one, then the
        // main display. The last needs a blocking call, so the session is checked again after it.
        if (currentDisplayId_) {
            displayID = *currentDisplayId_;
        } else if (requestedDisplayId_) {
            displayID = std::to_string(*requestedDisplayId_);
        } else {
            auto windowServer = services_.windowServer;
            auto readMain = [windowServer] { return windowServer->mainDisplayID(); };
            displayID = std::to_string(co_await core::blockingCall(services_.blocking, std::move(readMain)));
            if (!isCurrent(session)) co_return;
        }
        const auto display = displayMatching(*content, displayID);
        if (!display) throw HostCaptureError::displayUnavailable();

        const auto configuration = captureConfiguration(*display, profile);
        const auto displayGeometry = geometry(*display, configuration);
        platform::CaptureContentFilter filter{.displayID = display->displayID,
                                              .excludedWindows = excludedWindows(*content)};
        const auto outcome = co_await rebuildStream(std::move(filter), configuration, displayGeometry, frameHandler,
                                                    session, "capture restart");

        currentDisplayId_ = displayGeometry.id;
        if (streamID_) {
            // A first frame without a start completion does not yet prove the start. The failure
            // count is kept and the stream id noted until confirmStart reports the completion.
            // With another outcome the ledger is cleared at once.
            if (outcome == HostCaptureStartRace::Outcome::firstSample) {
                recovery_.unconfirmedStreamID = *streamID_;
            } else {
                recovery_ = HostCaptureRecoveryLedger{};
            }
        }
        // An empty restartTask_ means that no retry is waiting; useScreenCaptureKitCapture tests
        // it to see whether recovery is still under way.
        restartTask_.reset();
        armSilentStartWatchdog();
        if (activeEventHandler_) activeEventHandler_(HostCaptureRuntimeEvent::recovered());
        callSourceObserver();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!isCurrent(session)) co_return;
    // A failed restart counts as one more stop of a stream that never ran.
    const core::Uuid fresh = core::Uuid::random();
    // handleUnexpectedStop acts only when the id passed to it equals streamID_, and rebuildStream
    // clears that field. A newly made id is stored and passed so that the check succeeds and the
    // attempt is counted.
    streamID_ = fresh;
    co_await handleUnexpectedStop(failure, session, fresh);
}

// Handles a start that reported an error after its first frame had already been accepted. The
// policy chooses between the window list and the normal recovery. It is told whether the error
// belongs to the stream domain and gets that code, or else the general platform code.
core::asio::awaitable<void> HostDisplayCapture::handleLateStartFailure(std::exception_ptr error, core::Uuid session,
                                                                       core::Uuid stream) {
    if (!isCurrent(session) || streamID_ != stream) co_return;
    const auto code = streamErrorCode(error);
    const auto action = HostLateStartFailurePolicy::action(code.has_value(), code.value_or(detail::platformErrorCode(error)));
    if (action == HostLateStartFailurePolicy::Action::windowListFallback) {
        services_.log->log("capture late start failure, using window-list fallback");
        co_await useWindowListCapture();
        co_return;
    }
    co_await handleUnexpectedStop(error, session, stream);
}

// Arms a single check two seconds from now; arming again replaces a pending one, so the latest
// start has its full time.
void HostDisplayCapture::armSilentStartWatchdog() {
    if (silentStartTask_) silentStartTask_->cancel();
    silentStartTask_ = std::make_shared<core::TaskGroup>(strand());
    silentStartTask_->spawn(afterWait(weak_from_this(), *services_.clock, std::chrono::seconds(2),
                                      [](HostDisplayCapture& self) { return self.fallbackIfSilentStart(); }));
}

// Moves to the window list if the screen is locked or the stream has given no frame. The lock
// reading suspends, so session, stream and mode are tested again after it.
core::asio::awaitable<void> HostDisplayCapture::fallbackIfSilentStart() {
    if (stopRequested_ || !sessionID_ || !stream_ || directCaptureTask_) co_return;
    const core::Uuid session = *sessionID_;
    auto windowServer = services_.windowServer;
    auto readSession = [windowServer] { return windowServer->sessionDictionary(); };
    const auto sessionDictionary = co_await core::blockingCall(services_.blocking, std::move(readSession));
    if (!isCurrent(session) || !stream_ || directCaptureTask_) co_return;
    const bool locked = protocol::RemoteLockScreenInputPolicy::isScreenLocked(sessionDictionary);
    // More than 1999999999 ns is the same as at least two seconds, the exact counterpart of the
    // "less than 2000000000" in decideReturnToStream. At exactly two seconds without a frame this
    // says silent and the other says do not return.
    const bool silent = activity_->snapshot().frames == 0 && nanosecondsSinceCaptureStart() > 1'999'999'999;
    // Silence on an unlocked screen cannot be put down to the lock, so the session stays on the
    // window list. Silence on a locked screen leaves the flag alone.
    if (!locked && silent) stickyWindowList_ = true;
    if (locked || stickyWindowList_ || silent) {
        services_.log->log("capture silent start fallback");
        co_await useWindowListCapture();
    }
}

// Gives 0 when no start time is set, which callers read as a session that has just begun. The
// continuous clock is used on both sides; mixing it with uptime would give wrong differences.
std::int64_t HostDisplayCapture::nanosecondsSinceCaptureStart() const {
    if (!captureStartedAt_) return 0;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(services_.clock->continuous() - *captureStartedAt_)
        .count();
}

// Activates the cadence pacer for the running session. streamingActive_ is set even when there is
// no active profile or handler.
core::asio::awaitable<void> HostDisplayCapture::armStallWatchdog() {
    auto self = shared_from_this();
    auto op = [self]() -> core::asio::awaitable<void> {
        self->streamingActive_ = true;
        if (self->stopRequested_ || !self->activeProfile_ || !self->activeFrameHandler_) co_return;
        // A rate chosen earlier with updateTargetFramesPerSecond wins. Otherwise the balanced
        // profile gets 30 frames a second and the other profiles 60.
        const std::int64_t rate = self->targetCadenceFramesPerSecond_.value_or(
            *self->activeProfile_ == protocol::RemoteQualityProfile::balanced ? 30 : 60);
        // The closure shares the replay hold and not the capture, so the pacer can call it without
        // keeping the capture alive.
        auto replay = [hold = self->replayHold_]() { return hold->snapshotAndBump(1); };
        self->cadence_->activate(rate, self->activeFrameHandler_, std::move(replay));
        // Needed when this runs in the middle of a display switch: the pacer stays suspended until
        // resumeLiveness.
        if (self->livenessPaused_) self->cadence_->setSuspended(true);
        co_return;
    };
    return onStrand(std::move(op));
}

core::asio::awaitable<void> HostDisplayCapture::updateTargetFramesPerSecond(std::int64_t framesPerSecond) {
    auto self = shared_from_this();
    auto op = [self, framesPerSecond]() -> core::asio::awaitable<void> {
        // Keeps the rate between 1 and 60: 0 and negative values give 1, 24 stays 24, 120 gives
        // 60. The value is stored even before streaming is active, and armStallWatchdog picks it
        // up then.
        const std::int64_t rate = framesPerSecond < 2 ? 1 : std::min<std::int64_t>(framesPerSecond, 60);
        self->targetCadenceFramesPerSecond_ = rate;
        if (self->streamingActive_) self->cadence_->updateFramesPerSecond(rate);
        co_return;
    };
    return onStrand(std::move(op));
}

// Ends the session and waits for its streams to stop. The state is cleared before the first wait,
// so coroutines that resume meanwhile find no session and give up.
core::asio::awaitable<void> HostDisplayCapture::stop() {
    auto self = shared_from_this();
    auto op = [self]() -> core::asio::awaitable<void> {
        // Set first because suspended work reads it: waitForLiveFrame leaves its loop, and a
        // failed switch skips its rollback. The next startOnStrand clears it.
        self->stopRequested_ = true;
        self->endLocalPrivacyObservation();
        // Copies are needed because clearSession drops the fields without stopping a stream.
        // Without them there would be nothing left here to stop and wait for.
        auto stream = self->stream_;
        auto output = self->output_;
        auto slots = std::move(self->slots_);
        self->clearSession();
        if (output) output->retire();
        if (stream) {
            co_await stopAndWait(stream);
            if (output) detach(*stream);
        }
        for (auto& [id, slot] : slots) {
            slot.output->retire();
            co_await stopAndWait(slot.stream);
            detach(*slot.stream);
        }
    };
    return onStrand(std::move(op));
}

// --- Start ------------------------------------------------------------------------------------------

core::asio::awaitable<void> HostDisplayCapture::prewarm() {
    auto self = shared_from_this();
    auto op = [self]() { return self->prewarmOnStrand(); };
    return onStrand(std::move(op));
}

// Callers share one fetch: the first starts it, later ones join the same task, and once it is done
// the join has nothing left to wait for. A failed fetch also ends the task quietly, so a return
// does not promise content. clearSession drops the task, so the next session prepares anew.
core::asio::awaitable<void> HostDisplayCapture::prewarmOnStrand() {
    if (stopRequested_) co_return;
    if (!contentPreparation_) {
        contentPreparation_ = std::make_shared<core::TaskGroup>(strand());
        auto content = services_.content;
        auto log = services_.log;
        contentPreparation_->spawn([content, log]() -> core::asio::awaitable<void> {
            try {
                co_await content->fetch(true);
            } catch (...) {
                co_return;
            }
            log->log("capture prewarmed fresh shareable content");
        });
    }
    // The reset may drop the task meanwhile; the wait keeps it.
    auto preparation = contentPreparation_;
    co_await preparation->join();
}

core::asio::awaitable<HostDisplayGeometry> HostDisplayCapture::start(protocol::RemoteQualityProfile profile,
                                                                     HostFrameHandler frameHandler,
                                                                     HostCaptureEventHandler eventHandler) {
    auto self = shared_from_this();
    auto op = [self, profile, frameHandler = std::move(frameHandler), eventHandler = std::move(eventHandler)]() {
        return self->startOnStrand(profile, frameHandler, eventHandler);
    };
    return onStrand(std::move(op));
}

// Starts a session and returns the geometry of the source that came up. A locked screen goes
// straight to the window list if that can start; otherwise a stream is built. Failures end in
// failStart, which may still fall back to the window list.
core::asio::awaitable<HostDisplayGeometry> HostDisplayCapture::startOnStrand(protocol::RemoteQualityProfile profile,
                                                                             HostFrameHandler frameHandler,
                                                                             HostCaptureEventHandler eventHandler) {
    // The session id is set a few lines below without a suspension in between, so a second start
    // that arrives during this one is refused here.
    if (sessionID_) throw HostCaptureError::alreadyRunning();
    const core::Uuid session = core::Uuid::random();
    sessionID_ = session;
    stopRequested_ = false;
    observeLocalPrivacyCovers();

    activeProfile_ = profile;
    activeFrameHandler_ = frameHandler;
    activeEventHandler_ = std::move(eventHandler);
    recovery_ = {};
    captureStartedAt_ = services_.clock->continuous();
    stickyWindowList_ = false;

    auto windowServer = services_.windowServer;
    auto readSession = [windowServer] { return windowServer->sessionDictionary(); };
    const auto sessionDictionary = co_await core::blockingCall(services_.blocking, std::move(readSession));
    if (isCurrent(session) && protocol::RemoteLockScreenInputPolicy::isScreenLocked(sessionDictionary)) {
        if (auto fallback = startDirectDisplayFallback(profile, frameHandler, session)) {
            services_.log->log("capture lock-screen window-list display=" + fallback->id);
            directSourceIsLockScreen_ = true;
            startLockMonitor();
            callSourceObserver();
            co_return *fallback;
        }
    }

    std::exception_ptr failure;
    try {
        // A stop during the reading above ends the session. It is raised as a cancellation and
        // reaches failStart, which leaves the state alone because it no longer belongs to this
        // start.
        if (!isCurrent(session)) std::rethrow_exception(core::cancellationError());
        co_await prewarmOnStrand();
        std::shared_ptr<const platform::ShareableContent> content;
        try {
            content = co_await services_.content->fetch(false);
        } catch (...) {
            if (core::isCancellation(std::current_exception())) throw;
            throw HostCaptureError::wrapping(std::current_exception());
        }
        if (!isCurrent(session)) std::rethrow_exception(core::cancellationError());

        // One output size is worked out from all displays and fixed for the session.
        // captureConfiguration then uses it whichever display is shown, so a switch keeps the
        // output dimensions.
        std::vector<protocol::RemotePixelSize> sizes;
        sizes.reserve(content->displays.size());
        for (const auto& display : content->displays) {
            sizes.push_back(protocol::capturePixelSize(profile, display.width, display.height));
        }
        lockedOutputSize_ = HostCaptureStreamPolicy::maxAlignedSize(sizes);
        services_.log->log("capture lock output=" + std::to_string(lockedOutputSize_->width) + "x" +
                           std::to_string(lockedOutputSize_->height) +
                           " displays=" + std::to_string(content->displays.size()));

        std::uint32_t displayNumber = 0;
        if (requestedDisplayId_) {
            displayNumber = *requestedDisplayId_;
        } else {
            auto readMain = [windowServer] { return windowServer->mainDisplayID(); };
            displayNumber = co_await core::blockingCall(services_.blocking, std::move(readMain));
            if (!isCurrent(session)) std::rethrow_exception(core::cancellationError());
        }
        const auto found = std::find_if(content->displays.begin(), content->displays.end(),
                                        [&](const auto& display) { return display.displayID == displayNumber; });
        if (found == content->displays.end()) throw HostCaptureError::displayUnavailable();

        const auto configuration = captureConfiguration(*found, profile);
        const auto displayGeometry = geometry(*found, configuration);
        const core::Uuid streamID = core::Uuid::random();
        platform::CaptureContentFilter filter{.displayID = found->displayID, .excludedWindows = excludedWindows(*content)};

        auto started = co_await startStream(std::move(filter), configuration, displayGeometry, frameHandler, session,
                                            streamID, "capture startCapture");
        // The session ended while the stream was starting. stop() could not see this stream, as
        // the fields are set only below, so it is taken down here without waiting for the result.
        if (!isCurrent(session)) {
            started.output->retire();
            try {
                started.stream->removeOutput(platform::CaptureOutputType::screen);
            } catch (...) {
            }
            started.stream->stopCapture([](std::exception_ptr) {});
            std::rethrow_exception(core::cancellationError());
        }

        output_ = started.output;
        stream_ = started.stream;
        streamID_ = streamID;
        currentDisplayId_ = displayGeometry.id;
        slots_.insert_or_assign(displayGeometry.id,
                                DisplaySlot{started.stream, started.output, displayGeometry, streamID});
        hotSet_.visit(displayGeometry.id);

        // The monitor and the watchdog come after the stream fields are set. The watchdog's action
        // returns at once if it finds no stream, and the lock handling has to find the stream in
        // order to stop it.
        startLockMonitor();
        armSilentStartWatchdog();
        callSourceObserver();
        co_return displayGeometry;
    } catch (...) {
        failure = std::current_exception();
    }
    co_return failStart(failure, session, profile, frameHandler);
}

// Decides how a failed start ends. The order matters: a session that is no longer current is left
// untouched, cancellation and a denied recording permission end the session, and only other errors
// try the window list. If that fails as well, the session is cleared and the original error
// thrown.
HostDisplayGeometry HostDisplayCapture::failStart(std::exception_ptr failure, core::Uuid session,
                                                  protocol::RemoteQualityProfile profile,
                                                  const HostFrameHandler& frameHandler) {
    // Whoever stopped or replaced the session owns the state now.
    if (!isCurrent(session)) std::rethrow_exception(core::cancellationError());
    if (core::isCancellation(failure)) {
        clearSession();
        std::rethrow_exception(failure);
    }
    const HostCaptureError error = HostCaptureError::wrapping(failure);
    // A denied permission goes back to the caller and is not covered up by the window-list
    // fallback.
    if (error.code() == HostCaptureError::screenRecordingDenied().code()) {
        clearSession();
        throw error;
    }
    if (auto fallback = startDirectDisplayFallback(profile, frameHandler, session)) {
        services_.log->log("capture startCapture fallback display=" + fallback->id);
        directSourceIsLockScreen_ = false;
        startLockMonitor();
        callSourceObserver();
        return *fallback;
    }
    clearSession();
    throw error;
}

platform::CaptureStreamConfiguration HostDisplayCapture::captureConfiguration(
    const platform::ShareableDisplay& display, protocol::RemoteQualityProfile profile) const {
    const auto size = protocol::capturePixelSize(profile, display.width, display.height);
    // Uses the size fixed for the session. Before that is known, the display's own size is rounded
    // down to even numbers with a minimum of 2: 1365 by 767 gives 1364 by 766, and a width of 1
    // gives 2.
    protocol::RemotePixelSize output = lockedOutputSize_.value_or(
        protocol::RemotePixelSize{std::max<std::int64_t>(2, size.width / 2 * 2),
                                  std::max<std::int64_t>(2, size.height / 2 * 2)});
    const auto& background = HostCaptureStreamPolicy::opaqueBackground();
    platform::CaptureStreamConfiguration configuration;
    configuration.width = output.width;
    configuration.height = output.height;
    // Value over timescale is the shortest time between frames, here 1/60 of a second, so at most
    // 60 frames a second. This matches the upper limit in updateTargetFramesPerSecond.
    configuration.minimumFrameIntervalValue = 1;
    configuration.minimumFrameIntervalTimescale = 60;
    configuration.queueDepth = 8;
    configuration.pixelFormat = platform::PixelFormat::bgra;
    configuration.backgroundRed = background.red;
    configuration.backgroundGreen = background.green;
    configuration.backgroundBlue = background.blue;
    configuration.backgroundAlpha = background.alpha;
    configuration.showsCursor = includeCursor_;
    configuration.capturesAudio = false;
    return configuration;
}

// Combines two units: the frame is the display's rectangle as the platform lists it, while the
// pixel size is that of the configured output. With a size fixed for the session, the two need not
// have the same proportions.
HostDisplayGeometry HostDisplayCapture::geometry(const platform::ShareableDisplay& display,
                                                 const platform::CaptureStreamConfiguration& configuration) {
    HostDisplayGeometry geometry;
    geometry.id = std::to_string(display.displayID);
    geometry.framePoints = HostRect{display.frame.x, display.frame.y, display.frame.width, display.frame.height};
    geometry.pixelWidth = configuration.width;
    geometry.pixelHeight = configuration.height;
    return geometry;
}

// Labels the diagnostics with the generation given at construction, or with the session id as
// lower-case text, so stages of one session still share a label when none was given.
protocol::RemoteConnectionGeneration HostDisplayCapture::generationFor(const core::Uuid& session) const {
    if (diagnosticGeneration_) return *diagnosticGeneration_;
    return protocol::RemoteConnectionGeneration(session.lowerText());
}

void HostDisplayCapture::callSourceObserver() const {
    if (sourceObserver_) sourceObserver_();
}

// Starts a stream and returns when either its first frame or its start completion settles the
// race. The stream is not installed here: the caller must check that the session is still current,
// then store the result or shut it down.
core::asio::awaitable<HostDisplayCapture::StartedStream> HostDisplayCapture::startStream(
    platform::CaptureContentFilter filter, platform::CaptureStreamConfiguration configuration,
    HostDisplayGeometry geometry, HostFrameHandler frameHandler, core::Uuid sessionID, core::Uuid streamID,
    std::string logPrefix) {
    auto race = std::make_shared<HostCaptureStartRace>();
    const auto generation = generationFor(sessionID);
    const core::Clock* clock = services_.clock;
    const auto t0 = clock->continuous();
    auto elapsed = [clock, t0]() -> std::int64_t {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock->continuous() - t0).count();
    };
    const std::weak_ptr<HostDisplayCapture> weak = weak_from_this();
    auto log = services_.log;
    auto stages = services_.stages;
    auto pool = services_.pool;
    const std::string displayID = geometry.id;

    auto firstSample = [race, elapsed, log, stages, pool, generation, logPrefix, displayID]() noexcept {
        try {
            // The time is taken before the work is posted, so waiting in the pool does not count
            // towards it.
            const auto ms = elapsed();
            const bool settled = race->recordFirstSample();
            // The capture queue does not wait for the diagnostics.
            core::asio::post(pool, [=]() noexcept {
                try {
                    stages->recordCaptureStage("capture.firstSample", ms, generation);
                    // The first-sample stage is recorded in either case, the messages below only
                    // if this frame settled the race and not the start completion.
                    if (!settled) return;
                    log->log(logPrefix + " started by first sample display=" + displayID +
                             " waitMs=" + std::to_string(ms));
                    stages->recordCaptureStage("capture.startedBySample", ms, generation);
                } catch (...) {
                }
            });
        } catch (...) {
        }
    };
    auto strandExecutor = strand();
    // Carries both ids into the task, so handleUnexpectedStop can ignore a report that comes after
    // the stream or session was replaced. The weak reference lets the capture go while the stream
    // still exists.
    auto stopReport = [weak, strandExecutor, sessionID, streamID](std::exception_ptr error) noexcept {
        try {
            spawnDetached(strandExecutor, [weak, error, sessionID, streamID]() -> core::asio::awaitable<void> {
                if (auto self = weak.lock()) co_await self->handleUnexpectedStop(error, sessionID, streamID);
            });
        } catch (...) {
        }
    };
    // trackedFrameHandler opens the new epoch at this point, before the stream exists, so its
    // first frame is already accepted and those of earlier sources are not.
    auto output = std::make_shared<CaptureOutput>(geometry, trackedFrameHandler(std::move(frameHandler)),
                                                  std::move(firstSample), std::move(stopReport));

    auto stream = services_.capture->makeStream(std::move(filter), configuration, output);
    // The output has to be attached before the capture starts, because the race can be settled by
    // the first frame.
    stream->addOutput(output, platform::CaptureOutputType::screen, queue_);

    // Held weakly so that a completion handler the platform keeps for long does not keep the
    // output alive.
    std::weak_ptr<CaptureOutput> weakOutput = output;
    stream->startCapture([race, elapsed, log, stages, generation, logPrefix, displayID, weak, weakOutput,
                          strandExecutor, sessionID, streamID](std::exception_ptr error) noexcept {
        try {
            const auto ms = elapsed();
            if (!error) {
                log->log(logPrefix + " ok display=" + displayID + " waitMs=" + std::to_string(ms));
                stages->recordCaptureStage("capture.startReturned", ms, generation);
            }
            // The result tells whether the completion settled the race or came after a frame had
            // already done so. In the first case race->wait() below deals with it; the two late
            // cases are handled here, because by then nobody is waiting.
            const auto completion = race->recordStartCompletion(error);
            using Kind = HostCaptureStartRace::StartCompletion::Kind;
            if (completion.kind == Kind::confirmedLate) {
                spawnDetached(strandExecutor, [weak, sessionID, streamID]() -> core::asio::awaitable<void> {
                    if (auto self = weak.lock()) co_await self->confirmStart(sessionID, streamID);
                });
            } else if (completion.kind == Kind::failedLate) {
                log->log(logPrefix + " FAILED after first sample: " + describe(completion.error));
                auto output = weakOutput.lock();
                // The failure is acted on only if the stop notification could be disarmed.
                // Otherwise the same broken stream could be handled twice, here and through
                // stopReport.
                if (output && output->disarmStopNotification()) {
                    auto failure = completion.error;
                    spawnDetached(strandExecutor,
                                  [weak, failure, sessionID, streamID]() -> core::asio::awaitable<void> {
                                      if (auto self = weak.lock())
                                          co_await self->handleLateStartFailure(failure, sessionID, streamID);
                                  });
                }
            }
        } catch (...) {
        }
    });

    std::exception_ptr failure;
    HostCaptureStartRace::Outcome outcome{};
    try {
        outcome = co_await race->wait();
    } catch (...) {
        failure = std::current_exception();
    }
    // The output is retired and removed before the error goes on, so callers get either a complete
    // StartedStream or an exception and have nothing to clean up on failure.
    if (failure) {
        log->log(logPrefix + " FAILED: " + describe(failure));
        output->retire();
        try {
            stream->removeOutput(platform::CaptureOutputType::screen);
        } catch (...) {
        }
        std::rethrow_exception(failure);
    }
    co_return StartedStream{std::move(stream), std::move(output), outcome};
}

// Reports a start completion that came after the first frame. The ledger gets the stream id to
// compare with the one restart() noted as unconfirmed. A session that has ended or been replaced
// is ignored.
core::asio::awaitable<void> HostDisplayCapture::confirmStart(core::Uuid sessionID, core::Uuid streamID) {
    auto self = shared_from_this();
    auto op = [self, sessionID, streamID]() -> core::asio::awaitable<void> {
        if (self->sessionID_ == sessionID) self->recovery_.recordStartConfirmed(streamID);
        co_return;
    };
    return onStrand(std::move(op));
}

// The stream's output comes first, then the window-list geometry. Entering window-list mode
// through useWindowListCapture empties output_, so the second value is the one that applies there.
// Before a start there is neither, and the result is empty.
core::asio::awaitable<std::optional<HostDisplayGeometry>> HostDisplayCapture::currentGeometry() {
    auto self = shared_from_this();
    auto op = [self]() -> core::asio::awaitable<std::optional<HostDisplayGeometry>> {
        if (self->output_) co_return self->output_->epoch()->currentDisplay();
        co_return self->windowListGeometry_;
    };
    return onStrand(std::move(op));
}

// Wraps the caller's handler for one source. Calling it has side effects: it begins a new epoch
// and discards the held replay frame and the pacer's pending one, so it should be called once for
// each new source. The wrapper shares the helpers and does not refer to the capture, so a late
// frame can reach it after the capture is gone.
HostFrameHandler HostDisplayCapture::trackedFrameHandler(HostFrameHandler frameHandler) {
    const core::Uuid epoch = activity_->begin();
    replayHold_->reset();
    cadence_->discardPending();
    return [activity = activity_, hold = replayHold_, cadence = cadence_, clock = services_.clock, epoch,
            frameHandler = std::move(frameHandler)](const HostCapturedFrame& frame) noexcept {
        // Runs on the capture queue, called by the platform: nothing may escape.
        try {
            if (!activity->record(epoch)) return;
            const auto t1 = clock->uptime();
            // The epoch test is passed along as a function, so it can be made at the moment of
            // need and not only before the work begins.
            hold->consider(frame, [&] { return activity->isCurrent(epoch); });
            const double ms = std::chrono::duration<double, std::milli>(clock->uptime() - t1).count();
            if (std::isfinite(ms) && ms >= 0) activity->recordPreparation(ms, epoch);
            // Tested again because preparing the frame takes time and a new source may have
            // started meanwhile; its pacer state must not receive an old frame.
            if (activity->isCurrent(epoch)) cadence->offer(frame, frameHandler);
        } catch (...) {
        }
    };
}

// Resets the session's state in one go without suspending, so other work on the strand does not
// see it half cleared. It drops the references to streams but does not stop them: a caller that
// needs the stop takes copies first, as stop() does. stopRequested_ and the cover observer are
// left as they are.
void HostDisplayCapture::clearSession() {
    if (contentPreparation_) contentPreparation_->cancel();
    contentPreparation_.reset();
    if (restartTask_) restartTask_->cancel();
    restartTask_.reset();

    cadence_->deactivate();
    // A chosen frame rate belongs to the session; the next one begins with the default of its
    // profile.
    targetCadenceFramesPerSecond_.reset();

    activity_->clear();
    replayHold_->reset();

    livenessPaused_ = false;
    streamingActive_ = false;

    // The tasks are cancelled before their groups are released. An action that afterWait has
    // already spawned runs independently of its group and ends at its own session check.
    if (silentStartTask_) silentStartTask_->cancel();
    silentStartTask_.reset();
    if (lockPollTask_) lockPollTask_->cancel();
    lockPollTask_.reset();
    if (screenLockMonitor_) screenLockMonitor_->invalidate();
    screenLockMonitor_.reset();

    captureStartedAt_.reset();
    stickyWindowList_ = false;
    directDisplayId_.reset();
    windowListGeometry_.reset();
    directSourceIsLockScreen_ = false;
    if (directCaptureTask_) directCaptureTask_->cancel();
    directCaptureTask_.reset();

    // With the session id gone, suspended coroutines that compare it after a wait find a mismatch
    // and return or throw. This, and not cancellation alone, ends work that was already under way.
    sessionID_.reset();
    streamID_.reset();
    stream_.reset();
    output_.reset();
    activeProfile_.reset();
    // Emptying the handlers releases what the caller captured in them. Code that still has to
    // report something must copy the handler beforehand, as handleUnexpectedStop does.
    activeFrameHandler_ = nullptr;
    activeEventHandler_ = nullptr;
    currentDisplayId_.reset();

    // The slots, the display history and the fixed output size depend on the displays seen by this
    // session. The next start works them out again from fresh content.
    slots_.clear();
    hotSet_ = protocol::RemoteDisplayHotSet{};
    lockedOutputSize_.reset();

    recovery_ = HostCaptureRecoveryLedger{};
}

}  // namespace lumorra::host
