#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraRemoteMac/privacy/HostCaptureExclusionResult.h"

#include <cstdint>
#include <set>

namespace lumorra::host {

// The screen capture's side of the privacy curtain: leave the cover windows out of every frame.
class HostPrivacyCaptureExcluding {
public:
    virtual ~HostPrivacyCaptureExcluding() = default;
    virtual core::asio::awaitable<HostCaptureExclusionResult> applyPrivacyExclusion(std::set<std::uint32_t> windowIDs) = 0;
    virtual core::asio::awaitable<void> clearPrivacyExclusion() = 0;
};

}  // namespace lumorra::host
