#pragma once

#include "LumorraRemoteProtocol/wire/RemoteProtocolVersion.h"

#include "LumorraCore/json/JsonReader.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace lumorra::protocol {

// Any payload stamped with the sender's protocol version, its session, a message identity and a send
// time. It checks nothing: a receiver that needs compatibility validates `protocolVersion` itself.
// `Payload` either has toJson() and a static fromJson(const core::JsonReader&), or is a type that
// core::JsonReader::read and nlohmann::json know (bool, text, numbers).
template <class Payload>
struct RemoteMessageEnvelope {
    RemoteProtocolVersion protocolVersion;
    std::string sessionId;
    std::string messageId;
    std::uint64_t sentAtNs = 0;
    Payload payload;

    // All five keys; the payload as its own JSON value.
    nlohmann::json toJson() const {
        nlohmann::json object = {{"protocolVersion", protocolVersion.toJson()},
                                 {"sessionId", sessionId},
                                 {"messageId", messageId},
                                 {"sentAtNs", sentAtNs}};
        if constexpr (requires { payload.toJson(); }) object["payload"] = payload.toJson();
        else object["payload"] = payload;
        return object;
    }

    // All five keys are required; a negative or fractional "sentAtNs" is the reader's own error.
    static RemoteMessageEnvelope fromJson(const core::JsonReader& reader) {
        return {RemoteProtocolVersion::fromJson(reader.field("protocolVersion")), reader.required<std::string>("sessionId"),
                reader.required<std::string>("messageId"), reader.required<std::uint64_t>("sentAtNs"),
                readPayload(reader.field("payload"))};
    }

    bool operator==(const RemoteMessageEnvelope&) const = default;

private:
    static Payload readPayload(const core::JsonReader& reader) {
        if constexpr (requires { Payload::fromJson(reader); }) return Payload::fromJson(reader);
        else return reader.read<Payload>();
    }
};

}  // namespace lumorra::protocol
