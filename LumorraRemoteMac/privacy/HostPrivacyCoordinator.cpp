/*
 * Keeps the covers, capture exclusion, release hotkey and mute in step with the privacy settings a
 * remote side asks for. Requests and events run on the actor's strand, change the wanted state and
 * call reconcile(), which repeats reconcileOnce() until nothing new has come in and then
 * publishes. Other calls can run during an await, so the steps check ended_ again. Covers are
 * revealed only after the capture has excluded them. end() is final: it may lock the screen, lifts
 * the covers or holds them for the hotkey, and gives the sound back.
 */
#include "LumorraRemoteMac/privacy/HostPrivacyCoordinator.h"

#include "LumorraCore/async/Timer.h"
#include "LumorraRemoteMac/control/HostDiag.h"
#include "LumorraRemoteProtocol/privacy/RemotePrivacyReason.h"
#include "LumorraRemoteMac/privacy/HostPrivacyStatePolicy.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <mutex>

namespace lumorra::host {

namespace asio = core::asio;

namespace {
const char* text(bool value) { return value ? "true" : "false"; }
}  // namespace

struct HostPrivacyCoordinator::Private {};

// The one scheduled re-check. The signal does not latch, so the flag is checked after the sleep too.
struct HostPrivacyCoordinator::RetryTask {
    asio::cancellation_signal signal;
    bool cancelled = false;
    void cancel() {
        if (cancelled) return;
        cancelled = true;
        signal.emit(asio::cancellation_type::terminal);
    }
};

// What the hotkey handler reaches the coordinator through. Weak normally; strong while the covers are
// held after the end, so whatever keeps the screens black also keeps alive the one thing that can
// lift them (the release breaks the cycle).
struct HostPrivacyCoordinator::HotkeyLink {
    // Guards strong, which the strand sets while the hotkey handler may read it on another thread.
    std::mutex lock;
    std::weak_ptr<HostPrivacyCoordinator> weak;
    std::shared_ptr<HostPrivacyCoordinator> strong;

