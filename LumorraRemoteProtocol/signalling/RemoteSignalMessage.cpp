#include "LumorraRemoteProtocol/signalling/RemoteSignalMessage.h"

#include "LumorraRemoteProtocol/wire/RemoteProtocolVersion.h"
#include "LumorraRemoteProtocol/wire/RemoteWireError.h"
#include "wire/JsonCoding.h"

#include <array>

namespace lumorra::protocol {

namespace {

using json = nlohmann::json;
using Message = RemoteSignalMessage;

constexpr std::array<std::string_view, 14> kTypeTexts{
    "description", "candidate", "iceServers",      "path",     "controlReady",        "close",     "natPunch",
    "restartRequest", "join",   "leave",           "session_offered", "identity", "controlReadyRequest", "roomReady",
};
static_assert(std::variant_size_v<decltype(Message::value)> == kTypeTexts.size() + 1, "one type text per kind but ignored");

// Writes a message's payload keys beside "protocolVersion" and "type"; the candidate, path and identity
// records are flattened into the message, the server list and punch payload nested.
struct PayloadWriter {
    json& object;

    void operator()(const Message::Description& m) const {
        object["descriptionType"] = m.description.type.rawValue;
        object["sdp"] = m.description.sdp;
    }
    void operator()(const Message::Candidate& m) const { object.update(m.candidate.toJson()); }
    void operator()(const Message::IceServers& m) const {
        json servers = json::array();
        for (const RemoteICEServer& server : m.servers) servers.push_back(server.toJson());
        object["iceServers"] = std::move(servers);
    }
    void operator()(const Message::Path& m) const { object.update(m.path.toJson()); }
    void operator()(const Message::ControlReady& m) const { object["inputEpoch"] = m.inputEpoch; }
    void operator()(const Message::Close& m) const { object["reason"] = m.reason; }
    void operator()(const Message::NatPunch& m) const { object["natPunch"] = m.payload.toJson(); }
    void operator()(const Message::RestartRequest& m) const { detail::putOptional(object, "reason", m.reason); }
    void operator()(const Message::Join& m) const {
        object["sessionId"] = m.sessionId;
        object["generation"] = m.generation;
        detail::putOptional(object, "hostId", m.hostId);
    }
    void operator()(const Message::Leave& m) const { object["sessionId"] = m.sessionId; }
    void operator()(const Message::SessionOffered& m) const {
        object["sessionId"] = m.sessionId;
        object["hostId"] = m.hostId;
    }
    void operator()(const Message::Identity& m) const { object.update(m.identity.toJson()); }
    void operator()(const Message::ControlReadyRequest&) const {}
    void operator()(const Message::RoomReady&) const {}
    void operator()(const Message::Ignored&) const {}
};

Message readPayload(Message::Kind kind, const core::JsonReader& reader) {
    using Kind = Message::Kind;
    switch (kind) {
        case Kind::description:
            return {Message::Description{{RemoteSDPType(reader.required<std::string>("descriptionType")),
                                          reader.required<std::string>("sdp")}}};
        case Kind::candidate: return {Message::Candidate{RemoteICECandidate::fromJson(reader)}};
        case Kind::iceServers: {
            std::vector<RemoteICEServer> servers;
            for (const core::JsonReader& server : reader.field("iceServers").elements())
                servers.push_back(RemoteICEServer::fromJson(server));
            return {Message::IceServers{std::move(servers)}};
        }
        case Kind::path: return {Message::Path{RemoteSignalPath::fromJson(reader)}};
        case Kind::controlReady:
            return {Message::ControlReady{reader.optional<std::uint64_t>("inputEpoch").value_or(0)}};
        case Kind::close: return {Message::Close{reader.required<std::string>("reason")}};
        case Kind::natPunch: return {Message::NatPunch{RemoteNatPunchPayload::fromJson(reader.field("natPunch"))}};
        case Kind::restartRequest: return {Message::RestartRequest{reader.optional<std::string>("reason")}};
        case Kind::join:
            return {Message::Join{reader.required<std::string>("sessionId"), reader.required<std::string>("generation"),
                                  reader.optional<std::string>("hostId")}};
        case Kind::leave: return {Message::Leave{reader.required<std::string>("sessionId")}};
        case Kind::sessionOffered:
            return {Message::SessionOffered{reader.required<std::string>("sessionId"),
                                            reader.required<std::string>("hostId")}};
        case Kind::identity: return {Message::Identity{RemoteNetworkIdentity::fromJson(reader)}};
        case Kind::controlReadyRequest: return {Message::ControlReadyRequest{}};
        case Kind::roomReady: return {Message::RoomReady{}};
        case Kind::ignored: break;
    }
    return {Message::Ignored{}};
}

}  // namespace

std::optional<std::string_view> toWireText(RemoteSignalMessage::Kind kind) noexcept {
    const auto index = static_cast<std::size_t>(kind);
    if (index >= kTypeTexts.size()) return std::nullopt;
    return kTypeTexts[index];
}

std::optional<RemoteSignalMessage::Kind> remoteSignalKindFromWireText(std::string_view text) noexcept {
    for (std::size_t index = 0; index < kTypeTexts.size(); ++index)
        if (kTypeTexts[index] == text) return static_cast<RemoteSignalMessage::Kind>(index);
    return std::nullopt;
}

nlohmann::json RemoteSignalMessage::toJson() const {
    const auto type = toWireText(kind());
    if (!type) throw RemoteWireError::invalidValue("an ignored signal is never written");
    json object = {{"protocolVersion", RemoteProtocolVersion::current().toJson()}, {"type", std::string(*type)}};
    std::visit(PayloadWriter{object}, value);
    return object;
}

RemoteSignalMessage RemoteSignalMessage::fromJson(const core::JsonReader& reader) {
    if (auto version = reader.optionalField("protocolVersion"))
        RemoteProtocolVersion::fromJson(*version).validate(RemoteProtocolVersion::current().major);
    const auto kind = remoteSignalKindFromWireText(reader.required<std::string>("type"));
    if (!kind) return {Ignored{}};
    return readPayload(*kind, reader);
}

}  // namespace lumorra::protocol
