/*
 * Feeds pushed 48 kHz mono float audio into an audio engine. push() writes to a ring buffer, and
 * the source node built by configureInput() drains that ring in its render callback. The engine's
 * start and stop callbacks switch the ring on and off, so samples pushed after a stop are dropped
 * until the next start. The ring locks itself; nodeLock_ guards only the node pointer.
 */
#include "LumorraRemoteWebRTC/audio/WebRTCSystemAudioSource.h"

#include "LumorraRemoteWebRTC/diagnostics/WebRTCDiag.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace lumorra::webrtc {

namespace {

constexpr float kSilenceThreshold = 0.001f;

}  // namespace

WebRTCSystemAudioSource::WebRTCSystemAudioSource(Log log)
    : log_(log ? std::move(log) : Log([](std::string_view line) { WebRTCDiag::log(line); })) {}

void WebRTCSystemAudioSource::push(const rtc::RtcAudioBuffer& buffer) {
    // Nothing is converted here: a buffer in another rate, layout or format is dropped without a
    // log line.
    if (buffer.sampleRate != 48000 || buffer.channels != 1 || buffer.format != rtc::RtcAudioSampleFormat::float32)
        return;
    // The smaller of the stated frames and the data present bounds both the scan and the copies.
    const std::size_t n = std::min(buffer.frames, buffer.data.size() / sizeof(float));
    const std::uint8_t* bytes = buffer.data.data();
    bool nonSilent = false;
    // Samples are copied out bytewise since alignment has not been checked yet, and the scan ends
    // at the first audible one.
    for (std::size_t i = 0; i < n && !nonSilent; ++i) {
        float sample;
        std::memcpy(&sample, bytes + i * sizeof(float), sizeof(float));
        nonSilent = std::fabs(sample) > kSilenceThreshold;
    }
    // Aligned data is handed to the ring in place, which saves the intermediate copy.
    if (reinterpret_cast<std::uintptr_t>(bytes) % alignof(float) == 0) {
        buffer_.write({reinterpret_cast<const float*>(bytes), n}, nonSilent);
        return;
    }
    // A misaligned buffer goes through in pieces; order, count and the flag stay those of the whole.
    std::array<float, 480> piece;
    for (std::size_t done = 0; done < n;) {
        // For 1000 samples the pieces are 480, 480 and 40.
        const std::size_t take = std::min(piece.size(), n - done);
        std::memcpy(piece.data(), bytes + done * sizeof(float), take * sizeof(float));
        buffer_.write({piece.data(), take}, nonSilent);
        done += take;
    }
}

void WebRTCSystemAudioSource::stop() { buffer_.disableAndEmpty(); }

// The returned shared pointer keeps the node alive even if the engine callbacks drop it from this
// source meanwhile.
std::shared_ptr<rtc::RtcAudioSourceNode> WebRTCSystemAudioSource::sourceNode() const {
    std::scoped_lock lock(nodeLock_);
    return source_;
}

int WebRTCSystemAudioSource::didCreateEngine(rtc::RtcAudioEngine&) { return 0; }

int WebRTCSystemAudioSource::willEnableEngine(rtc::RtcAudioEngine&, bool, bool) { return 0; }

int WebRTCSystemAudioSource::willStartEngine(rtc::RtcAudioEngine&, bool, bool) {
    log_("audio source engine starting");
    // Emptying on start keeps samples left from an earlier run from being played first.
    buffer_.enableAndEmpty();
    return 0;
}

int WebRTCSystemAudioSource::didStopEngine(rtc::RtcAudioEngine&, bool, bool) {
    log_("audio source engine stopped");
    buffer_.disableAndEmpty();
    return 0;
}

int WebRTCSystemAudioSource::didDisableEngine(rtc::RtcAudioEngine&, bool, bool) { return 0; }

int WebRTCSystemAudioSource::willReleaseEngine(rtc::RtcAudioEngine& engine) {
    std::shared_ptr<rtc::RtcAudioSourceNode> node;
    {
        std::scoped_lock lock(nodeLock_);
        // The pointer is taken out under the lock and detached after it is released, so the engine
        // is not called with nodeLock_ held. A second release finds no node and does nothing.
        node = std::move(source_);
        source_.reset();
    }
    if (node) engine.detach(node);
    return 0;
}

int WebRTCSystemAudioSource::configureInput(rtc::RtcAudioEngine& engine, const rtc::RtcAudioSourceNode* inputSource,
                                            const rtc::RtcAudioFormat&) {
    // Both this check and the format check come before the stored node is touched, so a refused
    // call leaves the current one attached.
    if (!engine.manualRenderingMode() || inputSource) return -1;
    const auto format = rtc::RtcAudioFormat::standard(48000, 1);
    if (!format) return -1;
    std::shared_ptr<rtc::RtcAudioSourceNode> previous;
    {
        std::scoped_lock lock(nodeLock_);
        previous = std::move(source_);
        source_.reset();
    }
    // The old node must leave the engine before a new one is connected, otherwise two nodes would
    // drain the same ring and split its samples.
    if (previous) engine.detach(previous);
    // The ring outlives the node's use: the engine drops its nodes before this source goes away.
    auto node = std::make_shared<rtc::RtcAudioSourceNode>(*format, [this](std::span<float> out, bool&) {
        // read() fills the rest with zeros when the ring runs dry, so a late writer is heard as
        // silence and the callback still reports success.
        buffer_.read(out);
        return 0;
    });
    {
        std::scoped_lock lock(nodeLock_);
        source_ = node;
    }
    engine.attach(node);
    engine.connectToMainMixer(node, *format);
    return 0;
}

int WebRTCSystemAudioSource::configureOutput(rtc::RtcAudioEngine&, const rtc::RtcAudioFormat&) { return 0; }

void WebRTCSystemAudioSource::didReceiveSpeechActivityEvent(int) {}

void WebRTCSystemAudioSource::didUpdateDevices() {}

}  // namespace lumorra::webrtc
