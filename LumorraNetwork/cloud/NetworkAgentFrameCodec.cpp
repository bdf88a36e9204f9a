/*
 * Translates agent frames between JSON text and typed values. Decoding goes from a size check
 * through strict parsing to a decoder chosen by the "type" member; a frame that cannot be parsed,
 * has another type or lacks a required member gives no value instead of an exception. Encoding
 * visits the outbound variant, builds an object, stamps the version and writes it canonically.
 * Nested signal messages pass through RemoteSignalCodec in both directions.
 */
#include "LumorraNetwork/cloud/NetworkAgentFrameCodec.h"

#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalCodec.h"

#include <algorithm>
#include <exception>

namespace lumorra::network {

namespace {

using Frame = NetworkAgentFrame;
using Outbound = NetworkAgentOutbound;

// Merges several lambdas into one visitor, so std::visit picks the call operator by the variant's
// alternative. An alternative without a matching lambda does not compile.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// The pointer refers into the given object and is valid only while that object lives unchanged;
// null means the key is absent, which the helpers below accept as input.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> text(const nlohmann::json& object, const char* key) {
    const nlohmann::json* value = member(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// A JSON number without a fraction that fits int64.
std::optional<std::int64_t> integral(const nlohmann::json* value) {
    if (!value || !value->is_number()) return std::nullopt;
    try {
        return core::JsonReader(*value).read<std::int64_t>();
    } catch (const core::JsonReadError&) {
        return std::nullopt;
    }
}

std::optional<Frame> decodePolicy(const nlohmann::json& object) {
    std::optional<std::string> access = text(object, "access");
    const std::optional<std::int64_t> revision = integral(member(object, "revision"));
    if (!access || !revision) return std::nullopt;
    // A missing or non-integral lease does not reject the policy; it takes the default, unlike
    // access and revision, which are required.
    const std::int64_t leaseMs = integral(member(object, "leaseMs")).value_or(NetworkAgentFrameCodec::defaultLeaseMs);
    return Frame{Frame::Policy{std::move(*access), *revision, leaseMs}};
}

std::optional<Frame> decodeRevoke(const nlohmann::json& object) {
    std::optional<std::string> reason = text(object, "reason");
    const std::optional<std::int64_t> revision = integral(member(object, "revision"));
    const nlohmann::json* ids = member(object, "sessionIds");
    if (!reason || !revision || !ids) return std::nullopt;
    // An empty optional stands for every session, as "all" leaves it. An empty array instead
    // yields an empty list, which names no session, so the two must not be merged.
    Frame::Revoke revoke{std::nullopt, std::move(*reason), *revision};
    if (ids->is_string()) {
        if (ids->get_ref<const std::string&>() != "all") return std::nullopt;
    } else if (ids->is_array()) {
        std::vector<std::string> list;
        for (const nlohmann::json& id : *ids) {
            // One element that is not a string rejects the whole frame, so a revocation is never
            // applied to just part of its list.
            if (!id.is_string()) return std::nullopt;
            list.push_back(id.get<std::string>());
        }
        revoke.sessionIds = std::move(list);
    } else {
        return std::nullopt;
    }
    return Frame{std::move(revoke)};
}

std::optional<Frame> decodeSessionOffered(const nlohmann::json& object) {
    std::optional<std::string> sessionId = text(object, "sessionId");
    std::optional<NetworkPeerInfo> source = NetworkPeerInfo::fromJson(member(object, "source"));
    if (!sessionId || !source) return std::nullopt;
    return Frame{Frame::SessionOffered{std::move(*sessionId), std::move(*source),
                                       NetworkAgentFrameCodec::iceServers(member(object, "iceServers"))}};
}

std::optional<Frame> decodeSignal(const nlohmann::json& object) {
    std::optional<std::string> sessionId = text(object, "sessionId");
    const nlohmann::json* nested = member(object, "frame");
    if (!sessionId || !nested || !nested->is_object()) return std::nullopt;
    // The signalling codec sees the nested message as bytes, so its own checks and limits apply.
    std::optional<protocol::RemoteSignalMessage> message;
    try {
        const std::string bytes = core::writeCanonicalJson(*nested);
        message = protocol::RemoteSignalCodec::decode(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // A message the signalling codec decodes but marks as ignored yields no frame, just as a
    // malformed one does.
    if (message->kind() == protocol::RemoteSignalMessage::Kind::ignored) return std::nullopt;
    return Frame{Frame::Signal{std::move(*sessionId), std::move(*message)}};
}

std::optional<Frame> decodeObject(const nlohmann::json& object) {
    const std::optional<std::string> type = text(object, "type");
    if (!type) return std::nullopt;
    // A frame without a version is accepted like version 1, while an integral version such as 2
    // drops the frame whatever its type.
    if (const std::optional<std::int64_t> version = integral(member(object, "v")); version && *version != 1) {
        return std::nullopt;
    }
    if (*type == "policy") return decodePolicy(object);
    if (*type == "revoke") return decodeRevoke(object);
    if (*type == "session_offered") return decodeSessionOffered(object);
    if (*type == "signal") return decodeSignal(object);
    if (*type == "session_closed") {
        std::optional<std::string> sessionId = text(object, "sessionId");
        if (!sessionId) return std::nullopt;
        return Frame{Frame::SessionClosed{std::move(*sessionId), text(object, "reason").value_or("source_closed")}};
    }
    if (*type == "directory_changed") return Frame{Frame::DirectoryChanged{}};
    if (*type == "error") {
        std::optional<std::string> code = text(object, "code");
        if (!code) return std::nullopt;
        return Frame{Frame::Error{std::move(*code), text(object, "sessionId")}};
    }
    return std::nullopt;
}

// Accepts "urls" as one string or as a non-empty array of strings; an empty array or a single
// non-string drops the whole server. Username and credential stay unset when absent or not text.
std::optional<protocol::RemoteICEServer> iceServer(const nlohmann::json& entry) {
    protocol::RemoteICEServer server;
    const nlohmann::json* urls = member(entry, "urls");
    if (!urls) return std::nullopt;
    if (urls->is_string()) {
        server.urls.push_back(urls->get<std::string>());
    } else if (urls->is_array() && !urls->empty()) {
        for (const nlohmann::json& url : *urls) {
            if (!url.is_string()) return std::nullopt;
            server.urls.push_back(url.get<std::string>());
        }
    } else {
        return std::nullopt;
    }
    server.username = text(entry, "username");
    server.credential = text(entry, "credential");
    return server;
}

nlohmann::json outboundObject(const Outbound& frame) {
    return std::visit(
        Overloaded{
            [](const Outbound::RevokedAck& ack) {
                return nlohmann::json{{"type", "revoked_ack"}, {"revision", ack.revision}};
            },
            [](const Outbound::Signal& signal) {
                // The codec returns bytes, which are parsed again so that the message is nested as
                // a JSON object and not as a quoted string.
                const std::vector<std::uint8_t> encoded = protocol::RemoteSignalCodec::encode(signal.frame);
                return nlohmann::json{{"type", "signal"},
                                      {"sessionId", signal.sessionId},
                                      {"frame", nlohmann::json::parse(encoded.begin(), encoded.end())}};
            },
            [](const Outbound::SessionReport& report) {
                nlohmann::json object{{"type", "session_report"}, {"sessionId", report.sessionId}, {"state", report.state}};
                // Unset values are left out of the object altogether, not written as null, so a
                // report carries only what is known.
                if (report.path) object["path"] = std::string(wireText(*report.path));
                if (report.relay) object["relay"] = *report.relay;
                if (report.bytesSent) object["bytesSent"] = *report.bytesSent;
                if (report.bytesReceived) object["bytesReceived"] = *report.bytesReceived;
                if (report.streams) object["streams"] = *report.streams;
                if (report.endReason) object["endReason"] = *report.endReason;
                return object;
            },
            [](const Outbound::CloseSession& close) {
                return nlohmann::json{{"type", "close_session"}, {"sessionId", close.sessionId}, {"reason", close.reason}};
            },
            [](const Outbound::Renew&) { return nlohmann::json{{"type", "renew"}}; },
        },
        frame.value);
}

}  // namespace

std::optional<NetworkAgentFrame> NetworkAgentFrameCodec::decode(std::string_view text) {
    // The size is checked before parsing, so an oversized frame costs no parse.
    if (text.size() > maximumFrameBytes) return std::nullopt;
    nlohmann::json object;
    try {
        object = core::parseStrictJson(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!object.is_object()) return std::nullopt;
    return decodeObject(object);
}

std::string NetworkAgentFrameCodec::encode(const NetworkAgentOutbound& frame) {
    nlohmann::json object = outboundObject(frame);
    // The version is stamped here once for all frame kinds, so the visitor's lambdas need not set
    // it.
    object["v"] = 1;
    return core::writeCanonicalJson(object);
}

std::vector<protocol::RemoteICEServer> NetworkAgentFrameCodec::iceServers(const nlohmann::json* value) {
    if (!value || !value->is_array()) return {};
    // An entry that is not an object voids the whole list, even when it lies past the limit. An
    // object with unusable urls is milder: the loop below skips just that one.
    if (!std::all_of(value->begin(), value->end(), [](const nlohmann::json& entry) { return entry.is_object(); })) {
        return {};
    }
    std::vector<protocol::RemoteICEServer> servers;
    // The limit counts entries looked at, not servers accepted: when one within it is skipped, the
    // entry just past it does not move up.
    const std::size_t considered = std::min(value->size(), maximumIceServers);
    for (std::size_t i = 0; i < considered; ++i) {
        if (std::optional<protocol::RemoteICEServer> server = iceServer((*value)[i])) servers.push_back(std::move(*server));
    }
    return servers;
}

}  // namespace lumorra::network
