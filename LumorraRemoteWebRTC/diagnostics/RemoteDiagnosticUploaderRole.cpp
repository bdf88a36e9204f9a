/*
 * Maps the uploader role to and from the texts "host" and "controller"; the JSON functions go
 * through the same two text functions, so both forms use one spelling.
 */
#include "LumorraRemoteWebRTC/diagnostics/RemoteDiagnosticUploaderRole.h"

#include <string>

namespace lumorra::webrtc {

std::string_view toWireText(RemoteDiagnosticUploaderRole role) noexcept {
    return role == RemoteDiagnosticUploaderRole::host ? "host" : "controller";
}

std::optional<RemoteDiagnosticUploaderRole> remoteDiagnosticUploaderRoleFromWireText(std::string_view text) noexcept {
    if (text == "controller") return RemoteDiagnosticUploaderRole::controller;
    if (text == "host") return RemoteDiagnosticUploaderRole::host;
    return std::nullopt;
}

nlohmann::json toJson(RemoteDiagnosticUploaderRole role) { return std::string(toWireText(role)); }

// Text matching is exact, so "Host" throws here, while the plain text lookup reports the same
// input as an empty optional. The error carries the reader's coding path.
RemoteDiagnosticUploaderRole remoteDiagnosticUploaderRoleFromJson(const core::JsonReader& reader) {
    const std::string text = reader.read<std::string>();
    if (auto role = remoteDiagnosticUploaderRoleFromWireText(text)) return *role;
    throw core::JsonReadError(core::JsonReadFault::dataCorrupted, reader.codingPath(),
                              "not an uploader role: \"" + text + "\"");
}

}  // namespace lumorra::webrtc
