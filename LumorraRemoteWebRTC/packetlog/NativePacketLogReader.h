#pragma once

#include "LumorraRemoteWebRTC/packetlog/NativePacketLog.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace lumorra::webrtc {

// Decodes a native event log one packet event at a time, so that a caller can pause between two
// events (the export awaits a trace drain every 500 events, also inside one compound RTCP packet).
class NativePacketLogReader {
public:
    struct Event {
        std::string_view stage;
        double time = 0;
        NativePacketLog::Values values;
    };

    // Throws NativePacketLog::Invalid malformed for a log above 16,777,216 bytes. `data` must outlive
    // the reader.
    NativePacketLogReader(std::span<const std::uint8_t> data, double startLower, double startUpper);

    // The next packet event, or nullopt at the end of a complete log; throws NativePacketLog::Invalid.
    std::optional<Event> next();

private:
    // What remains of an RTCP packet whose sub-packets are being emitted.
    struct RtcpWalk {
        std::span<const std::uint8_t> data;
        std::size_t position = 0;
        bool incoming = false;
        double time = 0;
    };

    std::optional<Event> event(std::span<const std::uint8_t> message);
    std::optional<Event> rtp(std::span<const std::uint8_t> message, double time);
    void beginRtcp(std::span<const std::uint8_t> message, double time);
    std::optional<Event> stepRtcp();

    NativePacketLog::Cursor top_;
    const double startLower_;
    const double startUpper_;
    bool startSeen_ = false;
    bool endSeen_ = false;
    std::optional<RtcpWalk> walk_;
};

}  // namespace lumorra::webrtc
