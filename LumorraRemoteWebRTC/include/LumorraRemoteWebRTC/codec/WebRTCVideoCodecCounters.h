#pragma once

#include "LumorraRemoteProtocol/quality/RemoteVideoCodec.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string_view>

namespace lumorra::webrtc {

// Per-codec counts since creation, written by the encoder and decoder wrappers (their threads) and read
// by the engine. One per engine.
class WebRTCVideoCodecCounters {
public:
    struct Snapshot {
        std::int64_t encoderInitFailures = 0;
        std::int64_t decoderInputs = 0;
        std::int64_t decoderOutputs = 0;
        std::int64_t decoderErrors = 0;

        bool operator==(const Snapshot&) const = default;
    };

    // Counts a failed start (status ≠ 0) of an encoder whose name parses as a codec.
    void recordEncoderStart(std::string_view codecName, int result);
    // One decode call: an input, and an error for a status ≠ 0.
    void recordDecoderInput(protocol::RemoteVideoCodec codec, int result);
    // One decoded frame passed on.
    void recordDecoderOutput(protocol::RemoteVideoCodec codec);

    // All zero for a codec never counted.
    Snapshot snapshot(protocol::RemoteVideoCodec codec) const;

private:
    mutable std::mutex lock_;
    std::map<protocol::RemoteVideoCodec, Snapshot> values_;
};

}  // namespace lumorra::webrtc
