#include "LumorraRemoteMac/privacy/HostCoverPublisher.h"

#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/text/Hex.h"

#include <exception>
#include <utility>

namespace lumorra::host {

namespace {

bool cancelled(const core::asio::cancellation_state& state) {
    return state.cancelled() != core::asio::cancellation_type::none;
}

}  // namespace

HostCoverPublisher::HostCoverPublisher(core::asio::any_io_executor pool, Inspect inspect, Capture capture,
                                       UploadCover upload, core::Clock& clock)
    : Actor(std::move(pool)),
      inspect_(std::move(inspect)),
      capture_(std::move(capture)),
      upload_(std::move(upload)),
      clock_(clock) {}

core::asio::awaitable<void> HostCoverPublisher::publish(protocol::RemoteHostCoverEvent event, HostPresenceReceipt presence) {
    return onStrand([this, event, presence = std::move(presence)]() mutable -> core::asio::awaitable<void> {
        return publishOnStrand(event, std::move(presence));
    });
}

core::asio::awaitable<std::optional<HostCoverPublisher::Upload>> HostCoverPublisher::lastUpload() {
    return onStrand([this]() -> core::asio::awaitable<std::optional<Upload>> { co_return lastUpload_; });
}

bool HostCoverPublisher::serviceHoldsCover(const HostPresenceReceipt& presence, const std::string& fingerprint) const {
    if (!lastUpload_ || lastUpload_->hostID != presence.hostId ||
        lastUpload_->credentialVersion != presence.credentialVersion || lastUpload_->fingerprint != fingerprint)
        return false;
    if (!presence.cover) return clock_.wall() - lastUpload_->confirmedAt < reuploadAfter;
    return presence.cover->sha256 && *presence.cover->sha256 == lastUpload_->sha256;
}

core::asio::awaitable<void> HostCoverPublisher::publishOnStrand(protocol::RemoteHostCoverEvent event,
                                                                HostPresenceReceipt presence) {
    const auto cancellation = co_await core::asio::this_coro::cancellation_state;
    // The wallpaper does not change for the end of a session.
    if (event == protocol::RemoteHostCoverEvent::sessionEnded || publishing_ || cancelled(cancellation)) co_return;
    const auto fingerprint = inspect_();
    if (!fingerprint || fingerprint->empty()) co_return;
    if (serviceHoldsCover(presence, *fingerprint)) co_return;

    publishing_ = true;
    try {
        const auto snapshot = co_await capture_();
        if (snapshot && protocol::RemoteHostCoverPolicy::isAcceptableJpeg(snapshot->jpeg)) {
            co_await upload_(snapshot->jpeg, presence);
            if (!cancelled(cancellation)) {
                lastUpload_ = Upload{presence.hostId, presence.credentialVersion, snapshot->fingerprint,
                                     core::hexEncode(core::Sha256::hash(snapshot->jpeg)), clock_.wall()};
            }
        }
    } catch (const std::exception&) {
        // The next occasion tries again.
    }
    publishing_ = false;
}

}  // namespace lumorra::host
