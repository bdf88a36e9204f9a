/*
 * Checks how StreamingPcmConverter::convert turns one input buffer into little-endian 16-bit
 * bytes, or into an empty optional when there is nothing usable. Most tests hand it a scripted
 * converter that records capacities, pulls and resets, so the calls themselves can be asserted;
 * the last one runs a real platform converter and measures the tone that comes out. The input is
 * stereo with a different signal on each channel, which shows that the first channel alone reaches
 * the output.
 */
#include "dictation/StreamingPcmConverter.h"

#include "LumorraPlatform/testing/audio/ScriptedAudioConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace lumorra::mackit {
namespace {

using platform::AudioFormat;
using platform::AudioInputBuffer;
using platform::AudioSampleType;

constexpr AudioFormat kTarget{AudioSampleType::int16, 16000, 1};

// Interleaved stereo: `left` on the first channel, `right` on the second.
struct Stereo {
    std::vector<float> samples;
    AudioInputBuffer buffer;
};

// Calls `left` with the time in seconds, frame / rate, so a signal keeps its pitch at whatever
// rate is asked for. The second channel is the constant `right`. With zero frames the sample list
// stays empty.
Stereo stereo(double rate, std::uint32_t frames, const std::function<float(double)>& left, float right = 0) {
    Stereo out;
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        out.samples.push_back(left(frame / rate));
        out.samples.push_back(right);
    }
    out.buffer = {AudioFormat{AudioSampleType::float32, rate, 2}, frames, out.samples};
    return out;
}

// Joins two bytes, low byte first: 0x00, 0x40 gives 0x4000 = 16384, and 0xFF, 0xFF gives 65535,
// which the cast turns into -1. `index` counts samples, not bytes, and must be below bytes.size()
// / 2.
std::int16_t sampleAt(const std::vector<std::uint8_t>& bytes, std::size_t index) {
    return static_cast<std::int16_t>(bytes[2 * index] | (bytes[2 * index + 1] << 8));
}

TEST(StreamingPcmConverter, OneBufferGoesInOnceAndTheConverterIsResetAfter) {
    testing::ScriptedAudioConverter converter(kTarget);
    const auto input = stereo(48000, 4800, [](double) { return 0.5F; }, -1.0F);
    const auto bytes = StreamingPcmConverter::convert(input.buffer, converter);
    ASSERT_TRUE(bytes);
    // 4800 frames at 48 kHz become 1600 at 16 kHz; the expected capacity is 1024 frames above
    // that.
    EXPECT_EQ(converter.capacities, std::vector<std::uint32_t>{2624});
    EXPECT_EQ(converter.pulls, std::vector<int>{1});
    EXPECT_EQ(converter.resets, 1);
    // 1600 mono frames of two bytes each. The unused part of the capacity must not show up in the
    // result.
    EXPECT_EQ(bytes->size(), 3200U);
    // The first channel, little-endian: 0.5 full scale is 16384 = 0x4000.
    EXPECT_EQ((*bytes)[0], 0x00);
    EXPECT_EQ((*bytes)[1], 0x40);
}

TEST(StreamingPcmConverter, AnswersNothingWhenThereIsNothingToHandOut) {
    struct Case {
        const char* name;
        AudioFormat output;
        std::uint32_t frames;
        bool fails;
    };
    const Case cases[] = {
        {"no frames", kTarget, 0, false},
        {"float output", {AudioSampleType::float32, 16000, 1}, 4800, false},
        {"conversion error", kTarget, 4800, true},
    };
    for (const auto& c : cases) {
        // A fresh converter for each case, so the reset count below belongs to this case alone.
        // The reset is expected even when there are no frames or the conversion fails.
        testing::ScriptedAudioConverter converter(c.output);
        converter.failNext = c.fails;
        const auto input = stereo(48000, c.frames, [](double) { return 0.25F; });
        EXPECT_FALSE(StreamingPcmConverter::convert(input.buffer, converter)) << c.name;
        EXPECT_EQ(converter.resets, 1) << c.name;
    }
}

TEST(StreamingPcmConverter, TheBufferAfterAnErrorConverts) {
    testing::ScriptedAudioConverter converter(kTarget);
    const auto input = stereo(48000, 4800, [](double) { return 0.25F; });
    converter.failNext = true;
    EXPECT_FALSE(StreamingPcmConverter::convert(input.buffer, converter));
    // The flag is not cleared by hand: it fails one conversion, and this second call on the same
    // converter must succeed.
    const auto bytes = StreamingPcmConverter::convert(input.buffer, converter);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), 3200U);
    EXPECT_EQ(converter.resets, 2);
}

TEST(StreamingPcmConverter, ACapacityBeyondThirtyTwoBitsAnswersNothing) {
    // Two frames at 1 Hz would become 8,000,000,000 frames at 4 GHz, above the 32-bit limit of
    // 4,294,967,295. The empty capacity list below shows that the converter was not asked at all.
    testing::ScriptedAudioConverter converter({AudioSampleType::int16, 4.0e9, 1});
    const auto input = stereo(1, 2, [](double) { return 0.25F; });
    EXPECT_FALSE(StreamingPcmConverter::convert(input.buffer, converter));
    EXPECT_TRUE(converter.capacities.empty());
}

TEST(StreamingPcmConverter, TheLiveConverterKeepsAToneAtSixteenKilohertz) {
    // 1 kHz on the first channel, full scale on the second: only the first may come out.
    auto converter = platform::makeAudioConverter({AudioSampleType::float32, 48000, 2}, kTarget);
    ASSERT_TRUE(converter);
    const auto input = stereo(48000, 4800, [](double t) { return 0.5F * static_cast<float>(std::sin(2 * std::numbers::pi * 1000 * t)); }, 1.0F);
    const auto bytes = StreamingPcmConverter::convert(input.buffer, *converter);
    ASSERT_TRUE(bytes);
    // A real filter may hold some samples back, so the size is bounded on both sides instead of
    // fixed: at most 1600 samples, and more than 1200.
    ASSERT_LE(bytes->size(), 3200U);
    const std::size_t count = bytes->size() / 2;
    ASSERT_GT(count, 1200U);
    // Skip the filter's start, then count sign changes over whole samples.
    std::size_t first = 0;
    std::size_t last = 0;
    int crossings = 0;
    int peak = 0;
    // Starts at 101 because each step also reads sample i - 1, so sample 100 is the first one
    // used.
    for (std::size_t i = 101; i < count; ++i) {
        peak = std::max(peak, std::abs(int{sampleAt(*bytes, i)}));
        if ((sampleAt(*bytes, i - 1) < 0) != (sampleAt(*bytes, i) < 0)) {
            if (crossings == 0) first = i;
            last = i;
            ++crossings;
        }
    }
    // Also guarantees that `last` lies after `first`, so the division below is not by zero.
    ASSERT_GT(crossings, 10);
    // Neighbouring crossings are half a period apart, so n crossings span (n - 1) / 2 periods. At
    // 1 kHz they come every 8 samples: 11 crossings cover 80 samples, or 0.005 s, and 5 periods in
    // that time give 1000 Hz.
    const double hertz = (crossings - 1) / 2.0 / (static_cast<double>(last - first) / 16000);
    EXPECT_NEAR(hertz, 1000, 20);
    // Half of full scale, 0.5 * 32768. Averaging in the constant second channel would lift the
    // tone to between 0.25 and 0.75, where it would never cross zero.
    EXPECT_NEAR(peak, 16384, 1500);
}

}  // namespace
}  // namespace lumorra::mackit
