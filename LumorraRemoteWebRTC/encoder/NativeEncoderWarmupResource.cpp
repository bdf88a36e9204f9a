/*
 * Starts encoders ahead of use and proves each one by pushing a single black key frame through it
 * and waiting for output. prepareSessionCodecs runs prepare for H264 and, where the host encodes
 * HEVC, for H265. Encoders that answered stay started inside a resource, and the set holds those
 * until close. The output callback and the preparing thread meet in a shared Signal. A failed
 * attempt releases its encoder and yields null, so one codec can fail while the other is kept.
 */
#include "LumorraRemoteWebRTC/encoder/EncoderWarmupResource.h"

#include "LumorraPlatform/media/PixelBuffer.h"
#include "LumorraRemoteWebRTC/codec/WebRTCVideoCodecSupport.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCDiag.h"
#include "LumorraRemoteWebRTC/video/PixelBufferVideoBuffer.h"

#include <unistd.h>

#include <charconv>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

namespace lumorra::webrtc {

using protocol::RemoteVideoCodec;

namespace {

// Milliseconds on the continuous clock since `since`, in the shortest form that reads back exactly.
std::string milliseconds(core::ContinuousPoint since) {
    const std::chrono::duration<double, std::milli> elapsed = core::defaultClock().continuous() - since;
    // 32 characters hold any double in its shortest form, which needs at most 24.
    char text[32];
    const auto end = std::to_chars(std::begin(text), std::end(text), elapsed.count()).ptr;
    return std::string(text, end);
}

// Counts signals from the encoder's output thread; a wait takes one.
struct Signal {
    std::mutex lock;
    std::condition_variable changed;
    int count = 0;

