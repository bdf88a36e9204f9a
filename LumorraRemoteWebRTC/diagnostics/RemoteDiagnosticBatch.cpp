/*
 * Converts a batch of events to and from JSON, leaving each event to RemoteDiagnosticEvent and
 * keeping their order.
 */
#include "LumorraRemoteWebRTC/diagnostics/RemoteDiagnosticBatch.h"

namespace lumorra::webrtc {

nlohmann::json RemoteDiagnosticBatch::toJson() const {
    // Starts as an array so that a batch without events writes [] and not null.
    nlohmann::json list = nlohmann::json::array();
    for (const RemoteDiagnosticEvent& event : events) list.push_back(event.toJson());
    // The qualification is needed because the member toJson() hides the free function for the
    // role.
    return {{"role", webrtc::toJson(role)}, {"platform", platform}, {"version", version}, {"events", std::move(list)}};
}

RemoteDiagnosticBatch RemoteDiagnosticBatch::fromJson(const core::JsonReader& reader) {
    RemoteDiagnosticBatch batch;
    batch.role = remoteDiagnosticUploaderRoleFromJson(reader.field("role"));
    batch.platform = reader.required<std::string>("platform");
    batch.version = reader.required<std::string>("version");
    for (const core::JsonReader& event : reader.field("events").elements())
        batch.events.push_back(RemoteDiagnosticEvent::fromJson(event));
    return batch;
}

}  // namespace lumorra::webrtc
