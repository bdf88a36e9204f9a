#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraPlatform/notifications/DistributedNotificationCenter.h"
#include "LumorraRemoteMac/control/HostDiagLog.h"
#include "LumorraRemoteMac/power/HostPowerAssertionBackend.h"
#include "LumorraRemoteMac/power/HostPowerSettingsReading.h"
#include "LumorraRemoteMac/privacy/HostScreenLocking.h"
#include "LumorraRemoteProtocol/host/RemoteHostKeepAwakePolicy.h"
#include "LumorraRemoteProtocol/host/RemoteHostSessionEndLockPolicy.h"

#include <boost/asio/cancellation_signal.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lumorra::host {

// Keeps the Mac as awake as hosting and sessions need, through one power assertion for the level and
// one for file-only sessions, and locks the screen after a controlled session ends when the user asked
// for it, after a grace a new session cancels. Used only on the main context: every call comes from
// it and its timers run there; timers hold the coordinator weakly and act only while their generation
// is current.
class HostPowerCoordinator final : public std::enable_shared_from_this<HostPowerCoordinator> {
public:
    using Level = protocol::RemoteHostKeepAwakeLevel;
    using Decision = protocol::RemoteHostSessionEndLockDecision;

    static constexpr std::string_view settingsChangedNotification = "ai.lumorra.remote-host.power-settings-changed";
    static constexpr std::string_view sessionAssertionName = "Lumorra remote control session";
    static constexpr std::string_view standbyAssertionName = "Lumorra keeps this Mac reachable for remote control";
    static constexpr std::string_view fileTransferAssertionName = "Lumorra file transfer";
    static constexpr std::string_view sessionActivityName = "Lumorra remote session";

    // Takes no assertion. Waits run on the clock's continuous base.
    static std::shared_ptr<HostPowerCoordinator> create(
        core::asio::any_io_executor main, std::shared_ptr<HostPowerAssertionBackend> backend,
        std::shared_ptr<HostScreenLocking> locker, std::shared_ptr<HostPowerSettingsReading> settings,
        bool isLockAgent, std::shared_ptr<platform::DistributedNotificationCenter> notifications,
        std::shared_ptr<HostDiagLog> log, core::Clock& clock = core::defaultClock());

    HostPowerCoordinator(const HostPowerCoordinator&) = delete;
    HostPowerCoordinator& operator=(const HostPowerCoordinator&) = delete;
    ~HostPowerCoordinator();

    Level level() const noexcept { return level_; }
    const std::optional<core::ContinuousPoint>& pendingLockDeadline() const noexcept { return pendingLockDeadline_; }
    void setOnLevelChange(std::function<void(Level)> onLevelChange) { onLevelChange_ = std::move(onLevelChange); }
    bool isHoldingFileTransferAssertion() const noexcept { return fileTransferAssertionID_.has_value(); }

    void reevaluate();
    void setHosting(bool hosting);
    void sessionClaimed(const std::string& id, bool fileOnly);
    // `closeCode` is empty when the session had none; `wasControlled` whether it streamed.
    Decision sessionEnded(const std::string& id, const std::string& closeCode, bool wasControlled, bool fileOnly);
    // Once: re-evaluates every `interval` and at every settings-changed notification.
    void startMonitoring(core::Duration interval);
    void shutdown();

    struct Private;
    HostPowerCoordinator(Private, core::asio::any_io_executor main, std::shared_ptr<HostPowerAssertionBackend> backend,
                         std::shared_ptr<HostScreenLocking> locker, std::shared_ptr<HostPowerSettingsReading> settings,
                         bool isLockAgent, std::shared_ptr<platform::DistributedNotificationCenter> notifications,
                         std::shared_ptr<HostDiagLog> log, core::Clock& clock);

private:
    void cancelLockTimer();
    void scheduleLock(core::Duration after, const std::string& reason);
    void lockIfIdle(const std::string& reason);
    void releaseFileTransferAssertion();
    void trace(const std::string& line) const;

    static core::asio::awaitable<void> lockTimer(std::weak_ptr<HostPowerCoordinator> weak, core::Clock& clock,
                                                 core::Duration after, std::int64_t generation, std::string reason);
    static core::asio::awaitable<void> lockAttempt(std::shared_ptr<HostScreenLocking> locker,
                                                   std::shared_ptr<HostDiagLog> log, std::string reason);
    static core::asio::awaitable<void> monitor(std::weak_ptr<HostPowerCoordinator> weak, core::Clock& clock,
                                               core::Duration interval);

    const core::asio::any_io_executor main_;
    const std::shared_ptr<HostPowerAssertionBackend> backend_;
    const std::shared_ptr<HostScreenLocking> locker_;
    const std::shared_ptr<HostPowerSettingsReading> settings_;
    const bool isLockAgent_;
    const std::shared_ptr<platform::DistributedNotificationCenter> notifications_;
    const std::shared_ptr<HostDiagLog> log_;
    core::Clock& clock_;

    Level level_ = Level::off;
    std::optional<core::ContinuousPoint> pendingLockDeadline_;
    std::function<void(Level)> onLevelChange_;
    std::optional<HostPowerAssertionBackend::AssertionID> assertionID_;
    bool hosting_ = false;
    bool sessionActive_ = false;
    std::optional<std::string> activeSessionID_;
    bool lockOwed_ = false;
    std::shared_ptr<core::asio::cancellation_signal> pendingLock_;
    std::int64_t lockGeneration_ = 0;
    std::shared_ptr<core::asio::cancellation_signal> monitorTask_;
    std::optional<platform::DistributedNotificationCenter::ObserverToken> settingsObserver_;
    std::optional<std::string> fileTransferSessionID_;
    std::optional<HostPowerAssertionBackend::AssertionID> fileTransferAssertionID_;
};

}  // namespace lumorra::host
