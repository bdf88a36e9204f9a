/*
 * Converts one diagnostic event to and from JSON, with its typed field values nested under
 * "fields". RemoteDiagnosticExport also hashes the toJson() form to derive event IDs, so changing
 * a key here changes those IDs.
 */
#include "LumorraRemoteWebRTC/diagnostics/RemoteDiagnosticEvent.h"

namespace lumorra::webrtc {

nlohmann::json RemoteDiagnosticEvent::toJson() const {
    // Starts as an object so that an event without fields writes {} and not null.
    nlohmann::json values = nlohmann::json::object();
    for (const auto& [key, value] : fields) values[key] = value.toJson();
    return {{"id", id},     {"timestamp", timestamp}, {"uptime", uptime},
            {"peer", peer}, {"kind", kind},           {"fields", std::move(values)}};
}

RemoteDiagnosticEvent RemoteDiagnosticEvent::fromJson(const core::JsonReader& reader) {
    RemoteDiagnosticEvent event;
    event.id = reader.required<std::string>("id");
    event.timestamp = reader.required<double>("timestamp");
    event.uptime = reader.required<double>("uptime");
    event.peer = reader.required<std::string>("peer");
    event.kind = reader.required<std::string>("kind");
    for (const auto& [key, value] : reader.field("fields").members())
        event.fields.emplace(key, RemoteDiagnosticValue::fromJson(value));
    return event;
}

}  // namespace lumorra::webrtc
