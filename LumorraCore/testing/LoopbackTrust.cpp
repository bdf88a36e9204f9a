#include "LumorraCore/testing/LoopbackTrust.h"

#include <algorithm>

namespace lumorra::testing {

ServerTls servedChain(const Certificate& leaf, const Certificate& intermediate) {
    return {leaf.certificatePem + intermediate.certificatePem, leaf.privateKeyPem};
}

core::NetworkOptions pinnedLoopback(const Certificate& root, std::vector<std::string> pins,
                                    const std::vector<std::string>& loopbackHosts,
                                    std::vector<core::PresentedChain>* seen) {
    core::NetworkOptions options;
    options.trust.systemAnchors = false;
    options.trust.extraAnchorsPem = {root.certificatePem};
    options.trust.hook = [pins = std::move(pins), seen](const core::PresentedChain& presented) {
        if (seen) seen->push_back(presented);
        return presented.systemTrusted &&
               std::any_of(presented.spkiSha256.begin(), presented.spkiSha256.end(), [&](const std::string& hash) {
                   return std::find(pins.begin(), pins.end(), hash) != pins.end();
               });
    };
    for (const auto& host : loopbackHosts) options.hostAddresses[host] = "127.0.0.1";
    return options;
}

}  // namespace lumorra::testing
