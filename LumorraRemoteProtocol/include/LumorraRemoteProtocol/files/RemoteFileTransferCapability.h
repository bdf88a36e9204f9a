#pragma once

#include "LumorraRemoteProtocol/files/RemoteFileTransferProtocolVersion.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The strings by which peers agree on file transfer, and the controller's decisions from a host's
// presence features. Features match exactly and case-sensitively.
namespace lumorra::protocol::RemoteFileTransferCapability {

// Host features, announced in this order.
inline constexpr std::string_view v1 = "file.transfer.v1";
inline constexpr std::string_view v2 = "file.transfer.v2";
inline constexpr std::string_view fileOnlySession = "session.fileOnly.v1";
// The claim scope that grants file transfer.
inline constexpr std::string_view scope = "file";
// The label of the data channel that carries file frames.
inline constexpr std::string_view channelLabel = "file";

// Either version announced; false for an absent list.
bool hostSupportsFileTransfer(const std::optional<std::vector<std::string>>& hostFeatures) noexcept;
bool hostSupportsV2(const std::optional<std::vector<std::string>>& hostFeatures) noexcept;
// v2 only when the controller speaks it and the host announces it; "session.fileOnly.v1" plays no part.
RemoteFileTransferProtocolVersion negotiatedVersion(const std::optional<std::vector<std::string>>& hostFeatures,
                                                    bool controllerSupportsV2) noexcept;

}  // namespace lumorra::protocol::RemoteFileTransferCapability
