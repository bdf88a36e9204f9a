#include "LumorraRemoteWebRTC/encoder/FrameMarkerVideoEncoder.h"

#include "LumorraCore/async/Clock.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCDiag.h"
#include "LumorraRemoteWebRTC/video/PixelBufferVideoBuffer.h"
#include "LumorraRemoteWebRTC/video/RemoteVideoFrameMarker.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <sstream>

namespace lumorra::webrtc {

namespace {

std::uint32_t u32(int value) { return static_cast<std::uint32_t>(value); }
int s32(std::uint32_t value) { return static_cast<int>(value); }

std::string upper(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

FrameMarkerVideoEncoder::FrameMarkerVideoEncoder(std::unique_ptr<VideoEncoder> inner,
                                                 std::shared_ptr<OutboundFrameMarkerTracker> tracker,
                                                 std::string codecName,
                                                 std::shared_ptr<WebRTCVideoCodecCounters> codecCounters, Clock clock,
                                                 Log log)
    : inner_(std::move(inner)),
      tracker_(std::move(tracker)),
      trace_(tracker_->pathTraceSlot() ? tracker_->pathTraceSlot()->trace() : nullptr),
      clock_(std::move(clock)),
      log_(std::move(log)),
      codecName_(std::move(codecName)),
      codecCounters_(std::move(codecCounters)) {
    if (!clock_)
        clock_ = [] {
            return std::chrono::duration<double>(core::defaultClock().uptime().time_since_epoch()).count();
        };
    if (!log_) log_ = [](std::string_view line) { WebRTCDiag::log(line); };
}

void FrameMarkerVideoEncoder::setCallback(Callback callback) {
    if (!callback) {
        inner_->setCallback({});
        return;
    }
    // Owns what it uses: the inner encoder may call it from its own thread until it is released.
    inner_->setCallback([tracker = tracker_, trace = trace_, clock = clock_,
                         callback = std::move(callback)](const EncodedImage& image) noexcept {
        // Runs on the inner encoder's streaming thread, where nothing may throw.
        try {
            const bool key = image.frameType == VideoFrameType::key;
            const double now = clock();
            tracker->recordOutput(now, key);
            if (trace)
                trace->record("encoderOutput", now,
                              {{"rtp", static_cast<double>(image.rtpTimestamp)},
                               {"captureMs", static_cast<double>(image.captureTimeMs)},
                               {"bytes", static_cast<double>(image.bytes.size())},
                               {"key", key ? 1.0 : 0.0}});
            return callback(image);
        } catch (...) {
            return false;
        }
    });
}

void FrameMarkerVideoEncoder::setDropCallback(DropCallback callback) {
    if (!callback) {
        inner_->setDropCallback({});
        return;
    }
    tracker_->startDropCounting();
    inner_->setDropCallback([tracker = tracker_, callback = std::move(callback)](std::uint32_t rtpTimestamp) noexcept {
        try {
            tracker->recordDrop();
            callback(rtpTimestamp);
        } catch (...) {
        }
    });
}

int FrameMarkerVideoEncoder::startEncode(const VideoEncoderSettings& given, int numberOfCores) {
    VideoEncoderSettings settings = given;
    const auto maximum = tracker_->maximumRate();
    if (maximum.kbps && maximum.fps) {
        settings.maxFramerate = s32(std::min(u32(settings.maxFramerate), *maximum.fps));
        const std::uint32_t m = settings.maxBitrate == 0 ? *maximum.kbps : u32(settings.maxBitrate);
        settings.maxBitrate = s32(std::min(m, *maximum.kbps));
        settings.minBitrate = s32(std::min(u32(settings.minBitrate), u32(settings.maxBitrate)));
        settings.startBitrate = s32(std::min(u32(settings.startBitrate), u32(settings.maxBitrate)));
    }
    if (upper(codecName_) == "H264" && settings.mode == 1)
        recoverySettings_ = settings;
    else
        recoverySettings_.reset();
    recoveryCores_ = numberOfCores;
    recoveryRate_ = {u32(settings.startBitrate), u32(settings.maxFramerate)};
    windowMinimumKbps_ = u32(settings.startBitrate);
    healthWindow_.reset();
    starvedMinimumKbps_.reset();
    partialStarvation_ = false;
    lastCodecRecovery_ = -std::numeric_limits<double>::infinity();

    std::ostringstream begin;
    begin << "video encoder initialization begin codec=" << codecName_ << " width=" << settings.width
          << " height=" << settings.height;
    log_(begin.str());
    const auto started = std::chrono::steady_clock::now();
    const int status = inner_->startEncode(settings, numberOfCores);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    if (status != VideoEncoderStatus::ok) recoverySettings_.reset();
    std::ostringstream end;
    end << "video encoder initialization end codec=" << codecName_ << " durationMs=" << ms << " result=" << status;
    log_(end.str());
    if (codecCounters_) codecCounters_->recordEncoderStart(codecName_, status);
    if (status == VideoEncoderStatus::ok && settings.width != 0 && settings.height != 0)
        encoderDimensions_ = std::pair{settings.width, settings.height};
    else
        encoderDimensions_.reset();
    return status;
}

int FrameMarkerVideoEncoder::release() {
    encoderDimensions_.reset();
    recoverySettings_.reset();
    healthWindow_.reset();
    const int status = inner_->release();
    inner_->setDropCallback({});
    return status;
}

int FrameMarkerVideoEncoder::encode(const VideoFrame& frame, const std::optional<std::string>& info,
                                    const std::vector<int>& requestedTypes) {
    const double entered = clock_();
    const bool keyRequested =
        std::find(requestedTypes.begin(), requestedTypes.end(), VideoFrameType::key) != requestedTypes.end();
    const bool restarted = recoverPartialStarvation(entered);
    const bool refresh = tracker_->takeRefresh(clock_());
    static const std::vector<int> keyOnly{VideoFrameType::key};
    const std::vector<int>& frameTypes = refresh || restarted ? keyOnly : requestedTypes;

    const double now = clock_();
    tracker_->recordInput(now);
    if (trace_)
        trace_->record("encoderInput", now,
                       {{"rtp", static_cast<double>(frame.timeStamp)},
                        {"sourceNs", static_cast<double>(frame.timeStampNs)},
                        {"key", keyRequested ? 1.0 : 0.0}});

    if (encoderDimensions_) {
        if (auto* platformBuffer = dynamic_cast<const PixelBufferVideoBuffer*>(frame.buffer.get())) {
            if (auto registration = tracker_->takeRegistration(platformBuffer->pixelBuffer().get())) {
                if (auto marked = RemoteVideoFrameMarker::makeMarkedCopy(
                        frame, registration->token, encoderDimensions_->first, encoderDimensions_->second)) {
                    const int status = submit(*marked, info, frameTypes, entered);
                    if (status == VideoEncoderStatus::ok && registration->onEncoded)
                        registration->onEncoded(registration->token);
                    return status;
                }
            }
        }
    }
    return submit(frame, info, frameTypes, entered);
}

int FrameMarkerVideoEncoder::submit(const VideoFrame& frame, const std::optional<std::string>& info,
                                    const std::vector<int>& frameTypes, double entered) {
    const double start = clock_();
    const int status = inner_->encode(frame, info, frameTypes);
    const double end = clock_();
    tracker_->recordEncoderWork((start - entered) * 1000, (end - start) * 1000);
    if (status != VideoEncoderStatus::ok) tracker_->recordError();
    return status;
}

int FrameMarkerVideoEncoder::setBitrate(int kbps, int framerate) {
    const auto maximum = tracker_->maximumRate();
    std::uint32_t cappedKbps = u32(kbps);
    std::uint32_t ceiling = u32(framerate);
    if (maximum.kbps && maximum.fps) {
        cappedKbps = std::min(*maximum.kbps, u32(kbps));
        ceiling = *maximum.fps;
    }
    const std::uint32_t cappedFps = std::min(ceiling, u32(framerate));
    recoveryRate_ = {cappedKbps, cappedFps};
    windowMinimumKbps_ = std::min(windowMinimumKbps_, cappedKbps);
    tracker_->setTargetRate(cappedKbps, cappedFps);
    if (trace_)
        trace_->record("nativeRate", clock_(),
                       {{"kbps", static_cast<double>(cappedKbps)},
                        {"fps", static_cast<double>(cappedFps)},
                        {"nativeKbps", static_cast<double>(u32(kbps))},
                        {"nativeFps", static_cast<double>(u32(framerate))}});
    return inner_->setBitrate(s32(cappedKbps), s32(cappedFps));
}

bool FrameMarkerVideoEncoder::recoverPartialStarvation(double now) {
    if (!recoverySettings_) return false;
    const auto totals = tracker_->totals();
    if (!totals.drops) return false;
    if (!healthWindow_) {
        healthWindow_ = HealthWindow{now, totals.inputs, totals.outputs, *totals.drops};
        return false;
    }
    if (now - healthWindow_->time < 1) return false;

    const std::int64_t dIn = totals.inputs - healthWindow_->inputs;
    const std::int64_t dOut = totals.outputs - healthWindow_->outputs;
    const std::int64_t dDrop = *totals.drops - healthWindow_->drops;
    const bool starves = dIn >= 15 && 5 * dDrop >= 4 * dIn && dIn >= 5 * dOut;
    if (starves) {
        partialStarvation_ = dOut >= 1 && starvedMinimumKbps_.has_value();
        if (windowMinimumKbps_ != 0)
            starvedMinimumKbps_ =
                starvedMinimumKbps_ ? std::min(*starvedMinimumKbps_, windowMinimumKbps_) : windowMinimumKbps_;
    } else {
        starvedMinimumKbps_.reset();
        partialStarvation_ = false;
    }
    const std::uint32_t oldWindowMinimum = windowMinimumKbps_;
    healthWindow_ = HealthWindow{now, totals.inputs, totals.outputs, *totals.drops};
    windowMinimumKbps_ = recoveryRate_.first;
    if (!partialStarvation_) return false;

    const auto [budget, fps] = recoveryRate_;
    // 64-bit doubling: a starved minimum above 2^31 must not wrap below the budget.
    if (!starvedMinimumKbps_ || *starvedMinimumKbps_ == 0) return false;
    const std::uint64_t twice = 2 * static_cast<std::uint64_t>(*starvedMinimumKbps_);
    if (twice > oldWindowMinimum || twice > budget || fps == 0 || now - lastCodecRecovery_ < 10) return false;

    lastCodecRecovery_ = now;
    partialStarvation_ = false;
    starvedMinimumKbps_.reset();
    healthWindow_.reset();
    windowMinimumKbps_ = budget;
    const int oldStart = recoverySettings_->startBitrate;
    recoverySettings_->startBitrate = s32(budget);
    const int status = inner_->startEncode(*recoverySettings_, recoveryCores_);
    recoverySettings_->startBitrate = oldStart;
    if (status != VideoEncoderStatus::ok) tracker_->recordError();
    log_("H264 partial starvation recovery budgetKbps=" + std::to_string(budget) + " result=" + std::to_string(status));
    if (status != VideoEncoderStatus::ok) return false;
    inner_->setBitrate(s32(budget), s32(fps));
    return true;
}

}  // namespace lumorra::webrtc
