#pragma once

#include <optional>
#include <string_view>

namespace lumorra::protocol {

// Which way a whole-file transfer goes, seen from this side. The raw value is the direction word of
// the host's transfer log line.
enum class RemoteFileTransferDirection { outgoing, incoming };

std::string_view toRawValue(RemoteFileTransferDirection direction) noexcept;
// Exactly "outgoing" or "incoming"; any other text (another letter case too) gives none.
std::optional<RemoteFileTransferDirection> remoteFileTransferDirectionFromRawValue(std::string_view text) noexcept;

}  // namespace lumorra::protocol
