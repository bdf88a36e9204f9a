#pragma once

#include "LumorraCore/async/Actor.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraRemoteMac/controlplane/HostPresenceReceipt.h"
#include "LumorraRemoteMac/privacy/HostCoverCapture.h"
#include "LumorraRemoteProtocol/host/RemoteHostCoverPolicy.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::host {

// Uploads the cover picture once per change: it remembers its last confirmed upload and, from the
// cover state of the latest presence answer, decides whether the service already holds the current
// cover. At most one upload runs; a call that comes meanwhile returns at once. Failures are dropped,
// so a later call tries again. Never fails.
class HostCoverPublisher final : private core::Actor {
public:
    // Without a cover state in presence answers, an unchanged cover goes up again after this.
    static constexpr std::chrono::seconds reuploadAfter{86'400};

    struct Upload {
        std::string hostID;
        std::int64_t credentialVersion = 0;
        std::string fingerprint;  // of the wallpaper the cover was made from
        std::string sha256;       // of the uploaded JPEG
        core::WallPoint confirmedAt;
        bool operator==(const Upload&) const = default;
    };

    // The fingerprint of the current cover, or nothing.
    using Inspect = std::function<std::optional<std::string>()>;
    using Capture = std::function<core::asio::awaitable<std::optional<HostCoverSnapshot>>()>;
    // The shape of the coordinator's cover upload; may throw.
    using UploadCover = std::function<core::asio::awaitable<void>(std::vector<std::uint8_t>, HostPresenceReceipt)>;

    // `clock` gives the upload times and must outlive the publisher.
    HostCoverPublisher(core::asio::any_io_executor pool, Inspect inspect, Capture capture, UploadCover upload,
                       core::Clock& clock);

    core::asio::awaitable<void> publish(protocol::RemoteHostCoverEvent event, HostPresenceReceipt presence);
    core::asio::awaitable<std::optional<Upload>> lastUpload();

private:
    core::asio::awaitable<void> publishOnStrand(protocol::RemoteHostCoverEvent event, HostPresenceReceipt presence);
    bool serviceHoldsCover(const HostPresenceReceipt& presence, const std::string& fingerprint) const;

    Inspect inspect_;
    Capture capture_;
    UploadCover upload_;
    core::Clock& clock_;
    std::optional<Upload> lastUpload_;
    bool publishing_ = false;
};

}  // namespace lumorra::host
