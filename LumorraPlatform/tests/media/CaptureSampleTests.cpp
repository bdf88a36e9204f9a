/*
 * Checks that copying a sample's PCM either writes exactly the bytes that its format, channel
 * count and frame count imply, or yields nullopt. The helper takes the byte size apart from the
 * claimed count, so a test can make the two disagree.
 */
#include "LumorraPlatform/media/CaptureSample.h"

#include <gtest/gtest.h>

namespace lumorra::platform {
namespace {

CaptureSample audioSample(AudioSampleFormat format, std::int64_t channels, std::int64_t count, std::size_t bytes) {
    CaptureSample sample;
    sample.outputType = CaptureOutputType::audio;
    std::vector<std::uint8_t> pcm(bytes);
    for (std::size_t i = 0; i < bytes; ++i) pcm[i] = static_cast<std::uint8_t>(i);
    sample.audio = CaptureAudio{48000, channels, format, count, pcm};
    return sample;
}

TEST(CaptureSampleTest, CopiesThePCMItsCountClaims) {
    std::vector<std::uint8_t> out(64, 0xEE);
    // 3 frames of 2 channels at 4 bytes make 24 bytes: index 23 is the last one written and index
    // 24 keeps its 0xEE fill.
    const auto stereo = audioSample(AudioSampleFormat::float32, 2, 3, 24);
    ASSERT_EQ(stereo.copyPCM(out), 24U);
    EXPECT_EQ(out[23], 23);
    EXPECT_EQ(out[24], 0xEE);
    EXPECT_EQ(audioSample(AudioSampleFormat::int16, 1, 5, 10).copyPCM(out), 10U);
}

TEST(CaptureSampleTest, RefusesWhatCannotBeCopiedWhole) {
    std::vector<std::uint8_t> small(8);
    std::vector<std::uint8_t> large(64);
    EXPECT_EQ(audioSample(AudioSampleFormat::float32, 2, 3, 24).copyPCM(small), std::nullopt);
    // The count claims 4 * 2 * 4 = 32 bytes, but 24 are present.
    EXPECT_EQ(audioSample(AudioSampleFormat::float32, 2, 4, 24).copyPCM(large), std::nullopt);  // short data
    auto unready = audioSample(AudioSampleFormat::int16, 1, 1, 2);
    unready.dataReady = false;
    EXPECT_EQ(unready.copyPCM(large), std::nullopt);
    EXPECT_EQ(CaptureSample{}.copyPCM(large), std::nullopt);  // no audio
}

}  // namespace
}  // namespace lumorra::platform
