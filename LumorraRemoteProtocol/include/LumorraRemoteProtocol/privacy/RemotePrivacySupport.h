#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::protocol {

// What the controller knows about the host's privacy screen feature.
enum class RemotePrivacySupport {
    checking,     // not known yet
    supported,    // the host announced "security.privacy.v1"
    unsupported,  // the host's feature list lacks it
    unknown,      // the host sent no feature list
};

// The case name.
std::string_view toWireText(RemotePrivacySupport support) noexcept;

// No list is `unknown`; a list holding "security.privacy.v1" exactly is `supported`; any other list,
// the empty one included, `unsupported`.
RemotePrivacySupport remotePrivacySupport(const std::optional<std::vector<std::string>>& hostFeatures);

}  // namespace lumorra::protocol
