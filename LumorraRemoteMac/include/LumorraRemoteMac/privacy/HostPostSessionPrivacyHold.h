#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraPlatform/notifications/DistributedNotificationCenter.h"
#include "LumorraPlatform/system/ScreenLockEvents.h"
#include "LumorraRemoteMac/capture/HostScreenLockMonitor.h"
#include "LumorraRemoteMac/control/HostDiagLog.h"
#include "LumorraRemoteMac/privacy/HostPrivacyCoverShield.h"
#include "LumorraRemoteMac/privacy/HostPrivacyHotkeyCenter.h"
#include "LumorraRemoteMac/privacy/HostPrivacyPreferenceStore.h"
#include "LumorraRemoteProtocol/text/LumorraLocale.h"

#include <memory>
#include <optional>
#include <string_view>

namespace lumorra::host {

// A fail-closed cover on every screen after a session whose end lock could not be confirmed and where
// the local privacy mode could not start. It blocks no input and outlasts the session; it ends on the
// release hotkey, a screen lock or a remote release request. One per process, on the main context;
// every callback holds it weakly.
class HostPostSessionPrivacyHold : public std::enable_shared_from_this<HostPostSessionPrivacyHold> {
public:
    struct Dependencies {
        HostPrivacyCoverShield::Dependencies shield;  // its main executor is the hold's
        std::shared_ptr<HostPrivacyPreferenceStore> store;
        protocol::LumorraLanguageSources languages;
        std::shared_ptr<HostPrivacyHotkeyCenter> hotkeys;
        std::shared_ptr<platform::ScreenLockEvents> screenLockEvents;
        std::shared_ptr<platform::DistributedNotificationCenter> distributedCenter;
        std::shared_ptr<HostDiagLog> log;
    };

    static std::shared_ptr<HostPostSessionPrivacyHold> create(Dependencies dependencies);
    ~HostPostSessionPrivacyHold();
    HostPostSessionPrivacyHold(const HostPostSessionPrivacyHold&) = delete;
    HostPostSessionPrivacyHold& operator=(const HostPostSessionPrivacyHold&) = delete;

    // Raises the hold, or only stages and reveals its covers again when it is up.
    void activate();
    // Takes everything down; nothing when the hold is not up.
    void release(std::string_view reason);
    bool isActive() const { return active_; }

private:
    explicit HostPostSessionPrivacyHold(Dependencies dependencies);
    void reassert();
    void takeDown();
    std::string hint() const;

    Dependencies deps_;
    std::shared_ptr<HostPrivacyCoverShield> shield_;
    std::unique_ptr<HostScreenLockMonitor> lockMonitor_;
    std::optional<platform::DistributedNotificationCenter::ObserverToken> releaseObserver_;
    bool active_ = false;
};

}  // namespace lumorra::host
