#pragma once

#include "LumorraRemoteWebRTC/diagnostics/WebRTCIceDiagnosticRecord.h"
#include "LumorraRemoteWebRTC/stats/WebRTCStatistic.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::webrtc {

// Diagnostic records from what ICE shows: single candidate texts and a connection's statistics report.
// Input that does not qualify gives no record or a left-out field; nothing here throws or masks.
struct WebRTCIceDiagnostics {
    WebRTCIceDiagnostics() = delete;

    // Most entries a snapshot holds; the relevant ones come first, so the cap drops others before them.
    static constexpr std::size_t snapshotLimit = 128;

    // The loggable form of an ICE server URL: "<scheme>:<host>[:<port>]" in lower case, without the query.
    // None for no URL, one above 1,024 bytes, a scheme other than stun, stuns, turn and turns, a user part,
    // a path, an empty host or a port outside 1 to 65,535.
    static std::optional<std::string> serverEndpoint(std::optional<std::string_view> url) noexcept;

    // A record of kind "candidate" for one SDP candidate attribute value ("candidate:..."), with the
    // direction word and, when given and loggable, the server endpoint; none for an unusable text.
    static std::optional<WebRTCIceDiagnosticRecord> candidate(
        std::string_view text, std::string_view direction,
        std::optional<std::string_view> serverURL = std::nullopt) noexcept;

    // The candidate-pair ids the transports name as selected, distinct and ascending.
    static std::vector<std::string> selectedPairIDs(std::span<const WebRTCStatistic> report);

    // One record per candidate and candidate-pair statistic, relevant ones (selected or nominated pairs
    // and their candidates) first, each part by id; at most snapshotLimit.
    static std::vector<WebRTCIceDiagnosticRecord> snapshot(std::span<const WebRTCStatistic> report);

    // Exactly one record of kind "iceSummary": counts, sums of the pair counters, the DTLS state of a
    // lone transport and what the selected pair's local candidate is.
    static WebRTCIceDiagnosticRecord summary(std::span<const WebRTCStatistic> report);
};

}  // namespace lumorra::webrtc
