#include "LumorraRemoteProtocol/host/RemoteHostStatusFilePolicy.h"

#include <nlohmann/json.hpp>

#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/text/InternetDateTime.h"
#include "wire/JsonCoding.h"

namespace lumorra::protocol {

namespace {

// A text member that must convert to a value: dataCorrupted otherwise.
template <class Convert>
auto converted(const core::JsonReader& member, Convert convert, std::string_view what) {
    const std::string text = member.read<std::string>();
    if (auto value = convert(text)) return *value;
    throw core::JsonReadError(core::JsonReadFault::dataCorrupted, member.codingPath(),
                              "not " + std::string(what) + ": \"" + text + "\"");
}

template <class Convert>
auto optionalConverted(const core::JsonReader& object, std::string_view key, Convert convert, std::string_view what)
    -> std::optional<decltype(converted(object, convert, what))> {
    auto member = object.optionalField(key);
    if (!member) return std::nullopt;
    return converted(*member, convert, what);
}

}  // namespace

std::vector<std::uint8_t> RemoteHostStatusFilePolicy::encode(const RemoteHostPublishedStatus& status) {
    nlohmann::json object = nlohmann::json::object();
    if (status.lastPresenceSuccessAt) {
        object["lastPresenceSuccessAt"] = core::formatInternetDateTime(*status.lastPresenceSuccessAt);
    }
    detail::putOptional(object, "runtimeVersion", status.runtimeVersion);
    object["phase"] = std::string(toWireText(status.phase));
    detail::putOptional(object, "controllerId", status.controllerId);
    detail::putOptional(object, "controllerName", status.controllerName);
    object["controlReady"] = status.controlReady;
    detail::putOptional(object, "hostId", status.hostId);
    if (status.keepAwake) object["keepAwake"] = std::string(toWireText(*status.keepAwake));
    detail::putOptional(object, "rejectedCredentialVersion", status.rejectedCredentialVersion);
    const std::string text = core::writeCanonicalJson(object, {.slash = core::JsonSlash::escaped});
    return {text.begin(), text.end()};
}

RemoteHostPublishedStatus RemoteHostStatusFilePolicy::decode(std::span<const std::uint8_t> bytes) {
    const nlohmann::json value = core::parseStrictJson(bytes);
    const core::JsonReader object = core::JsonReader(value).object();
    RemoteHostPublishedStatus status;
    status.lastPresenceSuccessAt =
        optionalConverted(object, "lastPresenceSuccessAt", core::parseInternetDateTime, "an internet date-time");
    status.runtimeVersion = object.optional<std::string>("runtimeVersion");
    status.phase = converted(object.field("phase"), remoteHostPublishedPhaseFromWireText, "a host phase");
    status.controllerId = object.optional<std::string>("controllerId");
    status.controllerName = object.optional<std::string>("controllerName");
    status.controlReady = object.required<bool>("controlReady");
    status.hostId = object.optional<std::string>("hostId");
    status.keepAwake = optionalConverted(object, "keepAwake", remoteHostKeepAwakeLevelFromWireText, "a keep-awake level");
    status.rejectedCredentialVersion = object.optional<std::int64_t>("rejectedCredentialVersion");
    return status;
}

}  // namespace lumorra::protocol
