#pragma once

#include "LumorraRemoteMac/controlplane/HostCoverState.h"
#include "LumorraRemoteProtocol/controller/RemoteWallpaperQuery.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace lumorra::host {

// What a presence call got back: who the service takes this host for, until when the presence holds,
// and the requests it carries for the host.
struct HostPresenceReceipt {
    std::string hostId;
    std::int64_t credentialVersion = 0;
    std::int64_t expiresAt = 0;  // passed on as the service states it
    std::optional<protocol::RemoteWallpaperQuery> wallpaperRequest;
    std::optional<HostCoverState> cover;
    std::optional<std::string> privacyReleaseRequestId;

    HostPresenceReceipt() = default;
    // The cover comes before the wallpaper request here, unlike the fields.
    HostPresenceReceipt(std::string hostId, std::int64_t credentialVersion, std::int64_t expiresAt,
                        std::optional<HostCoverState> cover,
                        std::optional<protocol::RemoteWallpaperQuery> wallpaperRequest,
                        std::optional<std::string> privacyReleaseRequestId)
        : hostId(std::move(hostId)),
          credentialVersion(credentialVersion),
          expiresAt(expiresAt),
          wallpaperRequest(std::move(wallpaperRequest)),
          cover(std::move(cover)),
          privacyReleaseRequestId(std::move(privacyReleaseRequestId)) {}

    bool operator==(const HostPresenceReceipt&) const = default;
};

}  // namespace lumorra::host
