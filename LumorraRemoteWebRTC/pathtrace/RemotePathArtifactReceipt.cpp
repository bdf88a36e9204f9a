/*
 * Converts a receipt to and from JSON and decides whether it acknowledges a given chunk.
 */
#include "LumorraRemoteWebRTC/pathtrace/RemotePathArtifactReceipt.h"

#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/StrictJson.h"

namespace lumorra::webrtc {

// The epoch has to match as well as the index, because indexes repeat between epochs: index 0 of
// one epoch says nothing about index 0 of another.
bool RemotePathArtifactReceipt::accepts(const RemotePathChunk& chunk) const {
    return ok && epoch == chunk.epoch && index == chunk.index;
}

RemotePathArtifactReceipt RemotePathArtifactReceipt::fromJson(const core::JsonReader& reader) {
    RemotePathArtifactReceipt receipt;
    // The clock as a whole may be absent, but once it is there all three of its members are
    // required.
    if (auto clock = reader.optionalField("clock")) {
        receipt.clock = ServerClock{clock->required<double>("s2"), clock->required<double>("s3"),
                                    clock->required<std::string>("node")};
    }
    receipt.ok = reader.required<bool>("ok");
    receipt.epoch = reader.required<std::string>("epoch");
    receipt.index = reader.required<std::int64_t>("index");
    return receipt;
}

nlohmann::json RemotePathArtifactReceipt::toJson() const {
    nlohmann::json object{{"ok", ok}, {"epoch", epoch}, {"index", index}};
    // Without a clock the key is left out rather than written as null, which matches the optional
    // read in fromJson.
    if (clock) object["clock"] = {{"s2", clock->s2}, {"s3", clock->s3}, {"node", clock->node}};
    return object;
}

std::string RemotePathArtifactReceipt::encode() const { return core::writeCanonicalJson(toJson()); }

RemotePathArtifactReceipt RemotePathArtifactReceipt::decode(std::span<const std::uint8_t> bytes) {
    const nlohmann::json value = core::parseStrictJson(bytes);
    return fromJson(core::JsonReader(value));
}

}  // namespace lumorra::webrtc
