/*
 * Adapts the HostLocalPrivacyService interface to objects shared with the rest of the process.
 * Turning the mode off and asking its state go to the mode, the stored release chord goes to the
 * store, and questions about a chord are answered by the chord value itself. No copy of the mode
 * or chord is cached here, so changes made elsewhere through the same objects show up on the next
 * call.
 */
#pragma once

#include "LumorraMacKit/privacy/HostLocalPrivacyService.h"
#include "LumorraPlatform/notifications/DistributedNotificationCenter.h"
#include "LumorraRemoteMac/privacy/HostLocalPrivacyCarbonHotkeys.h"
#include "LumorraRemoteMac/privacy/HostLocalPrivacyMode.h"
#include "LumorraRemoteMac/privacy/HostPrivacyPreferenceStore.h"

#include <memory>

namespace lumorra::mackit {

// The method server's local privacy over the process's mode, its enter hot key and the preference
// store; changes are heard as the mode's distributed notification, as other processes hear them.
class SystemHostLocalPrivacyService final : public HostLocalPrivacyService {
public:
    // The inline methods dereference mode, store and distributedCenter without a null check, so
    // these must be set.
    struct Dependencies {
        core::asio::any_io_executor main;
        std::shared_ptr<host::HostLocalPrivacyMode> mode;
        std::shared_ptr<host::HostLocalPrivacyCarbonHotkeys> hotkeys;
        std::shared_ptr<host::HostPrivacyPreferenceStore> store;
        std::shared_ptr<platform::DistributedNotificationCenter> distributedCenter;
    };

    explicit SystemHostLocalPrivacyService(Dependencies dependencies) : deps_(std::move(dependencies)) {}

    bool isActive() const override { return deps_.mode->isActive(); }
    HostLocalPrivacyEnterResult enter() override;
    void exit(std::string_view reason) override { deps_.mode->exit(reason); }
    ObserverToken observeChanges(std::function<void()> changed) override;
    // The token reaches the centre unchanged, so it must be one this same centre issued.
    void removeObserver(ObserverToken token) override { deps_.distributedCenter->removeObserver(token); }
    bool installEnterHotkey(std::function<void()> pressed) override;
    HostPrivacyHotkey releaseHotkey() const override { return deps_.store->releaseHotkey(); }
    // The chord is not tested with isAcceptableRelease at this layer.
    void setReleaseHotkey(std::optional<HostPrivacyHotkey> hotkey) override { deps_.store->setReleaseHotkey(hotkey); }
    bool isAcceptableRelease(const HostPrivacyHotkey& hotkey) const override { return hotkey.isAcceptableRelease(); }
    std::string displayString(const HostPrivacyHotkey& hotkey) const override { return hotkey.displayString(); }
    std::vector<HostPrivacyKeycap> keycaps(const HostPrivacyHotkey& hotkey) const override { return hotkey.keycaps(); }

private:
    // Shared ownership keeps these objects alive at least as long as the service.
    Dependencies deps_;
};

}  // namespace lumorra::mackit
