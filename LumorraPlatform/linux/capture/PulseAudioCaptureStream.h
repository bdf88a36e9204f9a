#pragma once

#include "LumorraPlatform/capture/ScreenCaptureService.h"
#include "linux/audio/PulseAudioConnection.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

struct pa_stream;

namespace lumorra::platform {

// An audio-only capture stream over the sound server (PulseAudio, or PipeWire's pulse server): it
// records the monitor of the default sink as 48 kHz mono float32 and delivers 10 ms samples on its
// output's queue. The server is found the usual way (PULSE_SERVER, else the user's runtime folder).
// A failed start or a server that goes away reports PulseAudio's error number in
// "PulseAudioErrorDomain". A monitor hears everything played, this process included.
class PulseAudioCaptureStream final : public CaptureStream,
                                      public std::enable_shared_from_this<PulseAudioCaptureStream> {
public:
    static constexpr std::string_view errorDomain = PulseAudioConnection::errorDomain;
    static constexpr int kSampleRate = 48000;
    static constexpr int kFramesPerSample = 480;

    PulseAudioCaptureStream(core::asio::any_io_executor blocking, std::weak_ptr<CaptureStreamDelegate> delegate);
    ~PulseAudioCaptureStream() override;

    // Only audio outputs; another type throws.
    void addOutput(std::shared_ptr<CaptureStreamOutput> output, CaptureOutputType type,
                   core::asio::any_io_executor queue) override;
    void removeOutput(CaptureOutputType type) override;
    void startCapture(CaptureCompletion completion) override;
    void stopCapture(CaptureCompletion completion) override;
    // Nothing to change: the format is fixed.
    void updateConfiguration(CaptureStreamConfiguration configuration, CaptureCompletion completion) override;
    void updateContentFilter(CaptureContentFilter filter, CaptureCompletion completion) override;

private:
    static void streamState(pa_stream* stream, void* self);
    static void readable(pa_stream* stream, std::size_t bytes, void* self);

    // Connects and waits for the recording; PulseAudio's error number, 0 on success.
    int open();
    void close();
    void failed(int code);  // on the main loop thread
    void deliver(std::vector<std::uint8_t> pcm);
    void complete(const CaptureCompletion& completion, std::exception_ptr error);

    const core::asio::any_io_executor blocking_;
    const std::weak_ptr<CaptureStreamDelegate> delegate_;
    std::mutex lock_;  // below: output, queue, running
    std::shared_ptr<CaptureStreamOutput> output_;
    core::asio::any_io_executor queue_;
    bool running_ = false;
    std::mutex openLock_;  // serializes open and close
    PulseAudioConnection connection_;
    pa_stream* stream_ = nullptr;
    std::vector<std::uint8_t> pending_;  // main loop thread only
    std::atomic<bool> delivering_{false};
    std::atomic<bool> reported_{false};
};

}  // namespace lumorra::platform
