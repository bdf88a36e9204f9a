/*
 * Converts one captured buffer to int16 bytes through a converter that pulls its input from a
 * callback. convert sizes the output from the two sample rates, offers the buffer once, resets the
 * converter and then packs the first channel. Failures at any of these steps come back as an empty
 * optional, which the microphone's tap skips.
 */
#include "dictation/StreamingPcmConverter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lumorra::mackit::StreamingPcmConverter {

namespace {

constexpr std::uint32_t kExtraFrames = 1024;

// Scales the frame count by the rate ratio and adds slack: 4800 frames from 48000 to 16000 Hz give
// 1600 + 1024 = 2624. Input rates below 1 count as 1, which avoids dividing by zero.
std::optional<std::uint32_t> capacity(double outRate, double inRate, std::uint32_t frames) {
    const double scaled = outRate / std::max(inRate, 1.0) * static_cast<double>(frames);
    // The negated test also catches NaN, and the upper bound keeps the sum below within 32 bits
    // after truncation.
    if (!(scaled >= 0) || scaled >= static_cast<double>(std::numeric_limits<std::uint32_t>::max() - kExtraFrames) + 1)
        return std::nullopt;
    return static_cast<std::uint32_t>(scaled) + kExtraFrames;
}

std::optional<platform::AudioOutputBuffer> makeBuffer(const platform::AudioFormat& format, std::uint32_t frames) {
    // convert later divides by the channel count, so a format without channels is turned away
    // here.
    if (format.channels == 0) return std::nullopt;
    platform::AudioOutputBuffer buffer;
    buffer.format = format;
    buffer.capacity = frames;
    const std::size_t count = std::size_t{frames} * format.channels;
    if (format.sample == platform::AudioSampleType::int16)
        buffer.int16.resize(count);
    else
        buffer.float32.resize(count);
    return buffer;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> convert(const platform::AudioInputBuffer& buffer,
                                                 platform::AudioConverter& converter) {
    const auto format = converter.outputFormat();
    const auto frames = capacity(format.sampleRate, buffer.format.sampleRate, buffer.frames);
    if (!frames) return std::nullopt;
    auto output = makeBuffer(format, *frames);
    if (!output) return std::nullopt;

    bool handedOver = false;
    const platform::AudioConverter::InputBlock input =
        [&](platform::AudioConverter::InputStatus& status) -> const platform::AudioInputBuffer* {
        // The converter may ask for input more than once per call; offering the buffer again would
        // repeat its samples.
        if (handedOver) {
            status = platform::AudioConverter::InputStatus::noDataNow;
            return nullptr;
        }
        handedOver = true;
        status = platform::AudioConverter::InputStatus::haveData;
        return &buffer;
    };
    const bool converted = converter.convert(*output, input);
    // Runs before the result is checked, so a failed conversion leaves no state behind for the
    // next buffer either.
    converter.reset();
    if (!converted) return std::nullopt;
    if (output->format.sample != platform::AudioSampleType::int16 || output->frames == 0) return std::nullopt;

    const std::size_t channels = output->format.channels;
    // Limits the reported frame count to what the sample storage really holds.
    const std::size_t count = std::min<std::size_t>(output->frames, output->int16.size() / channels);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(count * 2);
    for (std::size_t frame = 0; frame < count; ++frame) {
        // Samples are interleaved, so with two channels frame 3 is read from index 6.
        const auto sample = static_cast<std::uint16_t>(output->int16[frame * channels]);
        bytes.push_back(static_cast<std::uint8_t>(sample & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(sample >> 8));
    }
    if (bytes.empty()) return std::nullopt;
    return bytes;
}

}  // namespace lumorra::mackit::StreamingPcmConverter
