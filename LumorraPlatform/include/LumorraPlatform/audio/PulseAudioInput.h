#pragma once

#include "LumorraPlatform/audio/AudioInput.h"

#include <memory>
#include <mutex>
#include <vector>

struct pa_stream;

namespace lumorra::platform {

class PulseAudioConnection;

// Records the sound server's default source as float32 at the source's own rate and channel count;
// the tap is called on PulseAudio's main loop thread with buffers of the tap's size. No server or no
// source: the format has no rate and prepare fails with "PulseAudioErrorDomain".
class PulseAudioInput final : public AudioInput {
public:
    PulseAudioInput();
    ~PulseAudioInput() override;

    AudioFormat format() override;
    void installTap(std::uint32_t frames, Tap tap) override;
    void removeTap() override;
    void prepare() override;
    void start() override;
    void stop() override;

private:
    static void streamState(pa_stream* stream, void* self);
    static void readable(pa_stream* stream, std::size_t bytes, void* self);
    int connect();  // PulseAudio's error number
    void deliver();  // loop thread

    std::unique_ptr<PulseAudioConnection> connection_;
    pa_stream* stream_ = nullptr;
    AudioFormat format_;
    std::uint32_t tapFrames_ = 1024;
    std::mutex tapLock_;  // held while the tap runs, so no call follows removeTap
    Tap tap_;
    std::vector<float> pending_;  // loop thread
};

// A capture of the default source per call.
AudioInputMaker pulseAudioInputs();

}  // namespace lumorra::platform
