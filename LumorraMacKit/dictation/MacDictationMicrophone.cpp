/*
 * Captures audio from an input engine, turns each tapped buffer into 16 kHz mono PCM and passes it
 * on with a loudness value. prepare builds the engine, installs the tap and stores the engine;
 * start then runs the stored one, so it throws if prepare has not succeeded. Ownership of the
 * engine moves through take, which lets tearDown run after the lock is released.
 */
#include "dictation/MacDictationMicrophone.h"

#include "dictation/MacDictationFailure.h"
#include "dictation/StreamingPcmConverter.h"

#include <algorithm>
#include <cmath>

namespace lumorra::mackit {

const platform::AudioFormat MacDictationMicrophone::kTargetFormat{platform::AudioSampleType::int16, 16000, 1};

MacDictationMicrophone::MacDictationMicrophone(platform::AudioInputMaker inputs, ConverterMaker converters)
    : inputs_(std::move(inputs)), converters_(std::move(converters)) {}

MacDictationMicrophone::~MacDictationMicrophone() { stop(); }

core::asio::awaitable<bool> MacDictationMicrophone::requestAccess(platform::MicrophoneAuthorization& authorization) {
    co_return co_await authorization.request();
}

// Leaves engine_ null, so a second call returns null and tearDown ignores it; that is why stop can
// be repeated or called before prepare.
std::unique_ptr<platform::AudioInput> MacDictationMicrophone::take() {
    const std::lock_guard guard(lock_);
    return std::move(engine_);
}

void MacDictationMicrophone::tearDown(std::unique_ptr<platform::AudioInput> engine) {
    if (!engine) return;
    engine->removeTap();
    engine->stop();
}

void MacDictationMicrophone::prepare(ChunkHandler onPCM) {
    tearDown(take());

    auto engine = inputs_ ? inputs_() : nullptr;
    if (!engine) throw MacDictationError(MacDictationFailure::microphoneUnavailable);
    const auto format = engine->format();
    // Written as a negated comparison so that a NaN rate is refused along with zero and negative
    // ones.
    if (!(format.sampleRate > 0) || format.channels == 0)
        throw MacDictationError(MacDictationFailure::microphoneUnavailable);
    // Shared with the tap of this engine only.
    std::shared_ptr<platform::AudioConverter> converter = converters_ ? converters_(format, kTargetFormat) : nullptr;
    if (!converter) throw MacDictationError(MacDictationFailure::microphoneUnavailable);

    // Asks for a tenth of a second, but at least 1024 frames: 48000 Hz gives 4800, while 8000 Hz
    // would give 800 and is raised to 1024.
    const auto frames = static_cast<std::uint32_t>(std::max(format.sampleRate / 10, 1024.0));
    // The tap captures the converter and the handler but not this object, so the capture thread
    // does not reach engine_ or the lock.
    engine->installTap(frames, [converter, onPCM = std::move(onPCM)](const platform::AudioInputBuffer& buffer) {
        auto pcm = StreamingPcmConverter::convert(buffer, *converter);
        if (!pcm) return;
        const float loudness = level(*pcm);
        if (onPCM) onPCM(std::move(*pcm), loudness);
    });
    try {
        engine->prepare();
    } catch (...) {
        tearDown(std::move(engine));
        throw MacDictationError(MacDictationFailure::microphoneUnavailable);
    }
    std::unique_ptr<platform::AudioInput> previous;
    {
        const std::lock_guard guard(lock_);
        previous = std::move(engine_);
        engine_ = std::move(engine);
    }
    tearDown(std::move(previous));
}

void MacDictationMicrophone::start() {
    platform::AudioInput* engine = nullptr;
    {
        const std::lock_guard guard(lock_);
        engine = engine_.get();
    }
    if (!engine) throw MacDictationError(MacDictationFailure::microphoneUnavailable);
    try {
        engine->start();
    } catch (...) {
        // Taking the engine out before throwing means a later start fails at the null check until
        // prepare has run again.
        tearDown(take());
        throw MacDictationError(MacDictationFailure::microphoneUnavailable);
    }
}

void MacDictationMicrophone::stop() { tearDown(take()); }

float MacDictationMicrophone::level(std::span<const std::uint8_t> pcm) {
    const std::size_t count = pcm.size() / 2;
    if (count == 0) return 0;
    double sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Joins the bytes low first, then reinterprets the sign: 0xFE, 0xFF becomes 0xFFFE, which
        // is -2.
        const auto raw = static_cast<std::uint16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8));
        const double sample = static_cast<std::int16_t>(raw) / 32767.0;
        sum += sample * sample;
    }
    const double rms = std::sqrt(sum / static_cast<double>(count));
    // The gain lifts quiet input: an rms of 0.1 reads as 0.6, and anything from about 0.167 up
    // reads as 1.
    return static_cast<float>(std::min(rms * 6, 1.0));
}

}  // namespace lumorra::mackit
