#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>

namespace lumorra::webrtc::rtc {

// A PCM stream format of the audio engine.
struct RtcAudioFormat {
    double sampleRate = 48000;
    int channels = 1;

    // None unless the rate and channel count are positive.
    static std::optional<RtcAudioFormat> standard(double sampleRate, int channels);
    bool operator==(const RtcAudioFormat&) const = default;
};

// A node that produces input samples on request: the engine's render thread asks it for `out.size()` mono
// samples. The callback returns 0 when it filled the slots and may set `silence` to flag the output as silent.
class RtcAudioSourceNode {
public:
    using Render = std::function<int(std::span<float> out, bool& silence)>;
    RtcAudioSourceNode(RtcAudioFormat format, Render render) : format_(format), render_(std::move(render)) {}

    const RtcAudioFormat& format() const { return format_; }
    int render(std::span<float> out, bool& silence) const { return render_(out, silence); }

private:
    const RtcAudioFormat format_;
    const Render render_;
};

// The audio engine of an audio device module: where input source nodes are attached and connected to the
// main mixer, whose output feeds the send lines.
class RtcAudioEngine {
public:
    virtual ~RtcAudioEngine() = default;
    virtual bool manualRenderingMode() const = 0;
    virtual void attach(std::shared_ptr<RtcAudioSourceNode> node) = 0;
    virtual void detach(const std::shared_ptr<RtcAudioSourceNode>& node) = 0;
    virtual void connectToMainMixer(const std::shared_ptr<RtcAudioSourceNode>& node, const RtcAudioFormat& format) = 0;
};

// What an audio device module tells its observer about its engine, on the module's threads. Results are 0
// when handled.
class RtcAudioDeviceObserver {
public:
    virtual ~RtcAudioDeviceObserver() = default;
    virtual int didCreateEngine(RtcAudioEngine& engine) = 0;
    virtual int willEnableEngine(RtcAudioEngine& engine, bool playoutEnabled, bool recordingEnabled) = 0;
    virtual int willStartEngine(RtcAudioEngine& engine, bool playoutEnabled, bool recordingEnabled) = 0;
    virtual int didStopEngine(RtcAudioEngine& engine, bool playoutEnabled, bool recordingEnabled) = 0;
    virtual int didDisableEngine(RtcAudioEngine& engine, bool playoutEnabled, bool recordingEnabled) = 0;
    virtual int willReleaseEngine(RtcAudioEngine& engine) = 0;
    // `inputSource` is the engine's own input node, none when the observer is to provide the input.
    virtual int configureInput(RtcAudioEngine& engine, const RtcAudioSourceNode* inputSource,
                               const RtcAudioFormat& format) = 0;
    virtual int configureOutput(RtcAudioEngine& engine, const RtcAudioFormat& format) = 0;
    virtual void didReceiveSpeechActivityEvent(int event) = 0;
    virtual void didUpdateDevices() = 0;
};

}  // namespace lumorra::webrtc::rtc
