#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraRemoteWebRTC/rtc/RtcAudioDeviceModule.h"
#include "LumorraRemoteWebRTC/rtc/RtcPeerConnection.h"
#include "LumorraRemoteWebRTC/rtc/RtcRateEstimator.h"
#include "LumorraRemoteWebRTC/rtc/RtcVideoSource.h"
#include "rtc/GstHandles.h"
#include "rtc/WebrtcbinAudioEngine.h"
#include "rtc/WebrtcbinCaptureTimes.h"
#include "rtc/RtcStatsRepair.h"
#include "rtc/WebrtcbinCodecs.h"
#include "LumorraRemoteWebRTC/decoder/VideoDecoderFactory.h"
#include "LumorraRemoteWebRTC/encoder/VideoEncoderFactory.h"
#include "encoder/PacedVideoEncoder.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

// The media lines of a webrtcbin connection: send lines from appsrc through an encoder and payloader into a
// webrtcbin sink pad, receive lines from its source pads through a decoder into an appsink, and the counters
// webrtcbin lacks.
namespace lumorra::webrtc::rtc {

class WebrtcbinSendLine;
class WebrtcbinRemoteTrack;
class WebrtcbinLocalTrack;
class WebrtcbinProbeGuard;

// The frames of one video line, counted at the encoder's or decoder's pads.
class WebrtcbinFrameClock {
public:
    void input(std::uint64_t pts, std::int64_t nowUs);
    // Time from the matching input, in seconds; inputs before it that never came out are dropped frames.
    void output(std::uint64_t pts, std::int64_t nowUs);
    // For a codec that moves timestamps (x264enc adds an offset): the oldest input is the match.
    void outputInOrder(std::int64_t nowUs);
    // The newest input will never come out: counted as dropped.
    void abandonLast();

    std::uint64_t inputs() const;
    std::uint64_t outputs() const;
    std::uint64_t dropped() const;
    double totalSeconds() const;
    double framesPerSecond(std::int64_t nowUs) const;

private:
    mutable std::mutex mutex_;
    std::deque<std::pair<std::uint64_t, std::int64_t>> pending_;
    std::deque<std::int64_t> recent_;
    std::uint64_t inputs_ = 0;
    std::uint64_t outputs_ = 0;
    std::uint64_t dropped_ = 0;
    double totalSeconds_ = 0;
};

// Screen frames into every send line whose track uses it.
class WebrtcbinVideoSource final : public RtcVideoSource {
public:
    bool pushFrame(const RtcVideoFrame& frame) override;
    std::uint64_t framesPushed() const override { return pushed_; }
    void adaptOutputFormat(int width, int height, int fps) override;
    bool captureFrame(const VideoFrame& frame) override;

    void attach(std::weak_ptr<WebrtcbinSendLine> line);

    // The size a captured frame of `width` x `height` is labelled with under a requested format: the
    // request where it is smaller, even sides of at least 2 (4:2:0 wants them even).
    static std::pair<int, int> adaptedSize(int width, int height, int requestedWidth, int requestedHeight);

private:
    std::vector<std::shared_ptr<WebrtcbinSendLine>> liveLines();

    std::mutex mutex_;
    std::vector<std::weak_ptr<WebrtcbinSendLine>> lines_;
    int adaptedWidth_ = 0;   // guarded by mutex_; 0: none requested
    int adaptedHeight_ = 0;
    int adaptedFps_ = 0;
    std::optional<std::int64_t> lastCapturedNs_;
    std::atomic<std::uint64_t> pushed_{0};
};

// System audio rendered by hand into the audio send lines, and the playout switch of the remote audio lines.
class WebrtcbinAudioDeviceModule final : public RtcAudioDeviceModule {
public:
    WebrtcbinAudioDeviceModule();
    int setManualRenderingMode(bool enabled) override;
    bool manualRenderingMode() const override { return manual_; }
    bool renderCapturedAudio(std::span<const float> samples) override;
    int stopPlayout() override;
    int initPlayout() override;
    int startPlayout() override;
    bool playing() const override { return playing_; }

    void setObserver(std::weak_ptr<RtcAudioDeviceObserver> observer) override;

    void attach(std::weak_ptr<WebrtcbinSendLine> line);
    void attach(std::weak_ptr<WebrtcbinRemoteTrack> track);

private:
    std::vector<std::shared_ptr<WebrtcbinSendLine>> liveLines();

    std::mutex mutex_;
    std::vector<std::weak_ptr<WebrtcbinSendLine>> lines_;
    std::vector<std::weak_ptr<WebrtcbinRemoteTrack>> tracks_;
    std::atomic<bool> manual_{false};
    std::atomic<bool> playing_{true};
    // Last: its render thread reads the members above until it is joined.
    WebrtcbinAudioEngine engine_;
};

// A track of this factory: screen video over a source, or system audio from the audio device module.
class WebrtcbinLocalTrack final : public RtcMediaTrack {
public:
    WebrtcbinLocalTrack(RtcMediaKind kind, std::string id, std::shared_ptr<WebrtcbinVideoSource> source)
        : kind_(kind), id_(std::move(id)), source_(std::move(source)) {}

