#pragma once

#include "LumorraRemoteProtocol/quality/RemoteVideoCodec.h"
#include "LumorraRemoteWebRTC/codec/WebRTCVideoCodecCounters.h"
#include "LumorraRemoteWebRTC/decoder/VideoDecoder.h"
#include "LumorraRemoteWebRTC/pathtrace/RemotePathTrace.h"

#include <functional>
#include <memory>
#include <optional>

namespace lumorra::webrtc {

// Forwards every call to one platform decoder unchanged, tracing start, release, inputs, failed decodes
// and outputs into the path trace it was made with, and counting the inputs, errors and outputs of an
// H.265 decoder. It holds no lock and no mutable state of its own.
class DiagnosticVideoDecoder final : public VideoDecoder {
public:
    // Seconds of monotonic uptime.
    using Clock = std::function<double()>;

    // `counters` only for an H.265 decoder. The clock defaults to the system's uptime.
    DiagnosticVideoDecoder(std::unique_ptr<VideoDecoder> inner, std::shared_ptr<RemotePathTrace> trace,
                           std::optional<protocol::RemoteVideoCodec> codec,
                           std::shared_ptr<WebRTCVideoCodecCounters> counters, Clock clock = {});

    void setCallback(Callback callback) override;
    int startDecode(int numberOfCores) override;
    int release() override;
    int decode(const EncodedImage& image, bool missingFrames, const std::optional<std::string>& info,
               std::int64_t renderTimeMs) override;
    std::string implementationName() const override { return inner_->implementationName(); }

    const std::shared_ptr<RemotePathTrace>& trace() const noexcept { return trace_; }
    const std::optional<protocol::RemoteVideoCodec>& codec() const noexcept { return codec_; }
    const std::shared_ptr<WebRTCVideoCodecCounters>& counters() const noexcept { return counters_; }

private:
    const std::unique_ptr<VideoDecoder> inner_;
    const std::shared_ptr<RemotePathTrace> trace_;
    const std::optional<protocol::RemoteVideoCodec> codec_;
    const std::shared_ptr<WebRTCVideoCodecCounters> counters_;
    const Clock clock_;
};

}  // namespace lumorra::webrtc
