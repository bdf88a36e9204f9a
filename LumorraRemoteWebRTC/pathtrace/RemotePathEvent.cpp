/*
 * Converts a single trace event to and from JSON, with its named numbers as a nested object.
 */
#include "LumorraRemoteWebRTC/pathtrace/RemotePathEvent.h"

namespace lumorra::webrtc {

nlohmann::json RemotePathEvent::toJson() const {
    // Starts as an object so that an event without values is written with {} and not null, since
    // fromJson walks its members.
    nlohmann::json numbers = nlohmann::json::object();
    for (const auto& [name, value] : values) numbers[name] = value;
    return {{"stage", stage}, {"time", time}, {"values", std::move(numbers)}};
}

RemotePathEvent RemotePathEvent::fromJson(const core::JsonReader& reader) {
    RemotePathEvent event;
    event.stage = reader.required<std::string>("stage");
    event.time = reader.required<double>("time");
    for (const auto& [name, value] : reader.field("values").members()) event.values.emplace(name, value.read<double>());
    return event;
}

}  // namespace lumorra::webrtc
