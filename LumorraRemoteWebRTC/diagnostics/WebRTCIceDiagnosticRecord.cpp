#include "LumorraRemoteWebRTC/diagnostics/WebRTCIceDiagnosticRecord.h"

namespace lumorra::webrtc {

nlohmann::json WebRTCIceDiagnosticRecord::toJson() const {
    nlohmann::json values = nlohmann::json::object();
    for (const auto& [key, value] : fields) values[key] = value;
    return {{"kind", kind}, {"fields", std::move(values)}};
}

WebRTCIceDiagnosticRecord WebRTCIceDiagnosticRecord::fromJson(const core::JsonReader& reader) {
    WebRTCIceDiagnosticRecord record;
    record.kind = reader.required<std::string>("kind");
    for (const auto& [key, value] : reader.field("fields").members()) record.fields.emplace(key, value.read<std::string>());
    return record;
}

}  // namespace lumorra::webrtc
