#include "LumorraRemoteWebRTC/video/WebRTCVideoSource.h"

#include "LumorraCore/async/Clock.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCDiag.h"
#include "LumorraRemoteWebRTC/video/PixelBufferVideoBuffer.h"
#include "LumorraRemoteWebRTC/video/WebRTCVideoSourceGeometry.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <future>

namespace lumorra::webrtc {
namespace {

double systemUptimeSeconds() {
    return std::chrono::duration<double>(core::defaultClock().uptime().time_since_epoch()).count();
}

bool withinPlatformBounds(std::int64_t width, std::int64_t height, std::int64_t fps) {
    return width >= 1 && width <= 7680 && height >= 1 && height <= 4320 && fps >= 1 && fps <= 120;
}

}  // namespace

WebRTCVideoSource::WebRTCVideoSource(std::shared_ptr<rtc::RtcVideoSource> source,
                                     std::shared_ptr<OutboundFrameMarkerTracker> tracker,
                                     core::asio::any_io_executor executor, Clock clock, Log log)
    : native_(std::make_shared<NativeVideoObjects>()),
      encoderTracker_(std::move(tracker)),
      configurationQueue_(core::asio::make_strand(executor)),
      clock_(clock ? std::move(clock) : Clock(&systemUptimeSeconds)),
      log_(log ? std::move(log) : Log([](std::string_view line) { WebRTCDiag::log(line); })),
      framePump_(framePumpLabel, executor, Delivery{native_, encoderTracker_, clock_}) {
    native_->source = std::move(source);
}

WebRTCVideoSource::~WebRTCVideoSource() = default;

std::shared_ptr<RemotePathTrace> WebRTCVideoSource::trace() const {
    if (!encoderTracker_ || !encoderTracker_->pathTraceSlot()) return nullptr;
    return encoderTracker_->pathTraceSlot()->trace();
}

void WebRTCVideoSource::push(std::shared_ptr<platform::PixelBuffer> pixelBuffer, WebRTCVideoRotation rotation,
                             std::int64_t timestampNs, bool hasNewContent, bool isReplay,
                             std::optional<std::uint32_t> frameMarkerToken,
                             std::function<void(std::uint32_t)> onFrameMarkerEncoded) {
    if (!pixelBuffer) return;
    const std::int64_t width = pixelBuffer->width();
    const std::int64_t height = pixelBuffer->height();
    const double now = clock_();
    std::optional<protocol::RemoteVideoAdaptGate::Setting> request;
    SizeChangeHandler handler;
    {
        std::scoped_lock hold(adaptLock_);
        // The revision moves before this frame's update is counted: the new baseline leaves it out.
        if (std::pair(width, height) != inputDimensions_) raiseRevisionLocked();
        inputDimensions_ = {width, height};
        if (hasNewContent) ++contentDemand_.updates;
        progress_.count(hasNewContent, isReplay, now);
        const auto [outputWidth, outputHeight] = WebRTCVideoSourceGeometry::outputSize(
            width, height, resolutionScale_, maximumDimension_, minimumDimension_);
        request = adaptGate_.consume(outputWidth, outputHeight, frameRateLimit_);
        if (request) handler = sizeChangeHandler_;
    }
    if (request) {
        if (handler)
            handler(request->width, request->height, request->fps);
        else
            applyAdapt(request->width, request->height, request->fps, true);
    }
    if (auto path = trace())
        path->record("sourcePush", clock_(),
                     {{"sourceNs", static_cast<double>(timestampNs)},
                      {"pumpDropped", static_cast<double>(framePump_.dropped())}});

    const bool priority = frameMarkerToken.has_value();
    const std::int64_t n = framePump_.submit(
        PendingVideoFrame{std::move(pixelBuffer), rotation, timestampNs, frameMarkerToken,
                          std::move(onFrameMarkerEncoded)},
        priority);
    if (n == 1 || n % 100 == 0)
        log_("videoSource push #" + std::to_string(n) + " dropped=" + std::to_string(framePump_.dropped()));
}

void WebRTCVideoSource::Delivery::operator()(PendingVideoFrame frame) const {
    if (frame.frameMarkerToken && tracker)
        tracker->registerFrame(frame.pixelBuffer, *frame.frameMarkerToken, std::move(frame.onFrameMarkerEncoded));
    VideoFrame video;
    video.buffer = std::make_shared<PixelBufferVideoBuffer>(frame.pixelBuffer);
    video.rotation = static_cast<VideoRotation>(static_cast<int>(frame.rotation));
    video.timeStampNs = frame.timestampNs;
    if (tracker && tracker->pathTraceSlot())
        if (auto path = tracker->pathTraceSlot()->trace())
            path->record("sourceSubmit", clock(), {{"sourceNs", static_cast<double>(frame.timestampNs)}});
    std::shared_ptr<rtc::RtcVideoSource> source;
    {
        std::scoped_lock hold(native->lock);
        source = native->source;
    }
    if (source) source->captureFrame(video);
}

void WebRTCVideoSource::applyAdapt(std::int64_t width, std::int64_t height, std::int64_t fps, bool synchronously) {
    if (!withinPlatformBounds(width, height, fps)) return;
    auto call = [native = native_, width, height, fps] {
        std::shared_ptr<rtc::RtcVideoSource> source;
        {
            std::scoped_lock hold(native->lock);
            source = native->source;
        }
        if (source)
            source->adaptOutputFormat(static_cast<int>(width), static_cast<int>(height), static_cast<int>(fps));
    };
    if (!synchronously) {
        core::asio::post(configurationQueue_, std::move(call));
        return;
    }
    // Already on the queue: waiting for it would never end.
    if (configurationQueue_.running_in_this_thread()) {
        call();
        return;
    }
    std::promise<void> done;
    auto accepted = done.get_future();
    core::asio::post(configurationQueue_, [&call, &done] {
        call();
        done.set_value();
    });
    accepted.wait();
}

std::pair<std::int64_t, std::int64_t> WebRTCVideoSource::inputDimensions() const {
    std::scoped_lock hold(adaptLock_);
    return inputDimensions_;
}

void WebRTCVideoSource::adapt(std::int64_t width, std::int64_t height, std::int64_t framesPerSecond) {
    applyAdapt(width, height, framesPerSecond, false);
}

void WebRTCVideoSource::setFrameRateLimit(std::int64_t fps) {
    const std::int64_t stored = std::clamp<std::int64_t>(fps, 1, 60);
    std::scoped_lock hold(adaptLock_);
    if (stored == frameRateLimit_) return;
    frameRateLimit_ = stored;
    raiseRevisionLocked();
}

void WebRTCVideoSource::setMaximumDimension(std::optional<std::int64_t> dimension) {
    std::scoped_lock hold(adaptLock_);
    if (dimension == maximumDimension_) return;
    maximumDimension_ = dimension;
    raiseRevisionLocked();
}

void WebRTCVideoSource::setResolutionScale(double scale) {
    std::scoped_lock hold(adaptLock_);
    if (scale == resolutionScale_) return;
    resolutionScale_ = scale;
    raiseRevisionLocked();
}

void WebRTCVideoSource::setMinimumDimension(std::int64_t dimension) {
    std::scoped_lock hold(adaptLock_);
    minimumDimension_ = std::max<std::int64_t>(dimension, 0);
}

void WebRTCVideoSource::setSizeChangeHandler(SizeChangeHandler handler) {
    std::scoped_lock hold(adaptLock_);
    sizeChangeHandler_ = std::move(handler);
}

std::int64_t WebRTCVideoSource::frameRateLimit() const {
    std::scoped_lock hold(adaptLock_);
    return frameRateLimit_;
}

std::int64_t WebRTCVideoSource::minimumDimension() const {
    std::scoped_lock hold(adaptLock_);
    return minimumDimension_;
}

std::optional<std::int64_t> WebRTCVideoSource::maximumDimension() const {
    std::scoped_lock hold(adaptLock_);
    return maximumDimension_;
}

double WebRTCVideoSource::resolutionScale() const {
    std::scoped_lock hold(adaptLock_);
    return resolutionScale_;
}

RemoteSourceProgress WebRTCVideoSource::progress() const {
    std::scoped_lock hold(adaptLock_);
    return progress_;
}

double WebRTCVideoSource::cappedResolutionScale() const {
    std::scoped_lock hold(adaptLock_);
    const auto [width, height] = inputDimensions_;
    const auto [outputWidth, outputHeight] =
        WebRTCVideoSourceGeometry::outputSize(width, height, resolutionScale_, maximumDimension_, minimumDimension_);
    const std::int64_t outputLongest = std::max(outputWidth, outputHeight);
    if (outputLongest <= 0) return resolutionScale_;
    return static_cast<double>(std::max(width, height)) / static_cast<double>(outputLongest);
}

WebRTCVideoSourceDemandSnapshot WebRTCVideoSource::demandSnapshot() const {
    std::scoped_lock hold(adaptLock_);
    return {contentDemand_.updates, contentDemand_.revision, contentDemand_.baseline};
}

std::map<std::string, std::string> WebRTCVideoSource::diagnosticFields() const {
    RemoteSourceProgress progress;
    {
        std::scoped_lock hold(adaptLock_);
        progress = progress_;
    }
    auto fields = progress.fields(clock_());
    fields["sourceDroppedTotal"] = std::to_string(framePump_.dropped());
    if (encoderTracker_)
        for (auto& [key, value] : encoderTracker_->diagnosticFields(clock_())) fields[key] = std::move(value);
    return fields;
}

}  // namespace lumorra::webrtc
