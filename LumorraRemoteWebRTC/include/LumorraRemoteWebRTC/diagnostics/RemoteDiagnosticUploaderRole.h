#pragma once

#include "LumorraCore/json/JsonReader.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace lumorra::webrtc {

// Whose diagnostics an uploader ships: the controller's (direct upload) or the host's (through the
// host control plane). Coded as its raw text, "controller" or "host".
enum class RemoteDiagnosticUploaderRole { controller, host };

std::string_view toWireText(RemoteDiagnosticUploaderRole role) noexcept;
std::optional<RemoteDiagnosticUploaderRole> remoteDiagnosticUploaderRoleFromWireText(std::string_view text) noexcept;

// The bare text; any other text is dataCorrupted.
nlohmann::json toJson(RemoteDiagnosticUploaderRole role);
RemoteDiagnosticUploaderRole remoteDiagnosticUploaderRoleFromJson(const core::JsonReader& reader);

}  // namespace lumorra::webrtc
