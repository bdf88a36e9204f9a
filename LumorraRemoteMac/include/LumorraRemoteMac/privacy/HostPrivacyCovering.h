#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraRemoteMac/privacy/HostPrivacyCoverLayout.h"

namespace lumorra::host {

// The cover operations the privacy coordinator uses, callable from any executor.
class HostPrivacyCovering {
public:
    virtual ~HostPrivacyCovering() = default;
    virtual core::asio::awaitable<HostPrivacyCoverLayout> stageCovers() = 0;
    virtual core::asio::awaitable<void> revealCovers() = 0;
    virtual core::asio::awaitable<void> removeCovers() = 0;
    virtual core::asio::awaitable<void> invalidate() = 0;
};

}  // namespace lumorra::host
