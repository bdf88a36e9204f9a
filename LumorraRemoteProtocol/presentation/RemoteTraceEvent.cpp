/*
 * Converts a trace event to and from a JSON object, using the same keys in both directions. A key
 * renamed on one side must be renamed on the other, or events written here can no longer be read
 * back.
 */
#include "LumorraRemoteProtocol/presentation/RemoteTraceEvent.h"

#include "wire/JsonCoding.h"

namespace lumorra::protocol {

nlohmann::json RemoteTraceEvent::toJson() const {
    // The attributes key starts as an empty object, so it is written even when the loop below adds
    // nothing.
    nlohmann::json object = {{"traceId", traceId},
                             {"sequence", sequence},
                             {"stage", stage.toJson()},
                             {"monotonicNs", monotonicNs},
                             {"attributes", nlohmann::json::object()}};
    detail::putOptional(object, "frameId", frameId);
    detail::putOptional(object, "inputSequence", inputSequence);
    for (const auto& [key, value] : attributes) object["attributes"][key] = value;
    return object;
}

RemoteTraceEvent RemoteTraceEvent::fromJson(const core::JsonReader& reader) {
    RemoteTraceEvent event;
    event.traceId = reader.required<std::string>("traceId");
    event.sequence = reader.required<std::uint64_t>("sequence");
    event.stage = RemoteTraceStage::fromJson(reader.field("stage"));
    event.monotonicNs = reader.required<std::uint64_t>("monotonicNs");
    event.frameId = reader.optional<std::uint64_t>("frameId");
    event.inputSequence = reader.optional<std::uint64_t>("inputSequence");
    // Attribute values are read as strings, matching the string map that toJson writes out.
    for (const auto& [key, value] : reader.field("attributes").members()) {
        event.attributes.emplace(key, value.read<std::string>());
    }
    return event;
}

}  // namespace lumorra::protocol
