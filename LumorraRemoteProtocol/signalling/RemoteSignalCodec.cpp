#include "LumorraRemoteProtocol/signalling/RemoteSignalCodec.h"

#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraRemoteProtocol/input/RemoteInputEpoch.h"
#include "LumorraRemoteProtocol/wire/RemoteWireError.h"

#include <algorithm>
#include <array>

namespace lumorra::protocol {

namespace {

using Message = RemoteSignalMessage;

[[noreturn]] void invalid(const std::string& what) { throw RemoteWireError::invalidValue(what); }

// A text of 1 to `maximum` bytes.
void requireText(const std::string& text, std::size_t maximum, const char* field) {
    if (text.empty() || text.size() > maximum) invalid(std::string(field) + " must be 1 to " + std::to_string(maximum) + " bytes");
}
void requireOptionalText(const std::optional<std::string>& text, std::size_t maximum, const char* field) {
    if (text) requireText(*text, maximum, field);
}
// Absent, or at most `maximum` bytes (an empty text passes).
void requireAtMost(const std::optional<std::string>& text, std::size_t maximum, const char* field) {
    if (text && text->size() > maximum) invalid(std::string(field) + " is longer than " + std::to_string(maximum) + " bytes");
}
void requirePorts(const std::vector<std::uint16_t>& ports, std::size_t maximum, const char* field) {
    if (ports.size() > maximum || std::find(ports.begin(), ports.end(), 0) != ports.end())
        invalid(std::string(field) + " must hold at most " + std::to_string(maximum) + " non-zero ports");
}

bool hasIceScheme(const std::string& url) {
    constexpr std::array<std::string_view, 4> kSchemes{"stun:", "stuns:", "turn:", "turns:"};
    return std::any_of(kSchemes.begin(), kSchemes.end(), [&](std::string_view scheme) { return url.starts_with(scheme); });
}

// The content rules of each kind; the first rule broken throws.
struct Validator {
    void operator()(const Message::Description& m) const {
        const RemoteSessionDescription& d = m.description;
        if (d.sdp.size() > RemoteSignalCodec::maximumDescriptionBytes)
            throw RemoteWireError::messageTooLarge("sdp is longer than 1048576 bytes");
        if (d.type != RemoteSDPType::offer() && d.type != RemoteSDPType::answer()) invalid("sdp type must be offer or answer");
        if (d.sdp.empty()) invalid("sdp is empty");
    }
    void operator()(const Message::Candidate& m) const {
        const RemoteICECandidate& c = m.candidate;
        if (c.candidate.size() > RemoteSignalCodec::maximumCandidateBytes)
            throw RemoteWireError::messageTooLarge("candidate is longer than 16384 bytes");
        if (c.candidate.empty()) invalid("candidate is empty");
        requireAtMost(c.sdpMid, 256, "sdpMid");
        if (c.sdpMLineIndex && (*c.sdpMLineIndex < 0 || *c.sdpMLineIndex > 65'535)) invalid("sdpMLineIndex out of range");
    }
    void operator()(const Message::IceServers& m) const {
        if (m.servers.empty() || m.servers.size() > 16) invalid("iceServers must hold 1 to 16 servers");
        for (const RemoteICEServer& server : m.servers) {
            if (server.urls.empty() || server.urls.size() > 8) invalid("a server must have 1 to 8 urls");
            if (!std::all_of(server.urls.begin(), server.urls.end(), hasIceScheme)) invalid("url scheme");
            requireAtMost(server.username, 512, "username");
            requireAtMost(server.credential, 1'024, "credential");
        }
    }
    void operator()(const Message::Path& m) const {
        const RemoteTransportPath& path = m.path.path;
        if (path != RemoteTransportPath::lan() && path != RemoteTransportPath::p2p() &&
            path != RemoteTransportPath::relay() && path != RemoteTransportPath::tcpFallback())
            invalid("unknown path");
        requireAtMost(m.path.region, 64, "region");
    }
    void operator()(const Message::ControlReady& m) const {
        if (m.inputEpoch > RemoteInputEpoch::maximumSafeInteger) invalid("inputEpoch above 2^53 - 1");
    }
    void operator()(const Message::Close& m) const { requireText(m.reason, 64, "reason"); }
    void operator()(const Message::NatPunch& m) const {
        const RemoteNatPunchPayload& p = m.payload;
        requireText(p.generation, 128, "generation");
        requireAtMost(p.profile.mappedAddress, 64, "mappedAddress");
        requirePorts(p.profile.mappedPorts, 8, "mappedPorts");
        if (p.profile.localPort == 0) invalid("localPort is 0");
        requirePorts(p.extraMappedPorts, 16, "extraMappedPorts");
        if (!p.tokenBytes()) invalid("token must be 32 hexadecimal digits");
        if (p.observedHost.has_value() != p.observedPort.has_value()) invalid("observedHost and observedPort go together");
        requireOptionalText(p.observedHost, 64, "observedHost");
        if (p.observedPort == 0) invalid("observedPort is 0");
    }
    void operator()(const Message::RestartRequest& m) const { requireOptionalText(m.reason, 64, "reason"); }
    void operator()(const Message::Join& m) const {
        requireText(m.sessionId, 128, "sessionId");
        requireText(m.generation, 64, "generation");
        requireOptionalText(m.hostId, 128, "hostId");
    }
    void operator()(const Message::Leave& m) const { requireText(m.sessionId, 128, "sessionId"); }
    void operator()(const Message::SessionOffered& m) const {
        requireText(m.sessionId, 128, "sessionId");
        requireText(m.hostId, 128, "hostId");
    }
    void operator()(const Message::Identity& m) const {
        requireText(m.identity.keyId, 256, "keyId");
        requireText(m.identity.fingerprint, 256, "fingerprint");
        requireText(m.identity.signature, 256, "signature");
    }
    void operator()(const Message::ControlReadyRequest&) const {}
    void operator()(const Message::RoomReady&) const {}
    void operator()(const Message::Ignored&) const {}
};

void requireWithinFrame(std::size_t size, Message::Kind kind) {
    if (size > RemoteSignalCodec::frameLimit(kind))
        throw RemoteWireError::messageTooLarge("message of " + std::to_string(size) + " bytes");
}

}  // namespace

std::vector<std::uint8_t> RemoteSignalCodec::encode(const RemoteSignalMessage& message) {
    std::visit(Validator{}, message.value);
    std::string text;
    try {
        text = core::writeCanonicalJson(message.toJson(), {core::JsonSlash::escaped});
    } catch (const core::JsonWriteError& error) {
        // Only a text that is not UTF-8 can get here: no valid message holds one.
        invalid(error.what());
    }
    requireWithinFrame(text.size(), message.kind());
    return {text.begin(), text.end()};
}

RemoteSignalMessage RemoteSignalCodec::decode(std::span<const std::uint8_t> data) {
    if (data.size() > maximumReceivedBytes) throw RemoteWireError::messageTooLarge("received buffer over 1049600 bytes");
    const nlohmann::json value = core::parseStrictJson(data);
    RemoteSignalMessage message = RemoteSignalMessage::fromJson(core::JsonReader(value));
    std::visit(Validator{}, message.value);
    requireWithinFrame(data.size(), message.kind());
    return message;
}

}  // namespace lumorra::protocol
