#pragma once

#include "LumorraRemoteMac/privacy/HostPrivacyCoverShield.h"
#include "LumorraRemoteMac/privacy/HostPrivacyCovering.h"
#include "LumorraRemoteMac/privacy/HostPrivacyPreferenceStore.h"
#include "LumorraRemoteProtocol/text/LumorraLocale.h"

#include <functional>
#include <memory>

namespace lumorra::host {

// The remote curtain's covers ("Lumorra Privacy"): every operation hops onto the main context and
// works on one shield made on first need. The hint names the release hotkey stored now, in the language
// chosen now, read anew at every stage.
class HostPrivacyCoverWindows final : public HostPrivacyCovering {
public:
    HostPrivacyCoverWindows(HostPrivacyCoverShield::Dependencies shieldDependencies,
                            std::shared_ptr<HostPrivacyPreferenceStore> store, protocol::LumorraLanguageSources languages,
                            std::function<void()> onScreensChanged);

    core::asio::awaitable<HostPrivacyCoverLayout> stageCovers() override;
    core::asio::awaitable<void> revealCovers() override;
    core::asio::awaitable<void> removeCovers() override;
    core::asio::awaitable<void> invalidate() override;

private:
    struct State;
    // Main context only.
    static std::shared_ptr<HostPrivacyCoverShield> resolvedShield(State& state);

    std::shared_ptr<State> state_;
};

}  // namespace lumorra::host
