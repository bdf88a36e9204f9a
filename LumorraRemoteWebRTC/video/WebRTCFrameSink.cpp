#include "LumorraRemoteWebRTC/video/WebRTCFrameSink.h"

#include "LumorraCore/async/Clock.h"
#include "LumorraCore/text/ShortestDecimal.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCDiag.h"
#include "LumorraRemoteWebRTC/video/PixelBufferVideoBuffer.h"
#include "LumorraRemoteWebRTC/video/RemoteVideoFrameMarker.h"

#include <libyuv.h>

#include <cxxabi.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <typeinfo>

namespace lumorra::webrtc {
namespace {

std::int64_t systemUptimeNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(core::defaultClock().uptime().time_since_epoch())
        .count();
}

// The type's own name, without its namespaces.
std::string unqualifiedName(const std::type_info& type) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : type.name();
    std::free(demangled);
    if (const auto colon = name.rfind("::"); colon != std::string::npos) name.erase(0, colon + 2);
    return name;
}

}  // namespace

WebRTCFrameSink::WebRTCFrameSink(std::shared_ptr<RemotePathTrace> trace, Handler handler,
                                 core::asio::any_io_executor executor, Clock clock, Log log,
                                 NV12PixelBufferPool::Allocate allocate)
    : trace_(std::move(trace)),
      clock_(clock ? std::move(clock) : Clock(&systemUptimeNs)),
      log_(log ? std::move(log) : Log([](std::string_view line) { WebRTCDiag::log(line); })),
      framePump_(queueLabel, std::move(executor),
                 [converter = std::make_shared<DecodedFrameConverter>(
                      std::move(handler), NV12PixelBufferPool(std::move(allocate)))](PendingDecodedFrame frame) {
                     (*converter)(std::move(frame));
                 }) {}

bool WebRTCFrameSink::takeFirstLine() {
    std::scoped_lock hold(lock_);
    return !std::exchange(loggedBufferType_, true);
}

void WebRTCFrameSink::setSize(double width, double height) {
    if (takeFirstLine()) log_("sink setSize " + core::shortestDecimal(width) + "x" + core::shortestDecimal(height));
}

void WebRTCFrameSink::setNextFrameIdForTesting(std::uint64_t id) {
    std::scoped_lock hold(lock_);
    nextFrameId_ = id;
}

void WebRTCFrameSink::renderFrame(const VideoFrame& frame) {
    if (!frame.buffer) return;
    const std::int64_t now = clock_();
    if (trace_)
        trace_->record("sinkCallback", static_cast<double>(now) / 1e9,
                       {{"rtp", static_cast<double>(frame.timeStamp)},
                        {"pumpDropped", static_cast<double>(framePump_.dropped())}});
    if (takeFirstLine()) {
        // Dereferenced outside typeid: clang warns of an expression evaluated for its dynamic type.
        const auto& buffer = *frame.buffer;
        log_("sink buffer type: " + unqualifiedName(typeid(buffer)) + " w=" + std::to_string(frame.width()) +
             " h=" + std::to_string(frame.height()));
    }

    // The marker is read here, for every frame, before the pump may drop it.
    DecodedFrameStorage storage;
    std::optional<std::uint32_t> token;
    if (const auto* native = dynamic_cast<const PixelBufferVideoBuffer*>(frame.buffer.get())) {
        token = RemoteVideoFrameMarker::detect(*native->pixelBuffer());
        storage.value = DecodedFrameStorage::Native{native->pixelBuffer()};
    } else {
        std::shared_ptr<const I420Buffer> i420 = frame.buffer->toI420();
        if (!i420) return;
        token = RemoteVideoFrameMarker::detect(i420->dataY(), i420->width(), i420->height(), i420->strideY());
        storage.value = DecodedFrameStorage::I420{std::move(i420), frame.colorSpace};
    }
    std::uint64_t id = 0;
    {
        std::scoped_lock hold(lock_);
        id = nextFrameId_++;  // wraps to 0 after the largest value
    }
    protocol::RemoteDecodedFrame metadata;
    metadata.frameId = id;
    metadata.width = frame.width();
    metadata.height = frame.height();
    metadata.renderTimestampNs = static_cast<std::uint64_t>(std::max<std::int64_t>(frame.timeStampNs, 0));
    metadata.rtpTimestamp = frame.timeStamp;
    metadata.decodeTimestampNs = static_cast<std::uint64_t>(std::max<std::int64_t>(now, 0));
    const bool priority = token.has_value();
    framePump_.submit(PendingDecodedFrame{std::move(storage), metadata, token}, priority);
}

void WebRTCFrameSink::onFrame(const rtc::RtcDecodedVideoFrame& frame) {
    if (frame.width < 1 || frame.height < 1) return;
    auto copy = std::make_shared<MutableI420Buffer>(frame.width, frame.height);
    const std::uint8_t* base = frame.data.data();
    libyuv::I420Copy(base + frame.offsets[0], frame.strides[0], base + frame.offsets[1], frame.strides[1],
                     base + frame.offsets[2], frame.strides[2], copy->mutableDataY(), copy->strideY(),
                     copy->mutableDataU(), copy->strideU(), copy->mutableDataV(), copy->strideV(), frame.width,
                     frame.height);
    VideoFrame video;
    video.buffer = std::move(copy);
    video.timeStampNs = frame.timestampUs * 1000;
    video.colorSpace = frame.colorSpace;
    renderFrame(video);
}

}  // namespace lumorra::webrtc
