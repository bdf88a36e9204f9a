#pragma once

#include "LumorraCore/json/JsonReader.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace lumorra::protocol {

// What a file channel speaks: v1 only the whole-file transfer messages, v2 also the file task messages.
enum class RemoteFileTransferProtocolVersion { v1, v2 };

std::string_view toWireText(RemoteFileTransferProtocolVersion version) noexcept;
std::optional<RemoteFileTransferProtocolVersion> remoteFileTransferProtocolVersionFromWireText(
    std::string_view text) noexcept;

// The bare text; any other text fails with the reader's dataCorrupted.
nlohmann::json toJson(RemoteFileTransferProtocolVersion version);
RemoteFileTransferProtocolVersion remoteFileTransferProtocolVersionFromJson(const core::JsonReader& reader);

}  // namespace lumorra::protocol
