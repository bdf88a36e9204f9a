#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "LumorraRemoteProtocol/signalling/RemoteSignalSocket.h"

namespace lumorra::protocol::detail {

// A room frame as a JSON object: text or binary, at most 4 MiB. Fails with URLError
// cannotParseResponse, or with the JSON reader's error for a text that is not JSON.
nlohmann::json roomFrameObject(const RemoteSignalSocket::Message& message);

// The text under `key`, none when absent or not a text.
std::optional<std::string> textField(const nlohmann::json& object, std::string_view key);

// The bytes of the canonical JSON form with "/" unescaped. Throws core::JsonWriteError for a value
// without JSON text.
std::vector<std::uint8_t> encodedFrame(const nlohmann::json& value);

}  // namespace lumorra::protocol::detail
