/*
 * Converts the pending record to canonical JSON and back, for the file that LumorraOriginBook
 * keeps. Each event passes through eventJson on the way out and readEvent on the way in, so the
 * key names in those two must stay the same.
 */
#include "LumorraMacKit/origin/LumorraOriginPending.h"

#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/json/StrictJson.h"

namespace lumorra::mackit {

namespace {

using nlohmann::json;

// An absent value leaves its key out instead of writing null, so a record without failures has no
// such key.
template <class T>
void putOptional(json& object, const char* key, const std::optional<T>& value) {
    if (value) object[key] = *value;
}

json eventJson(const LumorraOriginEvent& e) {
    json object = {{"hostname", e.hostname}, {"path", e.path},         {"result", e.result},
                   {"elapsedMs", e.elapsedMs}, {"deviceId", e.deviceId}, {"occurredAt", e.occurredAt}};
    putOptional(object, "rejection", e.rejection);
    putOptional(object, "leafOrg", e.leafOrg);
    putOptional(object, "spkiPrefix", e.spkiPrefix);
    putOptional(object, "winningPath", e.winningPath);
    return object;
}

// Records already on disk lack any key introduced later, so a new one has to be read as optional
// for them to remain readable.
LumorraOriginEvent readEvent(const core::JsonReader& r) {
    LumorraOriginEvent e;
    e.hostname = r.required<std::string>("hostname");
    e.path = r.required<std::string>("path");
    e.result = r.required<std::string>("result");
    e.elapsedMs = r.required<std::int64_t>("elapsedMs");
    e.deviceId = r.required<std::string>("deviceId");
    e.occurredAt = r.required<double>("occurredAt");
    e.rejection = r.optional<std::string>("rejection");
    e.leafOrg = r.optional<std::string>("leafOrg");
    e.spkiPrefix = r.optional<std::string>("spkiPrefix");
    e.winningPath = r.optional<std::string>("winningPath");
    return e;
}

}  // namespace

// The version is read but not judged here; the book merges a record only if it is 1.
LumorraOriginPending LumorraOriginPending::decode(std::span<const std::uint8_t> bytes) {
    const json value = core::parseStrictJson(bytes);
    const core::JsonReader r(value);
    LumorraOriginPending pending;
    pending.version = r.required<std::int64_t>("version");
    for (const core::JsonReader& event : r.field("events").elements()) pending.events.push_back(readEvent(event));
    pending.nextFlushAt = r.optional<double>("nextFlushAt");
    pending.failures = r.optional<std::int64_t>("failures");
    return pending;
}

std::string LumorraOriginPending::encode() const {
    // A default json value is null, so starting from an array makes a record without events encode
    // as [].
    json list = json::array();
    for (const LumorraOriginEvent& event : events) list.push_back(eventJson(event));
    json object = {{"version", version}, {"events", std::move(list)}};
    putOptional(object, "nextFlushAt", nextFlushAt);
    putOptional(object, "failures", failures);
    return core::writeCanonicalJson(object);
}

}  // namespace lumorra::mackit