    std::shared_ptr<HostPrivacyCoordinator> get() {
        std::lock_guard guard(lock);
        return strong ? strong : weak.lock();
    }
};

std::shared_ptr<HostPrivacyCoordinator> HostPrivacyCoordinator::create(asio::any_io_executor pool,
                                                                       Dependencies dependencies, core::Clock& clock) {
    auto coordinator = std::make_shared<HostPrivacyCoordinator>(Private{}, std::move(pool), std::move(dependencies), clock);
    // Set here and not in the constructor, where weak_from_this() is still empty.
    coordinator->hotkeyLink_->weak = coordinator;
    return coordinator;
}

HostPrivacyCoordinator::HostPrivacyCoordinator(Private, asio::any_io_executor pool, Dependencies dependencies,
                                               core::Clock& clock)
    : core::Actor(std::move(pool)),
      deps_(std::move(dependencies)),
      clock_(clock),
      hotkeyLink_(std::make_shared<HotkeyLink>()) {}

HostPrivacyCoordinator::~HostPrivacyCoordinator() {
    // The last owner may let go on any thread; the sleeping task is only touched on the strand.
    if (retryTask_) asio::post(strand(), [task = retryTask_]() { task->cancel(); });
}

void HostPrivacyCoordinator::trace(const std::string& line) const {
    if (deps_.log) {
        deps_.log(line);
    } else {
        HostDiag::shared()->log(line);
    }
}

// Undoes a mute that an earlier run left recorded. The output is restored before the record is
// cleared, so an interruption between the two repeats the restore instead of losing it.
void HostPrivacyCoordinator::restoreStaleMute(HostPrivacyPreferenceStore& store, HostOutputMuting& muter,
                                              const Log& log) {
    const auto record = store.pendingMuteRecord();
    if (!record) return;
    muter.restore(*record);
    store.setPendingMuteRecord(std::nullopt);
    const std::string line =
        "privacy restored stale mute method=" + std::string(HostOutputMuteRecord::methodText(record->method));
    if (log) {
        log(line);
    } else {
        HostDiag::shared()->log(line);
    }
}

protocol::RemotePrivacyState HostPrivacyCoordinator::buildState(std::optional<std::uint64_t> requestId) {
    // A mute made here counts without asking the device; the query catches an output that was
    // muted by other means.
    const bool muted = muteRecord_.has_value() || deps_.muter->isMuted();
    return HostPrivacyStatePolicy::state(settings_, releasedLocally_, cover_, muted, muteUnavailable_, requestId);
}

asio::awaitable<protocol::RemotePrivacyState> HostPrivacyCoordinator::currentState() {
    return onStrand([this]() -> asio::awaitable<protocol::RemotePrivacyState> { co_return buildState(std::nullopt); });
}

asio::awaitable<void> HostPrivacyCoordinator::controlReady() {
    return onStrand([this]() -> asio::awaitable<void> {
        if (ended_) co_return;
        controlReady_ = true;
        // Remembered settings are loaded once, and not after a request, which sets the same flag:
        // a later ready signal must not overwrite newer settings.
        if (!rememberedApplied_) {
            rememberedApplied_ = true;
            settings_ = deps_.store->rememberedSettings();
            trace(std::string("privacy apply remembered screen=") + text(settings_.screen) +
                  " mute=" + text(settings_.mute) + " lock=" + text(settings_.lockOnEnd));
        }
        // The control side gets the state even if nothing has changed since the last publish, and
        // the exclusion is applied again.
        forcePublish_ = true;
        exclusionStale_ = true;
        co_await reconcile();
    });
}

asio::awaitable<void> HostPrivacyCoordinator::request(protocol::RemotePrivacySettings settings,
                                                      std::uint64_t requestId) {
    return onStrand([this, settings, requestId]() -> asio::awaitable<void> {
        if (ended_) co_return;
        rememberedApplied_ = true;
        deps_.store->remember(settings);
        // A new request overrides an earlier release at the host; controlReady() leaves that
        // release in force.
        releasedLocally_ = false;
        // Once muting has failed it is not tried again until the mute setting changes, for
        // instance off and then on.
        if (settings.mute != settings_.mute) muteUnavailable_ = false;
        settings_ = settings;
        pendingAttempts_ = 0;
        verifyAttempts_ = 0;
        exclusionStale_ = true;
        // The newest id replaces an unanswered one, so two requests that fall into the same pass
        // get one answer, with the later id.
        pendingRequestId_ = requestId;
        forcePublish_ = true;
        trace("privacy request id=" + std::to_string(requestId) + " screen=" + text(settings.screen) +
              " mute=" + text(settings.mute) + " lock=" + text(settings.lockOnEnd));
        co_await reconcile();
    });
}

// Answers with the state as it stands, without reconciling. Storing it as last published keeps
// publishIfNeeded() from sending the same state again unasked.
asio::awaitable<void> HostPrivacyCoordinator::acknowledge(std::uint64_t requestId) {
    return onStrand([this, requestId]() -> asio::awaitable<void> {
        if (ended_ || !controlReady_) co_return;
        auto state = buildState(requestId);
        lastPublished_ = state;
        co_await deps_.publish(std::move(state));
    });
}

asio::awaitable<void> HostPrivacyCoordinator::releaseLocally() {
    return onStrand([this]() -> asio::awaitable<void> {
        if (ended_) {
            if (!coverHeldAfterEnd_) co_return;
            // Cleared before the first await, so a second press while the covers come down returns
            // at once.
            coverHeldAfterEnd_ = false;
            if (hotkeyRegistered_) {
                co_await deps_.hotkeys->unregister();
                hotkeyRegistered_ = false;
            }
            co_await deps_.covers->invalidate();
            cover_ = HostPrivacyCoverOutcome::off();
            trace("privacy post-end fail-closed cover released locally");
            holdForHotkey(false);
            co_return;
        }
        if (!coverWanted()) co_return;
        releasedLocally_ = true;
        trace("privacy released locally");
        co_await reconcile();
    });
}

asio::awaitable<void> HostPrivacyCoordinator::environmentChanged() {
    return onStrand([this]() -> asio::awaitable<void> {
        if (ended_ || !coverWanted()) co_return;
        // Makes the next pass apply the exclusion again even if the window IDs are the same.
        exclusionStale_ = true;
        co_await reconcile();
    });
}

asio::awaitable<void> HostPrivacyCoordinator::end() {
    return onStrand([this]() -> asio::awaitable<void> {
        if (ended_) co_return;
        // Set before the first await, so that passes still running stop at their next check and a
        // second end() returns.
        ended_ = true;
        cancelRetry();
        // Taken before the lock attempt is awaited, from the last outcome set. Applying and
        // covered both count as something covered.
        const bool nothingCovered = std::holds_alternative<HostPrivacyCoverOutcome::Off>(cover_.value) ||
                                    std::holds_alternative<HostPrivacyCoverOutcome::ExclusionUnavailable>(cover_.value) ||
                                    std::holds_alternative<HostPrivacyCoverOutcome::NoDisplay>(cover_.value);
        bool release = true;
        if (settings_.lockOnEnd) {
            const auto outcome = co_await deps_.locker->lockScreen();
            trace("privacy lock on end outcome=" + std::string(toRawText(outcome)));
            if (outcome == HostScreenLockOutcome::accessibilityUnavailable ||
                outcome == HostScreenLockOutcome::notConfirmed) {
                if (controlReady_) {
                    auto state = buildState(std::nullopt);
                    state.reason = std::string(protocol::RemotePrivacyReason::lockOnEndUnconfirmed);
                    state.requestId = std::nullopt;
                    lastPublished_ = state;
                    co_await deps_.publish(std::move(state));
                }
                bool handed = false;
                // A handler that returns true has taken over. It is awaited before the release
                // below, so these covers come down only after it has finished.
                if (deps_.onLockOnEndUnconfirmed) handed = co_await deps_.onLockOnEndUnconfirmed(outcome);
                if (!handed && !nothingCovered && !hotkeyRegistered_) {
                    // Only the release hotkey lifts a cover held past the end; without one the end lifts it.
                    trace("privacy lock on end unconfirmed; no release hotkey, releasing cover");
                } else if (!handed && !nothingCovered) {
                    release = false;
                    coverHeldAfterEnd_ = true;
                    holdForHotkey(true);
                    trace("privacy lock on end unconfirmed; retaining fail-closed cover");
                    // The covers stay up; only the capture's exclusion of them is dropped.
                    co_await deps_.capture->clearPrivacyExclusion();
                }
            }
        }
        if (release) {
            if (hotkeyRegistered_) {
                co_await deps_.hotkeys->unregister();
                hotkeyRegistered_ = false;
            }
            co_await deps_.covers->invalidate();
            cover_ = HostPrivacyCoverOutcome::off();
            co_await deps_.capture->clearPrivacyExclusion();
        }
        if (muteRecord_) {
            deps_.muter->restore(*muteRecord_);
            deps_.store->setPendingMuteRecord(std::nullopt);
            muteRecord_.reset();
            trace("privacy mute restored at end");
        }
    });
}

// Switches the link between weak and strong. The change reaches the handler already registered,
// because it shares the link.
void HostPrivacyCoordinator::holdForHotkey(bool hold) {
    std::lock_guard guard(hotkeyLink_->lock);
    if (hold) {
        hotkeyLink_->strong = shared_from_this();
    } else {
        hotkeyLink_->strong.reset();
    }
}

// Allows one run at a time. A call during a run only sets the flag and returns; the running loop
// then makes another pass with the new settings and publishes once for both.
asio::awaitable<void> HostPrivacyCoordinator::reconcile() {
    if (reconciling_) {
        reconcileAgain_ = true;
        co_return;
    }
    reconciling_ = true;
    reconcileAgain_ = false;
    for (;;) {
        co_await reconcileOnce();
        if (!reconcileAgain_ || ended_) break;
        reconcileAgain_ = false;
    }
    reconciling_ = false;
    if (ended_) co_return;
    co_await publishIfNeeded();
}

// Has no await, so it finishes in one go on the strand. A held record means that a mute made here
// is still to be undone.
void HostPrivacyCoordinator::reconcileMute() {
    if (!settings_.mute && muteRecord_) {
        deps_.muter->restore(*muteRecord_);
        deps_.store->setPendingMuteRecord(std::nullopt);
        muteRecord_.reset();
        trace("privacy mute restored");
    } else if (settings_.mute && !muteRecord_ && !muteUnavailable_) {
        try {
            auto record = deps_.muter->mute();
            muteRecord_ = record;
            // Persisted first, so that a crash from here on still gets the output back.
            deps_.store->setPendingMuteRecord(record);
            trace("privacy muted output method=" + std::string(HostOutputMuteRecord::methodText(record.method)));
        } catch (const std::exception&) {
            // Kept as a state instead of passing the exception on: the covers must still be
            // handled, and the flag stops a new attempt at each pass.
            muteUnavailable_ = true;
            trace("privacy mute unavailable");
        }
    }
}

asio::awaitable<void> HostPrivacyCoordinator::reconcileOnce() {
    reconcileMute();
    if (ended_) co_return;
    if (!coverWanted()) {
        co_await uncover();
        co_return;
    }
    const auto layout = co_await deps_.covers->stageCovers();
    // end() may have removed the covers while staging was suspended, so what staging made is
    // removed here.
    if (ended_) {
        co_await deps_.covers->invalidate();
        co_return;
    }
    if (layout.windowIDs.empty()) {
        co_await uncover();
        // uncover() sets the outcome to off, so the more specific one must be set after it.
        cover_ = HostPrivacyCoverOutcome::noDisplay();
        co_return;
    }
    HostCaptureExclusionResult result = exclusionResult_;
    // The capture call is skipped when the same windows are already excluded and nothing has
    // marked that stale; the stored result is used instead. A pending or unavailable result clears
    // the IDs, so the next pass asks again.
    if (exclusionStale_ || !excludedWindowIDs_ || *excludedWindowIDs_ != layout.windowIDs) {
        result = co_await deps_.capture->applyPrivacyExclusion(layout.windowIDs);
        if (ended_) {
            co_await deps_.covers->invalidate();
            co_return;
        }
        exclusionStale_ = false;
        exclusionResult_ = result;
        if (result == HostCaptureExclusionResult::applied || result == HostCaptureExclusionResult::lockScreen) {
            excludedWindowIDs_ = layout.windowIDs;
        } else {
            excludedWindowIDs_.reset();
        }
    }
    switch (result) {
        case HostCaptureExclusionResult::pending:
            // With a maximum of 3, the first three pending results schedule a retry and the fourth
            // gives up.
            pendingAttempts_ += 1;
            if (pendingAttempts_ <= deps_.maximumPendingAttempts) {
                if (!std::holds_alternative<HostPrivacyCoverOutcome::Covered>(cover_.value)) {
                    cover_ = HostPrivacyCoverOutcome::applying(layout.coveredDisplays);
                }
                scheduleRetry(deps_.retryDelay, true);
                co_return;
            }
            trace("privacy exclusion never became ready");
            // No retry is scheduled on this way out; the next try comes with a new request, a
            // ready signal or a change of environment.
            co_await uncover();
            cover_ = HostPrivacyCoverOutcome::exclusionUnavailable();
            co_return;
        case HostCaptureExclusionResult::unavailable:
            trace("privacy capture exclusion unavailable; removing cover");
            co_await uncover();
            cover_ = HostPrivacyCoverOutcome::exclusionUnavailable();
            co_return;
        case HostCaptureExclusionResult::applied:
        case HostCaptureExclusionResult::lockScreen:
            break;
    }
    pendingAttempts_ = 0;
    // Reached only with an applied or lockScreen result, because covers shown before the exclusion
    // would appear in the captured picture.
    co_await deps_.covers->revealCovers();
    if (ended_) co_return;
    co_await registerHotkeyIfNeeded();
    if (ended_) co_return;

    const bool locked = result == HostCaptureExclusionResult::lockScreen;
    if (layout.uncoveredDisplays < 1) {
        if (verifyAttempts_ > 0) {
            trace("privacy cover verified after " + std::to_string(verifyAttempts_) + " re-checks");
        }
        verifyAttempts_ = 0;
        cancelRetry();
        cover_ = HostPrivacyCoverOutcome::covered(layout.coveredDisplays, layout.uncoveredDisplays, locked);
        co_return;
    }
    verifyAttempts_ += 1;
    if (verifyAttempts_ > deps_.maximumVerifyAttempts) {
        if (verifyAttempts_ == deps_.maximumVerifyAttempts + 1) {
            trace("privacy cover unverified covered=" + std::to_string(layout.coveredDisplays) +
                  " uncovered=" + std::to_string(layout.uncoveredDisplays));
        }
        // Past the limit the partial cover is reported with its uncovered count, and checks go on
        // at the recovery pace.
        cover_ = HostPrivacyCoverOutcome::covered(layout.coveredDisplays, layout.uncoveredDisplays, locked);
        scheduleRetry(deps_.recoveryDelay, false);
        co_return;
    }
    // A full cover reported before is not turned back to applying over one doubtful check; the
    // retry settles it.
    const auto* verified = std::get_if<HostPrivacyCoverOutcome::Covered>(&cover_.value);
    if (!(verified && verified->uncovered == 0)) cover_ = HostPrivacyCoverOutcome::applying(layout.coveredDisplays);
    scheduleRetry(verifyBackoff(verifyAttempts_), false);
}

// Takes down the cover side and resets the retry counts and the exclusion cache, so that the next
// cover starts fresh.
asio::awaitable<void> HostPrivacyCoordinator::uncover() {
    cancelRetry();
    pendingAttempts_ = 0;
    verifyAttempts_ = 0;
    excludedWindowIDs_.reset();
    exclusionStale_ = true;
    if (hotkeyRegistered_) {
        co_await deps_.hotkeys->unregister();
        hotkeyRegistered_ = false;
    }
    // The covers go before the exclusion, so no frame ever shows them.
    co_await deps_.covers->removeCovers();
    co_await deps_.capture->clearPrivacyExclusion();
    cover_ = HostPrivacyCoverOutcome::off();
}

asio::awaitable<void> HostPrivacyCoordinator::registerHotkeyIfNeeded() {
    if (hotkeyRegistered_ || ended_) co_return;
    const auto hotkey = deps_.store->releaseHotkey();
    std::shared_ptr<HotkeyLink> link = hotkeyLink_;
    // Holds the link, not the coordinator, and moves the work to the strand because the press may
    // arrive on another thread.
    auto handler = [link]() {
        if (auto self = link->get()) {
            asio::co_spawn(self->strand(), releaseTask(self), asio::detached);
        }
    };
    const bool registered = co_await deps_.hotkeys->registerHotkey(hotkey, handler);
    // If the end came during the registration, end() saw no hotkey to remove, so a successful
    // registration is undone here.
    if (!ended_) {
        hotkeyRegistered_ = registered;
        trace("privacy release hotkey " + hotkey.displayString() + " registered=" + text(registered));
    } else if (registered) {
        co_await deps_.hotkeys->unregister();
    }
}

// Keeps self in the coroutine frame, so the coordinator survives even when releaseLocally() drops
// the strong link.
asio::awaitable<void> HostPrivacyCoordinator::releaseTask(std::shared_ptr<HostPrivacyCoordinator> self) {
    co_await self->releaseLocally();
}

asio::awaitable<void> HostPrivacyCoordinator::publishIfNeeded() {
    if (!controlReady_) co_return;
    auto state = buildState(pendingRequestId_);
    const bool unchanged = lastPublished_ && lastPublished_->settings == state.settings &&
                           lastPublished_->screen == state.screen &&
                           lastPublished_->coveredDisplays == state.coveredDisplays &&
                           lastPublished_->muted == state.muted && lastPublished_->reason == state.reason;
    // A request id or the force flag sends the state even when it is unchanged, so a request for
    // what already holds still gets its answer.
    if (!forcePublish_ && !pendingRequestId_ && unchanged) co_return;
    // Cleared before the await, so that a request arriving during the send keeps its own id and
    // flag.
    pendingRequestId_.reset();
    forcePublish_ = false;
    lastPublished_ = state;
    co_await deps_.publish(std::move(state));
}

// Doubles the delay with each attempt: attempts 1, 2 and 3 wait 1, 2 and 4 times verifyDelay, up
// to 1024 times from attempt 11 on, and never longer than recoveryDelay.
core::Duration HostPrivacyCoordinator::verifyBackoff(std::int64_t attempt) const {
    const std::int64_t e = attempt - 1;
    const std::int64_t multiplier = e < 1 ? 1 : (e > 10 ? 1024 : (std::int64_t{1} << e));
    return std::min<core::Duration>(deps_.verifyDelay * multiplier, deps_.recoveryDelay);
}

void HostPrivacyCoordinator::cancelRetry() {
    if (retryTask_) retryTask_->cancel();
    retryTask_.reset();
}

// Scheduling cancels the earlier retry, so at most one is pending. The coroutine shares the task,
// so its signal stays alive after retryTask_ lets go.
void HostPrivacyCoordinator::scheduleRetry(core::Duration after, bool refreshExclusion) {
    cancelRetry();
    auto task = std::make_shared<RetryTask>();
    auto slot = task->signal.slot();
    asio::co_spawn(strand(), retryTask(weak_from_this(), task, clock_, after, refreshExclusion),
                   asio::bind_cancellation_slot(slot, asio::detached));
    retryTask_ = std::move(task);
}

// Takes a weak pointer, so a sleeping retry does not keep the coordinator alive; the clock is a
// reference and must outlive the wait.
asio::awaitable<void> HostPrivacyCoordinator::retryTask(std::weak_ptr<HostPrivacyCoordinator> weak,
                                                        std::shared_ptr<RetryTask> task, core::Clock& clock,
                                                        core::Duration after, bool refreshExclusion) {
    try {
        co_await core::Timer(clock, core::TimeBase::continuous).wait(after);
    } catch (...) {
        // A cancelled or failed sleep is ignored; the flag below decides.
    }
    if (task->cancelled) co_return;
    auto self = weak.lock();
    if (!self) co_return;
    co_await self->retryFired(refreshExclusion);
}

asio::awaitable<void> HostPrivacyCoordinator::retryFired(bool refreshExclusion) {
    return onStrand([this, refreshExclusion]() -> asio::awaitable<void> {
        if (ended_ || !coverWanted()) co_return;
        if (refreshExclusion) exclusionStale_ = true;
        co_await reconcile();
    });
}

}  // namespace lumorra::host
