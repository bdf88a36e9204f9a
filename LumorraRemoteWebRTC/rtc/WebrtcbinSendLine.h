#pragma once

#include "LumorraCore/async/Clock.h"
#include "LumorraRemoteWebRTC/rtc/RtcPeerConnection.h"
#include "encoder/PacedVideoEncoder.h"
#include "rtc/GstHandles.h"
#include "rtc/RtcStatsRepair.h"
#include "rtc/WebrtcbinCaptureTimes.h"
#include "rtc/WebrtcbinCodecs.h"
#include "rtc/WebrtcbinFrameClock.h"
#include "rtc/WebrtcbinMediaContext.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace lumorra::webrtc::rtc {

class WebrtcbinLocalTrack;
class WebrtcbinProbeGuard;

// One send line: appsrc → (convert, scale, rate) → encoder → payloader → fixed RTP caps, in a bin of its own
// whose source pad feeds a webrtcbin sink pad. With the context's video encoders an H.264 line instead
// hands each captured frame to one of them through a PacedVideoEncoder and feeds its access units through
// appsrc → payloader → fixed RTP caps.
class WebrtcbinSendLine : public std::enable_shared_from_this<WebrtcbinSendLine> {
public:
    // Null when the registry lacks an element of the codec.
    static std::shared_ptr<WebrtcbinSendLine> make(RtcMediaKind kind, const RtcCodecCapability& codec,
                                                   std::uint32_t ssrc, WebrtcbinMediaContext context);
    ~WebrtcbinSendLine();

    bool link(GstPad* webrtcbinSink);
    void unlink();

    bool pushVideo(const RtcVideoFrame& frame);
    // Encoder lines only: leaves the frame in the encoder's one-frame slot without waiting; a frame still
    // waiting there is replaced and counted as dropped.
    bool encodeVideo(const VideoFrame& frame);
    // Frames that reached the line and were never encoded: replaced while waiting, skipped while a failed
    // start backs off, or refused by the encoder.
    std::uint64_t framesDropped() const;
    bool encodesThroughFactory() const { return pacedEncoder_ != nullptr; }
    bool pushAudio(std::span<const float> samples);
    // In the playing state, which it reaches only while linked.
    bool isPlaying() const;

    RtcMediaKind kind() const { return kind_; }
    const RtcCodecCapability& codec() const { return codec_; }
    std::uint32_t ssrc() const { return ssrc_; }
    bool hasFlowed() const { return flowed_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    // The local track it sends; a disabled track sends nothing.
    void setTrack(std::weak_ptr<WebrtcbinLocalTrack> track);

    // Encoder target = min(max bitrate, estimate); frame rate and scale through the branch.
    void applyParameters(const RtcRtpParameters& parameters);
    void applyTarget();
    std::optional<std::int64_t> targetBps() const;
    void setObserver(std::weak_ptr<RtcVideoEncoderObserver> observer);
    RtcVideoSendCounters counters() const;

private:
    WebrtcbinSendLine() = default;
    static std::shared_ptr<WebrtcbinSendLine> makeEncoderLine(std::shared_ptr<WebrtcbinSendLine> line);
    void updateScale(int width, int height);
    std::shared_ptr<RtcVideoEncoderObserver> observer() const;
    bool sendEncoded(const EncodedImage& image);
    std::int64_t lineNowNs() const;
    std::uint64_t runningTime() const;
    static GstPadProbeReturn onUpstreamEvent(GstPad*, GstPadProbeInfo* info, gpointer data);

    static GstPadProbeReturn onRawFrame(GstPad*, GstPadProbeInfo* info, gpointer data);
    static GstPadProbeReturn onEncoderInput(GstPad*, GstPadProbeInfo* info, gpointer data);
    static GstPadProbeReturn onEncoderOutput(GstPad*, GstPadProbeInfo* info, gpointer data);
    static GstPadProbeReturn onRtpOutput(GstPad*, GstPadProbeInfo* info, gpointer data);

    RtcMediaKind kind_ = RtcMediaKind::video;
    RtcCodecCapability codec_;
    WebrtcbinEncoderChoice choice_;
    std::uint32_t ssrc_ = 0;
    WebrtcbinMediaContext context_;
    gst::ObjectPtr<GstElement> bin_;
    std::shared_ptr<WebrtcbinProbeGuard> probes_;  // detached first on teardown
    GstElement* appsrc_ = nullptr;
    GstElement* encoder_ = nullptr;
    GstElement* scaleCaps_ = nullptr;
    std::atomic<double> maxFramerate_{0};              // 0: no limit
    std::atomic<std::uint64_t> lastKeptPts_{GST_CLOCK_TIME_NONE};
    gst::ObjectPtr<GstPad> linkedTo_;
    gst::ObjectPtr<GstElement> pipeline_;  // while linked into it
    std::atomic<bool> flowed_{false};
    std::atomic<bool> enabled_{true};

    mutable std::mutex mutex_;
    int width_ = 0;           // guarded by mutex_: the last frame's format and size
    int height_ = 0;
    RtcPixelFormat format_ = RtcPixelFormat::bgra;
    int scaledWidth_ = 0;
    int scaledHeight_ = 0;
    std::optional<std::int64_t> maxBitrateBps_;
    double scale_ = 1;
    std::optional<std::int64_t> appliedTarget_;
    std::weak_ptr<RtcVideoEncoderObserver> observer_;
    std::weak_ptr<WebrtcbinLocalTrack> track_;
    std::uint64_t audioSamples_ = 0;

    WebrtcbinFrameClock encoderClock_;
    std::atomic<std::uint64_t> framesSent_{0};
    std::atomic<std::uint64_t> framesDropped_{0};

    // The appsrc's buffer times: the encoder's output thread alone on an encoder line, under mutex_ on an
    // element line.
    WebrtcbinCaptureTimes captureTimes_;
    std::uint64_t lastArrivalPts_ = 0;
    // Encoder lines: stopped (its thread joined) before the line unlinks.
    std::unique_ptr<PacedVideoEncoder> pacedEncoder_;
};

// The lines of `lines` still alive; the gone ones leave it (the caller holds the lock that guards it).
std::vector<std::shared_ptr<WebrtcbinSendLine>> liveSendLines(std::vector<std::weak_ptr<WebrtcbinSendLine>>& lines);

}  // namespace lumorra::webrtc::rtc
