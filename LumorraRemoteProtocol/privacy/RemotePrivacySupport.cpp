/*
 * Turns a host's feature list into a support verdict and gives each verdict its text. The checking
 * value is never a result here; it is left for callers to set.
 */
#include "LumorraRemoteProtocol/privacy/RemotePrivacySupport.h"

#include "LumorraRemoteProtocol/privacy/RemotePrivacyCapability.h"

#include "wire/WireEnum.h"

#include <algorithm>

namespace lumorra::protocol {

namespace {
using Support = RemotePrivacySupport;
constexpr detail::WireTextTable<Support, 4> kTexts{{
    {Support::checking, "checking"},
    {Support::supported, "supported"},
    {Support::unsupported, "unsupported"},
    {Support::unknown, "unknown"},
}};
}  // namespace

std::string_view toWireText(Support support) noexcept { return detail::wireText(kTexts, support); }

Support remotePrivacySupport(const std::optional<std::vector<std::string>>& hostFeatures) {
    // No list means unknown, whereas an empty list is an answer and gives unsupported.
    if (!hostFeatures) return Support::unknown;
    const bool announced = std::find(hostFeatures->begin(), hostFeatures->end(), RemotePrivacyCapability::v1) !=
                           hostFeatures->end();
    return announced ? Support::supported : Support::unsupported;
}

}  // namespace lumorra::protocol
