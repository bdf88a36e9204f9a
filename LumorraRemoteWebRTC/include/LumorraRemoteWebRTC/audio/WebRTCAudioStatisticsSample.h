#pragma once

#include "LumorraRemoteWebRTC/audio/WebRTCAudioEvidence.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCIceDiagnosticRecord.h"

#include <cstdint>
#include <optional>
#include <string>

namespace lumorra::webrtc {

// The audio of one statistics tick: packet, byte and sample growth since the previous tick, the received
// level, and the evidence of the system-audio ring (`capture`) and of the audio receiver (`playout`).
struct WebRTCAudioStatisticsSample {
    std::optional<std::int64_t> packetsSentDelta;
    std::optional<std::int64_t> bytesSentDelta;
    std::optional<std::int64_t> packetsReceivedDelta;
    std::optional<std::int64_t> bytesReceivedDelta;
    std::optional<std::int64_t> samplesReceivedDelta;
    std::optional<std::int64_t> concealedSamplesDelta;
    std::optional<double> audioLevel;
    std::optional<WebRTCAudioEvidence> capture;
    std::optional<WebRTCAudioEvidence> playout;

    // For the engine's statistics line: empty, or one space and the sending and receiving parts.
    std::string logSuffix() const;
    // Kind "audio", one decimal text per present value.
    WebRTCIceDiagnosticRecord diagnosticRecord() const;
    // The journal takes the record only when this holds.
    bool hasAnyField() const;

    bool operator==(const WebRTCAudioStatisticsSample&) const = default;
};

}  // namespace lumorra::webrtc
