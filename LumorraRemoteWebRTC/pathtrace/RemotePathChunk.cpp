/*
 * Converts a trace chunk, with its events and optional clock, to and from JSON. Encoding goes
 * through toJson() and the canonical writer; both decode overloads parse strictly first and then
 * share fromJson(), so a field added to one direction has to be added to the other.
 */
#include "LumorraRemoteWebRTC/pathtrace/RemotePathChunk.h"

#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/StrictJson.h"

namespace lumorra::webrtc {

nlohmann::json RemotePathChunk::toJson() const {
    // Starts as an array so that a chunk without events is written as [] and not as null.
    nlohmann::json list = nlohmann::json::array();
    for (const RemotePathEvent& event : events) list.push_back(event.toJson());
    nlohmann::json object = {{"schema", schema},
                             {"sessionID", sessionID},
                             {"epoch", epoch},
                             {"role", role},
                             {"index", index},
                             {"createdAt", createdAt},
                             {"sdk", sdk},
                             {"events", std::move(list)},
                             {"dropped", dropped},
                             {"writeFailures", writeFailures},
                             {"terminal", terminal},
                             {"packetEventsAvailable", packetEventsAvailable}};
    // The two optional members appear only when set; a missing key is how the reading side learns
    // that there is no parent or no clock.
    if (parentEpoch) object["parentEpoch"] = *parentEpoch;
    if (clock) object["clock"] = clock->toJson();
    return object;
}

// Apart from parentEpoch and clock every member is asked for as required, so no default silently
// stands in for one.
RemotePathChunk RemotePathChunk::fromJson(const core::JsonReader& reader) {
    RemotePathChunk chunk;
    chunk.parentEpoch = reader.optional<std::string>("parentEpoch");
    if (auto clock = reader.optionalField("clock")) chunk.clock = RemotePathClock::fromJson(*clock);
    // The number is only carried over; it is not compared with kSchema here.
    chunk.schema = reader.required<std::int64_t>("schema");
    chunk.sessionID = reader.required<std::string>("sessionID");
    chunk.epoch = reader.required<std::string>("epoch");
    chunk.role = reader.required<std::string>("role");
    chunk.index = reader.required<std::int64_t>("index");
    chunk.createdAt = reader.required<double>("createdAt");
    chunk.sdk = reader.required<std::string>("sdk");
    // The events keep their order from the array.
    for (const core::JsonReader& event : reader.field("events").elements())
        chunk.events.push_back(RemotePathEvent::fromJson(event));
    chunk.dropped = reader.required<std::int64_t>("dropped");
    chunk.writeFailures = reader.required<std::int64_t>("writeFailures");
    chunk.terminal = reader.required<bool>("terminal");
    chunk.packetEventsAvailable = reader.required<bool>("packetEventsAvailable");
    return chunk;
}

std::string RemotePathChunk::encode() const { return core::writeCanonicalJson(toJson()); }

RemotePathChunk RemotePathChunk::decode(std::span<const std::uint8_t> bytes) {
    const nlohmann::json value = core::parseStrictJson(bytes);
    return fromJson(core::JsonReader(value));
}

// Does for text what the overload above does for bytes, with the same strict parser.
RemotePathChunk RemotePathChunk::decode(std::string_view text) {
    const nlohmann::json value = core::parseStrictJson(text);
    return fromJson(core::JsonReader(value));
}

}  // namespace lumorra::webrtc