    void post() {
        {
            std::lock_guard guard(lock);
            ++count;
        }
        changed.notify_all();
    }
    bool wait(std::chrono::milliseconds bound) {
        std::unique_lock guard(lock);
        // The predicate is checked before sleeping, so output posted before the wait began is
        // still seen; on a timeout the count is left as it was.
        if (!changed.wait_for(guard, bound, [&] { return count > 0; })) return false;
        --count;
        return true;
    }
};

std::shared_ptr<VideoFrameBuffer> blackFrame(int width, int height) {
    try {
        auto buffer = std::make_shared<platform::PixelBuffer>(
            platform::PixelBufferSpec{width, height, platform::PixelFormat::bgra});
        platform::PixelBufferLock lock(*buffer, platform::PixelBufferLockMode::readWrite);
        auto* base = buffer->baseAddress(0);
        if (!lock.locked() || !base) return nullptr;
        // Clears whole rows, padding included, since bytesPerRow can exceed four bytes per pixel;
        // the result has zero colour and zero alpha.
        std::memset(base, 0, buffer->bytesPerRow(0) * static_cast<std::size_t>(buffer->height()));
        return std::make_shared<PixelBufferVideoBuffer>(std::move(buffer));
    } catch (const std::exception&) {
        // An allocation that throws becomes null, which prepare turns into a failed warmup.
        return nullptr;
    }
}

}  // namespace

int EncoderWarmupEnvironment::processorsOnline() {
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 when it cannot tell; the encoder is then told of one core.
    return online > 0 ? static_cast<int>(online) : 1;
}

NativeEncoderWarmupResource::NativeEncoderWarmupResource(std::unique_ptr<VideoEncoder> encoder, RemoteVideoCodec codec)
    : encoder_(std::move(encoder)), codec_(codec) {}

// A resource dropped without close() still lets go of its encoder.
NativeEncoderWarmupResource::~NativeEncoderWarmupResource() { close(); }

void NativeEncoderWarmupResource::close() {
    // Makes a second close, such as the destructor's after an explicit one, do nothing.
    if (!encoder_) return;
    encoder_->release();
    encoder_.reset();
}

void NativeEncoderWarmupSet::close() {
    for (auto& resource : resources_) resource->close();
}

VideoEncoderSettings NativeEncoderWarmupResource::warmupSettings(std::string name) {
    VideoEncoderSettings settings;
    settings.name = std::move(name);
    settings.width = 1280;
    settings.height = 720;
    settings.startBitrate = 2500;
    settings.minBitrate = 100;
    settings.maxBitrate = 4000;
    settings.maxFramerate = 30;
    settings.qpMax = 56;
    settings.mode = 1;
    return settings;
}

std::unique_ptr<EncoderWarmupResource> NativeEncoderWarmupResource::prepareSessionCodecs() {
    auto factory = makeDefaultVideoEncoderFactory();
    // The empty environment picks the fallbacks: WebRTCDiag for logging, the shared codec health
    // and the online processor count.
    return prepareSessionCodecs(*factory, {});
}

std::unique_ptr<EncoderWarmupResource> NativeEncoderWarmupResource::prepareSessionCodecs(
    VideoEncoderFactory& factory, const EncoderWarmupEnvironment& environment) {
    std::vector<std::unique_ptr<NativeEncoderWarmupResource>> kept;
    if (auto h264 = prepare(RemoteVideoCodec::h264, factory, environment)) kept.push_back(std::move(h264));
    const bool hevc = environment.hostEncodesHEVC ? environment.hostEncodesHEVC()
                                                  : WebRTCVideoCodecSupport::process().hostEncodesHEVC();
    if (hevc) {
        if (auto h265 = prepare(RemoteVideoCodec::h265, factory, environment)) kept.push_back(std::move(h265));
    }
    // Null rather than an empty set, so a caller that gets a set knows at least one encoder
    // produced output.
    if (kept.empty()) return nullptr;
    return std::make_unique<NativeEncoderWarmupSet>(std::move(kept));
}

std::unique_ptr<NativeEncoderWarmupResource> NativeEncoderWarmupResource::prepare(
    RemoteVideoCodec codec, VideoEncoderFactory& factory, const EncoderWarmupEnvironment& environment) {
    const auto log = [&](const std::string& line) {
        if (environment.log)
            environment.log(line);
        else
            WebRTCDiag::log(line);
    };
    const auto began = core::defaultClock().continuous();
    const std::string name(protocol::toWireText(codec));

    std::optional<VideoCodecInfo> info;
    // H264 is taken as the factory lists it, first match, with its other fields; if it is not
    // listed, info stays empty and no encoder is asked for. H265 is asked for without consulting
    // the list.
    if (codec == RemoteVideoCodec::h264) {
        for (const auto& candidate : factory.supportedCodecs())
            if (candidate.name == "H264") {
                info = candidate;
                break;
            }
    } else {
        info = VideoCodecInfo{"H265", {}};
    }
    std::unique_ptr<VideoEncoder> encoder = info ? factory.createEncoder(*info) : nullptr;
    if (!encoder) {
        log("encoder warmup unavailable codec=" + name);
        return nullptr;
    }

    // The callback outlives this call with the kept encoder, so it shares the signal.
    auto signal = std::make_shared<Signal>();
    encoder->setCallback([signal](const EncodedImage& image) {
        // An empty image does not count as output and leaves the wait running.
        if (image.bytes.empty()) return false;
        signal->post();
        return true;
    });
    const auto settings = warmupSettings(info->name);
    log("encoder warmup begin codec=" + name + " synthetic=true");
    const int cores = environment.cores > 0 ? environment.cores : EncoderWarmupEnvironment::processorsOnline();
    const int started = encoder->startEncode(settings, cores);
    log("encoder warmup initialized codec=" + name + " durationMs=" + milliseconds(began) +
        " result=" + std::to_string(started));
    if (started != VideoEncoderStatus::ok) {
        // Of the failures in this method, only an HEVC encoder that was created but did not start
        // is put down in codec health; a missing encoder or absent output is not.
        if (codec == RemoteVideoCodec::h265) {
            auto& health = environment.health ? *environment.health : WebRTCVideoCodecHealth::shared();
            health.recordEncoder(protocol::RemoteVideoCodecFallbackReason::encoderInitFailed);
        }
        encoder->release();
        return nullptr;
    }

    auto picture = blackFrame(settings.width, settings.height);
    if (!picture) {
        log("encoder warmup synthetic buffer unavailable");
        encoder->release();
        return nullptr;
    }
    VideoFrame frame;
    frame.buffer = std::move(picture);
    frame.rotation = VideoRotation::r0;
    frame.timeStampNs = 1'000'000'000;
    const int encoded = encoder->encode(frame, std::nullopt, {VideoFrameType::key});
    // A refused frame skips the wait. In the "no output" log below, an ok result therefore means
    // the wait ran out, and another status means encode refused the frame.
    if (encoded == VideoEncoderStatus::ok && signal->wait(environment.outputWait)) {
        log("encoder warmup ready codec=" + name + " durationMs=" + milliseconds(began) + " synthetic=true");
        return std::make_unique<NativeEncoderWarmupResource>(std::move(encoder), codec);
    }
    log("encoder warmup no output codec=" + name + " result=" + std::to_string(encoded));
    encoder->release();
    return nullptr;
}

}  // namespace lumorra::webrtc