    RtcMediaKind kind() const override { return kind_; }
    std::string id() const override { return id_; }
    bool enabled() const override { return enabled_; }
    void setEnabled(bool enabled) override { enabled_ = enabled; }
    const std::shared_ptr<WebrtcbinVideoSource>& source() const { return source_; }

private:
    const RtcMediaKind kind_;
    const std::string id_;
    const std::shared_ptr<WebrtcbinVideoSource> source_;
    std::atomic<bool> enabled_{true};
};

// What the lines of one connection share with it.
struct WebrtcbinMediaContext {
    GstElement* pipeline = nullptr;   // owned by the connection, which outlives every line
    GstElement* webrtcbin = nullptr;
    std::shared_ptr<RtcRateEstimator> estimator;
    std::shared_ptr<WebrtcbinAudioDeviceModule> audioDevice;
    // When set, H.264 video lines encode captured frames through its encoders instead of an element.
    std::shared_ptr<VideoEncoderFactory> videoEncoders;
    // When set, H.264 video receive lines decode with its decoders instead of an element.
    std::shared_ptr<VideoDecoderFactory> videoDecoders;
    // Times an encoder line's start back-off; null: the default clock.
    core::Clock* clock = nullptr;
};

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
};

class WebrtcbinTransceiver;

class WebrtcbinSender final : public RtcRtpSender {
public:
    explicit WebrtcbinSender(std::shared_ptr<RtcMediaTrack> track) : track_(std::move(track)) {}

    std::shared_ptr<RtcMediaTrack> track() const override { return track_; }
    RtcRtpParameters parameters() const override;
    bool setParameters(const RtcRtpParameters& parameters) override;
    std::string codecName() const override;
    std::optional<std::int64_t> encoderTargetBps() const override;
    void setEncoderObserver(std::weak_ptr<RtcVideoEncoderObserver> observer) override;

    void setLine(std::shared_ptr<WebrtcbinSendLine> line);
    std::shared_ptr<WebrtcbinSendLine> line() const;

private:
    const std::shared_ptr<RtcMediaTrack> track_;
    mutable std::mutex mutex_;
    RtcRtpParameters parameters_{{RtcEncodingParameters{}}, std::nullopt};
    std::shared_ptr<WebrtcbinSendLine> line_;
    std::weak_ptr<RtcVideoEncoderObserver> observer_;
};

class WebrtcbinReceiver final : public RtcRtpReceiver {
public:
    explicit WebrtcbinReceiver(std::shared_ptr<WebrtcbinRemoteTrack> track) : track_(std::move(track)) {}
    std::shared_ptr<RtcMediaTrack> track() const override { return track_; }
    const std::shared_ptr<WebrtcbinRemoteTrack>& remoteTrack() const { return track_; }

private:
    const std::shared_ptr<WebrtcbinRemoteTrack> track_;
};

class WebrtcbinTransceiver final : public RtcRtpTransceiver {
public:
    WebrtcbinTransceiver(GstWebRTCRTPTransceiver* transceiver, RtcMediaKind kind, WebrtcbinMediaContext context,
                         std::shared_ptr<RtcMediaTrack> track);

    RtcMediaKind mediaKind() const override { return kind_; }
    std::optional<std::string> mid() const override;
    RtcTransceiverDirection direction() const override;
    bool setDirection(RtcTransceiverDirection direction, std::string* error) override;
    bool setCodecPreferences(const std::vector<RtcCodecCapability>& codecs, std::string* error) override;
    std::vector<RtcCodecCapability> codecPreferences() const override;
    std::shared_ptr<RtcRtpSender> sender() const override { return sender_; }
    std::shared_ptr<RtcRtpReceiver> receiver() const override { return receiver_; }

    GstWebRTCRTPTransceiver* element() const { return transceiver_.get(); }
    const std::shared_ptr<WebrtcbinSender>& webrtcbinSender() const { return sender_; }
    const std::shared_ptr<WebrtcbinReceiver>& webrtcbinReceiver() const { return receiver_; }
    // Builds and links the send line of the first preferred codec to `sink`.
    bool startSending(GstPad* sink, std::uint32_t ssrc, std::string* error);

private:
    void applyPreferences(const std::vector<RtcCodecCapability>& codecs);

    gst::ObjectPtr<GstWebRTCRTPTransceiver> transceiver_;
    const RtcMediaKind kind_;
    WebrtcbinMediaContext context_;
    std::shared_ptr<WebrtcbinSender> sender_;
    std::shared_ptr<WebrtcbinReceiver> receiver_;
    mutable std::mutex mutex_;
    std::vector<RtcCodecCapability> preferences_;
    gst::ObjectPtr<GstPad> sink_;
    std::uint32_t ssrc_ = 0;
};

GstWebRTCRTPTransceiverDirection toGst(RtcTransceiverDirection direction);
std::optional<RtcTransceiverDirection> fromGst(GstWebRTCRTPTransceiverDirection direction);

}  // namespace lumorra::webrtc::rtc
