#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

// The values that cross the WebRTC framework seam: descriptions, candidates, states, channel options and raw
// statistics, in our own types so that no framework header reaches a caller.
namespace lumorra::webrtc::rtc {

enum class RtcSdpType { offer, prAnswer, answer, rollback };

struct RtcSessionDescription {
    RtcSdpType type = RtcSdpType::offer;
    std::string sdp;

    bool operator==(const RtcSessionDescription&) const = default;
};

// A trickled candidate: its "candidate:..." line and the media line it belongs to.
struct RtcIceCandidate {
    std::string sdp;
    std::optional<std::string> sdpMid;
    std::optional<int> sdpMLineIndex;  // missing means the first media line

    bool operator==(const RtcIceCandidate&) const = default;
};

enum class RtcSignalingState { stable, haveLocalOffer, haveLocalPrAnswer, haveRemoteOffer, haveRemotePrAnswer, closed };
enum class RtcIceConnectionState { newState, checking, connected, completed, failed, disconnected, closed };
enum class RtcIceGatheringState { newState, gathering, complete };
enum class RtcPeerConnectionState { newState, connecting, connected, disconnected, failed, closed };
enum class RtcDataChannelState { connecting, open, closing, closed };

const char* toText(RtcSignalingState state);
const char* toText(RtcIceConnectionState state);
const char* toText(RtcIceGatheringState state);
const char* toText(RtcPeerConnectionState state);
const char* toText(RtcDataChannelState state);

// Options of a new data channel; maxRetransmits -1 is fully reliable. At most one of maxRetransmits and
// maxPacketLifeTime (ms) limits a partly reliable channel. A negotiated channel is opened by both sides
// with the same id (0-65534), without an open message; id -1 lets the framework choose.
struct RtcDataChannelInit {
    // Positional, so that the common {ordered, maxRetransmits} stays short.
    RtcDataChannelInit(bool ordered = true, int maxRetransmits = -1, int maxPacketLifeTime = -1, bool negotiated = false,
                       int id = -1, std::string protocol = {})
        : ordered(ordered),
          maxRetransmits(maxRetransmits),
          maxPacketLifeTime(maxPacketLifeTime),
          negotiated(negotiated),
          id(id),
          protocol(std::move(protocol)) {}

    bool ordered = true;
    int maxRetransmits = -1;
    int maxPacketLifeTime = -1;
    bool negotiated = false;
    int id = -1;
    std::string protocol;

    bool operator==(const RtcDataChannelInit&) const = default;
};

// One end of the selected candidate pair.
struct RtcCandidateEndpoint {
    std::string address;
    unsigned port = 0;
    std::string candidateType;  // "host", "srflx", "prflx", "relay"
    std::string protocol;       // "udp", "tcp"

    bool operator==(const RtcCandidateEndpoint&) const = default;
};

struct RtcCandidatePair {
    RtcCandidateEndpoint local;
    RtcCandidateEndpoint remote;

    bool operator==(const RtcCandidatePair&) const = default;
};

// The endpoint as a candidate line ("candidate:0 1 <protocol> 0 <address> <port> typ <type>"), for the
// readers of candidate lines (the ICE diagnostics).
std::string candidateLine(const RtcCandidateEndpoint& endpoint);

// One entry of the framework's statistics report as it came: nested structures are kept as their text.
using RtcStatsMember = std::variant<bool, std::int64_t, std::uint64_t, double, std::string>;

struct RtcStatsEntry {
    std::string id;
    std::string type;        // "transport", "candidate-pair", "local-candidate", "inbound-rtp", ...
    double timestampMs = 0;  // the framework's clock, in milliseconds
    std::map<std::string, RtcStatsMember> members;
    // The members that were nested structures (their text is in `members`).
    std::set<std::string> nestedMembers;

    bool operator==(const RtcStatsEntry&) const = default;
};

}  // namespace lumorra::webrtc::rtc
