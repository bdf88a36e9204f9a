#pragma once

#include "LumorraPlatform/capture/ActiveDisplays.h"
#include "LumorraPlatform/capture/WindowServer.h"
#include "LumorraRemoteMac/capture/HostShareableContentQuery.h"

#include <memory>

namespace lumorra::host {

// The active displays as the capture sees them: the displays of the shareable content (so their
// numbers are the capture's), the main one from the window server.
class HostShareableActiveDisplays final : public platform::ActiveDisplays {
public:
    // `query` must outlive this object (the process's query does).
    HostShareableActiveDisplays(HostShareableContentQuery& query, std::shared_ptr<platform::WindowServer> windows)
        : query_(query), windows_(std::move(windows)) {}

    // None when the content cannot be fetched (no permission, a failed or stuck query).
    core::asio::awaitable<std::optional<std::vector<std::uint32_t>>> activeDisplayIDs() override;
    std::uint32_t mainDisplayID() override { return windows_->mainDisplayID(); }

private:
    HostShareableContentQuery& query_;
    std::shared_ptr<platform::WindowServer> windows_;
};

}  // namespace lumorra::host
