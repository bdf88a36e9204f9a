#pragma once

#include "LumorraMacKit/privacy/NativeLocalPrivacyBackend.h"

#include <memory>

namespace lumorra::mackit {

// The local-privacy backend over the privacy subsystem's service. Its callbacks hold it weakly, so
// keep it in a shared_ptr.
class LiveNativeLocalPrivacy final : public NativeLocalPrivacyBackend,
                                     public std::enable_shared_from_this<LiveNativeLocalPrivacy> {
public:
    LiveNativeLocalPrivacy(std::shared_ptr<platform::UserDefaults> defaults,
                           std::shared_ptr<HostLocalPrivacyService> privacy);

    platform::UserDefaults& defaults() override { return *defaults_; }
    HostLocalPrivacyService& privacy() override { return *privacy_; }
    void install(NativeLocalPrivacyReporter changed) override;
    void shutdown() override;

private:
    std::shared_ptr<platform::UserDefaults> defaults_;
    std::shared_ptr<HostLocalPrivacyService> privacy_;
    std::optional<HostLocalPrivacyService::ObserverToken> observer_;
    NativeLocalPrivacyReporter changed_;
};

}  // namespace lumorra::mackit
