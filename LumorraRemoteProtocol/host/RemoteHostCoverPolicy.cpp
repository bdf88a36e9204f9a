#include "LumorraRemoteProtocol/host/RemoteHostCoverPolicy.h"

#include <algorithm>

namespace lumorra::protocol {

bool RemoteHostCoverPolicy::isAcceptableJpeg(std::span<const std::uint8_t> bytes) noexcept {
    return bytes.size() >= jpegMagic.size() && bytes.size() <= maxBytes &&
           std::equal(jpegMagic.begin(), jpegMagic.end(), bytes.begin());
}

bool RemoteHostCoverPolicy::shouldCapture(RemoteHostCoverEvent event,
                                          std::optional<std::string_view> lastUploadedFingerprint,
                                          std::optional<std::string_view> currentFingerprint) noexcept {
    if (!currentFingerprint || currentFingerprint->empty()) return false;
    if (event == RemoteHostCoverEvent::sessionEnded) return false;
    return !lastUploadedFingerprint || *lastUploadedFingerprint != *currentFingerprint;
}

bool RemoteHostCoverPolicy::shouldFetchCover(std::optional<std::string_view> cachedSha,
                                             std::optional<std::string_view> remoteSha) noexcept {
    if (!remoteSha || remoteSha->empty()) return false;
    return !cachedSha || *cachedSha != *remoteSha;
}

std::optional<std::size_t> RemoteHostCoverPolicy::preferredHomeCoverIndex(const std::vector<bool>& connectable) noexcept {
    if (connectable.empty()) return std::nullopt;
    auto first = std::find(connectable.begin(), connectable.end(), true);
    return first == connectable.end() ? 0 : static_cast<std::size_t>(first - connectable.begin());
}

}  // namespace lumorra::protocol
