#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraPlatform/audio/AudioConverter.h"
#include "LumorraPlatform/audio/AudioInput.h"
#include "LumorraPlatform/audio/MicrophoneAuthorization.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace lumorra::mackit {

// Records the default input and hands out 16 kHz mono int16 chunks with their loudness. prepare, start
// and stop run on the main context; the chunk handler is called on the capture thread.
class MacDictationMicrophone {
public:
    using ChunkHandler = std::function<void(std::vector<std::uint8_t> pcm, float level)>;
    using ConverterMaker = std::function<std::unique_ptr<platform::AudioConverter>(const platform::AudioFormat& from,
                                                                                   const platform::AudioFormat& to)>;

    static const platform::AudioFormat kTargetFormat;

    explicit MacDictationMicrophone(platform::AudioInputMaker inputs,
                                    ConverterMaker converters = &platform::makeAudioConverter);
    ~MacDictationMicrophone();
    MacDictationMicrophone(const MacDictationMicrophone&) = delete;
    MacDictationMicrophone& operator=(const MacDictationMicrophone&) = delete;

    // True when the user allows recording.
    static core::asio::awaitable<bool> requestAccess(platform::MicrophoneAuthorization& authorization);
    // Throws MacDictationError(microphoneUnavailable); any earlier capture is torn down first.
    void prepare(ChunkHandler onPCM);
    // Throws MacDictationError(microphoneUnavailable) and leaves no capture.
    void start();
    void stop();

    // min(rms × 6, 1) over the int16 samples; an odd last byte is ignored.
    static float level(std::span<const std::uint8_t> pcm);

private:
    std::unique_ptr<platform::AudioInput> take();
    static void tearDown(std::unique_ptr<platform::AudioInput> engine);

    const platform::AudioInputMaker inputs_;
    const ConverterMaker converters_;
    std::mutex lock_;  // guards engine_; never held while calling out
    std::unique_ptr<platform::AudioInput> engine_;
};

}  // namespace lumorra::mackit
