#include "LumorraMacKit/privacy/SystemHostLocalPrivacyService.h"

#include "LumorraRemoteMac/privacy/HostLocalPrivacyCover.h"

namespace lumorra::mackit {

HostLocalPrivacyEnterResult SystemHostLocalPrivacyService::enter() {
    switch (deps_.mode->enter()) {
        case host::HostLocalPrivacyMode::EnterResult::entered: return HostLocalPrivacyEnterResult::entered;
        case host::HostLocalPrivacyMode::EnterResult::alreadyActive: return HostLocalPrivacyEnterResult::alreadyActive;
        case host::HostLocalPrivacyMode::EnterResult::needsAccessibility: break;
    }
    return HostLocalPrivacyEnterResult::needsAccessibility;
}

HostLocalPrivacyService::ObserverToken SystemHostLocalPrivacyService::observeChanges(std::function<void()> changed) {
    return deps_.distributedCenter->addObserver(std::string(host::HostLocalPrivacyCover::changedNotification),
                                                deps_.main, std::move(changed));
}

bool SystemHostLocalPrivacyService::installEnterHotkey(std::function<void()> pressed) {
    return host::HostLocalPrivacyEnterHotkey::install(*deps_.hotkeys, std::move(pressed));
}

}  // namespace lumorra::mackit
