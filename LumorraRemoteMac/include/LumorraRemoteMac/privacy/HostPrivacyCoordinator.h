/*
 * Brings the screen covers, capture exclusion, sound output and release hotkey of one remote
 * session in line with the requested privacy settings, and sends the resulting state out through a
 * callback. The covers, capture, mute, lock and hotkey work sits behind interfaces passed in at
 * creation, while this class keeps the progress between steps. That progress lives in plain fields
 * without a lock, because the strand runs one piece of work at a time. A co_await still lets
 * another operation run in between, so a field read before a suspension may have changed after it.
 */
#pragma once

#include "LumorraCore/async/Actor.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraRemoteMac/privacy/HostCaptureExclusionResult.h"
#include "LumorraRemoteMac/privacy/HostOutputMuting.h"
#include "LumorraRemoteMac/privacy/HostPrivacyCaptureExcluding.h"
#include "LumorraRemoteMac/privacy/HostPrivacyCoverOutcome.h"
#include "LumorraRemoteMac/privacy/HostPrivacyCovering.h"
#include "LumorraRemoteMac/privacy/HostPrivacyHotkeyRegistering.h"
#include "LumorraRemoteMac/privacy/HostPrivacyPreferenceStore.h"
#include "LumorraRemoteMac/privacy/HostScreenLocking.h"
#include "LumorraRemoteProtocol/privacy/RemotePrivacySettings.h"
#include "LumorraRemoteProtocol/privacy/RemotePrivacyState.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace lumorra::host {

// Drives the privacy curtain of one remote session: stages covers, has the capture leave them out,
// shows them only once it does, verifies every display is covered, mutes the output, registers the
// release hotkey and reports the outcome. An actor: every operation runs on its strand.
class HostPrivacyCoordinator final : public core::Actor, public std::enable_shared_from_this<HostPrivacyCoordinator> {
public:
    using Publish = std::function<core::asio::awaitable<void>(protocol::RemotePrivacyState)>;
    // True: another component keeps the screen private, so the covers may come down.
    using LockOnEndUnconfirmed = std::function<core::asio::awaitable<bool>(HostScreenLockOutcome)>;
    using Log = std::function<void(std::string_view)>;

    struct Dependencies {
        std::shared_ptr<HostPrivacyPreferenceStore> store;
        std::shared_ptr<HostPrivacyCovering> covers;
        std::shared_ptr<HostPrivacyCaptureExcluding> capture;
        std::shared_ptr<HostOutputMuting> muter;
        std::shared_ptr<HostScreenLocking> locker;
        std::shared_ptr<HostPrivacyHotkeyRegistering> hotkeys;
        // Delays and attempt limits left unset are zero, not a usable preset, so whoever fills
        // this struct sets them.
        core::Duration retryDelay{};
        std::int64_t maximumPendingAttempts = 0;
        core::Duration verifyDelay{};
        std::int64_t maximumVerifyAttempts = 0;
        core::Duration recoveryDelay{};
        Log log;  // empty: the host trace log
        LockOnEndUnconfirmed onLockOnEndUnconfirmed;  // may be empty
        Publish publish;
    };

    // Re-checks sleep on the clock's continuous base.
    static std::shared_ptr<HostPrivacyCoordinator> create(core::asio::any_io_executor pool, Dependencies dependencies,
                                                          core::Clock& clock = core::defaultClock());

    // Undoes a mute left behind by a session that did not end cleanly.
    static void restoreStaleMute(HostPrivacyPreferenceStore& store, HostOutputMuting& muter, const Log& log = {});

    core::asio::awaitable<protocol::RemotePrivacyState> currentState();
    core::asio::awaitable<void> controlReady();
    // Both arguments are taken by value, so they live in the coroutine's frame and the caller's
    // copies may go away while it is suspended.
    core::asio::awaitable<void> request(protocol::RemotePrivacySettings settings, std::uint64_t requestId);
    core::asio::awaitable<void> acknowledge(std::uint64_t requestId);
    core::asio::awaitable<void> releaseLocally();
    core::asio::awaitable<void> environmentChanged();
    core::asio::awaitable<void> end();

    // Declared here without a body: the constructor must be public for make_shared, yet only code
    // that sees the full type can call it, which leaves create as the way in.
    struct Private;
    HostPrivacyCoordinator(Private, core::asio::any_io_executor pool, Dependencies dependencies, core::Clock& clock);
    ~HostPrivacyCoordinator() override;

private:
    struct RetryTask;
    struct HotkeyLink;

    // A local release overrides the remote wish without erasing it: with screen true and
    // releasedLocally_ true this is false, while settings_ still holds the request.
    bool coverWanted() const noexcept { return settings_.screen && !releasedLocally_; }
    protocol::RemotePrivacyState buildState(std::optional<std::uint64_t> requestId);
    void trace(const std::string& line) const;

    core::asio::awaitable<void> reconcile();
    core::asio::awaitable<void> reconcileOnce();
    // Not a coroutine, so no other operation on the strand can run between its steps; the muter's
    // calls hold up the strand meanwhile.
    void reconcileMute();
    core::asio::awaitable<void> uncover();
    core::asio::awaitable<void> registerHotkeyIfNeeded();
    core::asio::awaitable<void> publishIfNeeded();
    core::asio::awaitable<void> retryFired(bool refreshExclusion);
    // Returns without waiting; refreshExclusion travels through the task to retryFired.
    void scheduleRetry(core::Duration after, bool refreshExclusion);
    void cancelRetry();
    core::Duration verifyBackoff(std::int64_t attempt) const;
    void holdForHotkey(bool hold);

    // Takes a weak pointer, so a sleeping retry does not keep the coordinator alive. The clock
    // comes by reference and must outlive the task.
    static core::asio::awaitable<void> retryTask(std::weak_ptr<HostPrivacyCoordinator> weak,
                                                 std::shared_ptr<RetryTask> task, core::Clock& clock,
                                                 core::Duration after, bool refreshExclusion);
    // Takes a strong pointer, so the coordinator stays alive until the release has finished.
    static core::asio::awaitable<void> releaseTask(std::shared_ptr<HostPrivacyCoordinator> self);

    const Dependencies deps_;
    core::Clock& clock_;
    std::shared_ptr<HotkeyLink> hotkeyLink_;

    protocol::RemotePrivacySettings settings_{};
    bool releasedLocally_ = false;
    bool rememberedApplied_ = false;
    bool controlReady_ = false;
    bool ended_ = false;
    bool coverHeldAfterEnd_ = false;
    HostPrivacyCoverOutcome cover_ = HostPrivacyCoverOutcome::off();
    // What the muter needs to undo the mute; losing it would lose the earlier volume or switch
    // position.
    std::optional<HostOutputMuteRecord> muteRecord_;
    bool muteUnavailable_ = false;
    bool hotkeyRegistered_ = false;
    std::int64_t pendingAttempts_ = 0;
    std::int64_t verifyAttempts_ = 0;
    // No value differs from an empty set, which is an exclusion naming no windows.
    std::optional<std::set<std::uint32_t>> excludedWindowIDs_;
    HostCaptureExclusionResult exclusionResult_ = HostCaptureExclusionResult::pending;
    bool exclusionStale_ = true;
    std::shared_ptr<RetryTask> retryTask_;
    bool reconciling_ = false;
    bool reconcileAgain_ = false;
    // Optional because 0 is also a possible request number.
    std::optional<std::uint64_t> pendingRequestId_;
    bool forcePublish_ = false;
    // Empty at first, so the first state cannot be taken for a repeat.
    std::optional<protocol::RemotePrivacyState> lastPublished_;
};

}  // namespace lumorra::host
