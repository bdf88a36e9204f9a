#include "LumorraRemoteWebRTC/nat/WebRTCNativePortProbe.h"

#include "LumorraCore/text/Text.h"
#include "LumorraCore/text/Utf8.h"

#include <algorithm>
#include <limits>

namespace lumorra::webrtc {

namespace {

// A decimal number up to `maximum`: an optional "+", then ASCII digits (leading zeros allowed).
std::optional<std::uint64_t> decimal(std::string_view text, std::uint64_t maximum) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > maximum) return std::nullopt;
    }
    return value;
}

// The text of the candidate's tokens, for building a prediction.
std::string joined(const std::vector<std::string>& tokens) {
    std::string text;
    for (const std::string& token : tokens) {
        if (!text.empty()) text += ' ';
        text += token;
    }
    return text;
}

}  // namespace

bool WebRTCNativePortProbe::isUnicastIPv4(std::string_view address) {
    int octets[4] = {};
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = address.find('.', start);
        const std::string_view piece = address.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (count == 4 || piece.empty() || piece.size() > 3) return false;
        if (piece.size() > 1 && piece.front() == '0') return false;
        int value = 0;
        for (const char c : piece) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        if (value > 255) return false;
        octets[count++] = value;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (count != 4) return false;
    if (octets[0] == 0 || octets[0] == 127 || octets[0] >= 224) return false;
    return !(octets[0] == 169 && octets[1] == 254);
}

void WebRTCNativePortProbe::observe(const protocol::RemoteICECandidate& candidate) {
    const std::string& text = candidate.candidate;
    // A text that is not UTF-8 cannot come from signalling, and a prediction built from it could not go back.
    if (text.size() > maximumCandidateBytes || !core::isValidUtf8(text)) return;
    const std::vector<std::string_view> tokens = core::splitAtWhiteSpace(text);
    if (tokens.size() < 12 || tokens.size() % 2 != 0) return;

    if (!tokens[0].starts_with("candidate:") || tokens[1] != "1" || core::asciiLowercased(tokens[2]) != "udp") return;
    const auto priority = decimal(tokens[3], std::numeric_limits<std::uint32_t>::max());
    if (!priority || *priority == 0) return;
    if (!isUnicastIPv4(tokens[4])) return;
    const auto port = decimal(tokens[5], static_cast<std::uint64_t>(highestPort));
    if (!port || static_cast<std::int64_t>(*port) < lowestPort) return;
    if (tokens[6] != "typ" || tokens[7] != "srflx") return;

    std::map<std::string_view, std::string_view> attributes;
    for (std::size_t i = 8; i < tokens.size(); i += 2) {
        if (!attributes.emplace(tokens[i], tokens[i + 1]).second) return;
    }
    const auto relatedAddress = attributes.find("raddr");
    if (relatedAddress == attributes.end() || !isUnicastIPv4(relatedAddress->second)) return;
    const auto relatedPortText = attributes.find("rport");
    if (relatedPortText == attributes.end()) return;
    const auto relatedPort = decimal(relatedPortText->second, std::numeric_limits<std::uint16_t>::max());
    if (!relatedPort || *relatedPort == 0) return;
    const auto ufrag = attributes.find("ufrag");

    const auto observedPort = static_cast<std::int64_t>(*port);
    Endpoint endpoint{std::string(tokens[4]), observedPort, candidate.sdpMid, candidate.sdpMLineIndex};
    Group group{std::string(tokens[4]),
                std::string(relatedAddress->second),
                std::to_string(*relatedPort),
                candidate.sdpMid,
                candidate.sdpMLineIndex,
                ufrag == attributes.end() ? std::nullopt : std::optional<std::string>(ufrag->second)};

    // A real candidate for a predicted endpoint makes that prediction redundant, whatever happens below.
    std::erase_if(pending_, [&](const auto& entry) { return entry.first == endpoint; });

    auto existing = mappings_.find(group);
    if (existing == mappings_.end() && mappings_.size() >= maximumGroups) return;
    Mapping mapping = existing == mappings_.end() ? Mapping{{}, candidate} : existing->second;
    if (mapping.ports.size() >= maximumPortsPerGroup) return;
    if (!mapping.ports.insert(observedPort).second) return;
    const Mapping& stored = mappings_.insert_or_assign(group, std::move(mapping)).first->second;
    observed_.insert(std::move(endpoint));
    if (stored.ports.size() < 2) return;

    emitPredictions(group, stored, static_cast<std::uint32_t>(*priority), candidate);
}

void WebRTCNativePortProbe::emitPredictions(const Group& group, const Mapping& mapping, std::uint32_t observedPriority,
                                            const protocol::RemoteICECandidate& observedCandidate) {
    const std::vector<std::int64_t> ports(mapping.ports.begin(), mapping.ports.end());  // ascending
    std::vector<std::int64_t> guesses;
    for (std::size_t k = 1; k < ports.size(); ++k) {
        const std::int64_t step = ports[k] - ports[k - 1];
        if (step > maximumStep) continue;
        for (std::int64_t m = 1; m <= stepMultiples; ++m) {
            guesses.push_back(ports[k] + m * step);
            guesses.push_back(ports[k - 1] - m * step);
        }
    }
    for (const std::int64_t port : ports) {
        for (std::int64_t m = 1; m <= neighbourDistance; ++m) {
            guesses.push_back(port + m);
            guesses.push_back(port - m);
        }
    }

    if (proposed_.size() >= maximumProposals) return;
    const std::uint32_t priority = std::min(observedPriority - 1, maximumPriority);
    const std::vector<std::string_view> pieces = core::splitAtWhiteSpace(mapping.templateCandidate.candidate);
    std::vector<std::string> tokens(pieces.begin(), pieces.end());
    for (const std::int64_t port : guesses) {
        if (port < lowestPort || port > highestPort) continue;
        Endpoint endpoint{group.address, port, observedCandidate.sdpMid, observedCandidate.sdpMLineIndex};
        if (observed_.contains(endpoint)) continue;
        if (!proposed_.insert(endpoint).second) continue;

        tokens[0] = "candidate:lumorraprobe" + std::to_string(proposed_.size());
        tokens[3] = std::to_string(priority);
        tokens[5] = std::to_string(port);
        pending_.emplace_back(std::move(endpoint), protocol::RemoteICECandidate{joined(tokens), observedCandidate.sdpMid,
                                                                                observedCandidate.sdpMLineIndex});
        if (proposed_.size() >= maximumProposals) return;
    }
}

std::optional<protocol::RemoteICECandidate> WebRTCNativePortProbe::next() {
    if (pending_.empty()) return std::nullopt;
    ++submittedCount_;
    protocol::RemoteICECandidate candidate = std::move(pending_.front().second);
    pending_.erase(pending_.begin());
    return candidate;
}

std::vector<protocol::RemoteICECandidate> WebRTCNativePortProbe::pending() const {
    std::vector<protocol::RemoteICECandidate> candidates;
    candidates.reserve(pending_.size());
    for (const auto& entry : pending_) candidates.push_back(entry.second);
    return candidates;
}

}  // namespace lumorra::webrtc
