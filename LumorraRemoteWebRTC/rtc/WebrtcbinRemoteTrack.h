#pragma once

#include "LumorraRemoteWebRTC/decoder/VideoDecoderFactory.h"
#include "LumorraRemoteWebRTC/rtc/RtcPeerConnection.h"
#include "rtc/GstHandles.h"
#include "rtc/RtcStatsRepair.h"
#include "rtc/WebrtcbinFrameClock.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::webrtc::rtc {

class WebrtcbinProbeGuard;

// The track of a receiver: what the other side sends, decoded and handed to the renderers.
class WebrtcbinRemoteTrack final : public RtcMediaTrack, public std::enable_shared_from_this<WebrtcbinRemoteTrack> {
public:
    WebrtcbinRemoteTrack(RtcMediaKind kind, std::string id) : kind_(kind), id_(std::move(id)) {}
    ~WebrtcbinRemoteTrack() override;

    RtcMediaKind kind() const override { return kind_; }
    std::string id() const override { return id_; }
    bool enabled() const override { return enabled_; }
    void setEnabled(bool enabled) override;
    bool addVideoRenderer(std::weak_ptr<RtcVideoRenderer> renderer) override;
    bool addAudioRenderer(std::weak_ptr<RtcAudioRenderer> renderer) override;
    bool setVolume(double volume) override;
    double volume() const override;

    // Builds the decoding branch for a webrtcbin source pad; false when the codec has no decoder here.
    // The branch leaves the pipeline when the track goes, whatever state the pipeline is in.
    bool connect(GstElement* pipeline, GstPad* pad);
    // Before connect: H.264 video then decodes through these decoders.
    void setVideoDecoders(std::shared_ptr<VideoDecoderFactory> decoders) { decoders_ = std::move(decoders); }
    void setPlaying(bool playing) { playing_ = playing; }
    std::optional<std::uint32_t> ssrc() const;
    RtcVideoReceiveCounters counters() const;

private:
    static GstFlowReturn onSample(GstElement* sink, gpointer data);
    static GstPadProbeReturn onDecoderInput(GstPad*, GstPadProbeInfo* info, gpointer data);
    static GstPadProbeReturn onDecoderOutput(GstPad*, GstPadProbeInfo* info, gpointer data);
    void deliver(GstSample* sample);
    void decodeEncoded(GstSample* sample);
    void decodePendingUnit();
    void requestKeyFrame(std::int64_t nowUs);
    void deliverDecoded(const VideoFrame& frame);

    const RtcMediaKind kind_;
    const std::string id_;
    std::atomic<bool> enabled_{true};
    std::atomic<bool> playing_{true};
    mutable std::mutex mutex_;
    std::vector<std::weak_ptr<RtcVideoRenderer>> videoRenderers_;
    std::vector<std::weak_ptr<RtcAudioRenderer>> audioRenderers_;
    double volume_ = 1.0;
    std::optional<std::uint32_t> ssrc_;
    gst::ObjectPtr<GstElement> bin_;
    std::shared_ptr<WebrtcbinProbeGuard> probes_;  // detached first on teardown
    GstElement* volumeElement_ = nullptr;
    GstElement* valve_ = nullptr;
    std::vector<gulong> handlers_;
    WebrtcbinFrameClock decoderClock_;
    std::shared_ptr<VideoDecoderFactory> decoders_;
    std::atomic<bool> decodesThroughFactory_{false};
    // Made on the first encoded sample and used on that streaming thread only; released first on teardown.
    std::unique_ptr<VideoDecoder> decoder_;
    bool decoderFailed_ = false;
    // The parts of the frame being joined, on that same thread; whether any of them is a key unit, lost
    // packets fall inside it or before its end came, and packets were lost right before it.
    gst::BufferPtr pendingUnit_;
    bool pendingKey_ = false;
    bool pendingIncomplete_ = false;
    bool pendingAfterLoss_ = false;
    // On that thread too: whether the decoder waits for a key frame to start from (as it does at first),
    // whether it was given parameter sets, and when a key frame was last asked for.
    bool awaitingKeyFrame_ = true;
    bool parameterSetsGiven_ = false;
    std::optional<std::int64_t> lastKeyFrameRequestUs_;
    // The appsink's pad, where a request for a key frame starts upstream.
    gst::ObjectPtr<GstPad> keyFrameRequests_;
};

}  // namespace lumorra::webrtc::rtc
