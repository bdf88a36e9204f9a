#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraPlatform/app/HostPermissions.h"
#include "LumorraPlatform/input/HardwareInputTap.h"
#include "LumorraPlatform/notifications/DistributedNotificationCenter.h"
#include "LumorraPlatform/system/ScreenLockEvents.h"
#include "LumorraPlatform/system/SessionEndEvents.h"
#include "LumorraRemoteMac/capture/HostScreenLockMonitor.h"
#include "LumorraRemoteMac/control/HostDiagLog.h"
#include "LumorraRemoteMac/power/HostPowerAssertionBackend.h"
#include "LumorraRemoteMac/privacy/HostLocalPrivacyCarbonHotkeys.h"
#include "LumorraRemoteMac/privacy/HostLocalPrivacyInputBlocker.h"
#include "LumorraRemoteMac/privacy/HostPrivacyCoverShield.h"
#include "LumorraRemoteMac/privacy/HostPrivacyPreferenceStore.h"
#include "LumorraRemoteProtocol/text/LumorraLocale.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::host {

// Covers every screen, blocks local hardware input and keeps the display awake so the person at the
// machine can walk away while agents work. Ends on a release chord, a release request from the phone,
// the screensaver, a screen lock, the session switching away, or its owner. One per process (its
// owner makes it), on the main context; every callback holds it weakly.
class HostLocalPrivacyMode : public std::enable_shared_from_this<HostLocalPrivacyMode> {
public:
    enum class EnterResult { entered, alreadyActive, needsAccessibility };

    static constexpr const char* assertionName = "Lumorra privacy mode";
    static constexpr double introSeconds = 10;
    static constexpr double noticeSeconds = 3;
    static constexpr core::Duration activityInterval = std::chrono::seconds(30);

    struct Dependencies {
        HostPrivacyCoverShield::Dependencies shield;  // its main executor and clock are the mode's
        std::shared_ptr<HostPrivacyPreferenceStore> store;
        protocol::LumorraLanguageSources languages;
        std::shared_ptr<HostPowerAssertionBackend> power;
        std::shared_ptr<platform::HardwareInputTap> tap;
        std::shared_ptr<HostLocalPrivacyCarbonHotkeys> carbon;
        std::function<bool()> secureInputEnabled;  // none: secure input never on
        std::shared_ptr<platform::HostPermissions> permissions;
        std::shared_ptr<platform::ScreenLockEvents> screenLockEvents;
        std::shared_ptr<platform::DistributedNotificationCenter> distributedCenter;
        std::shared_ptr<platform::SessionEndEvents> sessionEndEvents;
        std::shared_ptr<HostDiagLog> log;
    };

    static std::shared_ptr<HostLocalPrivacyMode> create(Dependencies dependencies);
    ~HostLocalPrivacyMode();
    HostLocalPrivacyMode(const HostLocalPrivacyMode&) = delete;
    HostLocalPrivacyMode& operator=(const HostLocalPrivacyMode&) = delete;

    bool isActive() const { return active_; }
    // The devices that joined while the mode is on and could not be blocked (X refused their grab):
    // their input reaches the desktop. Empty again on the next entry.
    const std::vector<std::string>& unblockedDevices() const { return unblockedDevices_; }
    EnterResult enter();
    // `reason` only goes into the trace line.
    void exit(std::string_view reason);
    // Somebody tried to use the machine: a short notice, but not while the introduction shows.
    void showLockedNotice();

private:
    explicit HostLocalPrivacyMode(Dependencies dependencies);

    core::Clock& clock() const;
    std::vector<HostPrivacyHotkey> releaseList() const;
    void restage();
    void startActivityTimer();
    void observeEndConditions();
    void announceChange();
    void takeDown();

    Dependencies deps_;
    HostLocalPrivacyInputBlocker blocker_;
    std::shared_ptr<HostPrivacyCoverShield> shield_;
    std::optional<HostPowerAssertionBackend::AssertionID> assertionID_;
    std::uint64_t activation_ = 0;  // ends the activity timer of an earlier activation
    std::vector<platform::DistributedNotificationCenter::ObserverToken> distributedObservers_;
    std::vector<platform::SessionEndEvents::ObserverToken> sessionObservers_;
    std::unique_ptr<HostScreenLockMonitor> lockMonitor_;
    std::optional<core::WallPoint> introEnd_;
    std::string locale_{protocol::LumorraLocale::defaultLocale};
    std::vector<std::string> unblockedDevices_;
    bool active_ = false;
};

}  // namespace lumorra::host
