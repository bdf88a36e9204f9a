/*
 * Wraps another decoder and passes every call through unchanged, while writing trace events and
 * counting inputs and outputs. Both the trace and the counters may be null, and counting also
 * needs a known codec. Inputs are recorded around the inner decode() call, outputs inside the
 * callback that setCallback() installs on the inner decoder.
 */
#include "LumorraRemoteWebRTC/decoder/DiagnosticVideoDecoder.h"

#include "LumorraCore/async/Clock.h"

#include <chrono>

namespace lumorra::webrtc {
namespace {

double systemUptimeSeconds() {
    return std::chrono::duration<double>(core::defaultClock().uptime().time_since_epoch()).count();
}

}  // namespace

DiagnosticVideoDecoder::DiagnosticVideoDecoder(std::unique_ptr<VideoDecoder> inner,
                                               std::shared_ptr<RemotePathTrace> trace,
                                               std::optional<protocol::RemoteVideoCodec> codec,
                                               std::shared_ptr<WebRTCVideoCodecCounters> counters, Clock clock)
    : inner_(std::move(inner)),
      trace_(std::move(trace)),
      codec_(codec),
      counters_(std::move(counters)),
      clock_(clock ? std::move(clock) : Clock(&systemUptimeSeconds)) {}

void DiagnosticVideoDecoder::setCallback(Callback callback) {
    // Captures copies of the shared pointers and the clock rather than this, so the callback does
    // not depend on the wrapper's lifetime.
    inner_->setCallback([trace = trace_, codec = codec_, counters = counters_, clock = clock_,
                         callback = std::move(callback)](const VideoFrame& frame) {
        if (trace) trace->record("decoderOutput", clock(), {{"rtp", static_cast<double>(frame.timeStamp)}});
        // Counted before the frame is passed on.
        if (counters && codec) counters->recordDecoderOutput(*codec);
        if (callback) callback(frame);
    });
}

int DiagnosticVideoDecoder::startDecode(int numberOfCores) {
    const int result = inner_->startDecode(numberOfCores);
    if (trace_) trace_->record("decoderStart", clock_(), {{"result", static_cast<double>(result)}});
    return result;
}

int DiagnosticVideoDecoder::release() {
    // Recorded before the inner release, so the time marks the start of the teardown.
    if (trace_) trace_->record("decoderRelease", clock_());
    return inner_->release();
}

int DiagnosticVideoDecoder::decode(const EncodedImage& image, bool missingFrames,
                                   const std::optional<std::string>& info, std::int64_t renderTimeMs) {
    const auto rtp = static_cast<double>(image.rtpTimestamp);
    // Written before the inner call, so the input precedes its output in the trace even if the
    // decoder delivers before returning.
    if (trace_)
        trace_->record("decoderInput", clock_(),
                       {{"rtp", rtp},
                        {"bytes", static_cast<double>(image.bytes.size())},
                        {"missing", missingFrames ? 1.0 : 0.0},
                        {"key", image.frameType == VideoFrameType::key ? 1.0 : 0.0}});
    const int result = inner_->decode(image, missingFrames, info, renderTimeMs);
    if (counters_ && codec_) counters_->recordDecoderInput(*codec_, result);
    // Only a nonzero result gets an event of its own, but the counters above receive every result,
    // zero included.
    if (trace_ && result != 0)
        trace_->record("decoderResult", clock_(), {{"rtp", rtp}, {"result", static_cast<double>(result)}});
    return result;
}

}  // namespace lumorra::webrtc
