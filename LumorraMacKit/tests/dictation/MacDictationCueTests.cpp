/*
 * Checks the synthesised cues as numbers: how many samples each has, its envelope and loudness,
 * where the second note enters, and the WAV image wrapped around the samples. samples gives 16-bit
 * values at 48 kHz and wav puts a 44-byte header before them. The two read helpers take header
 * fields and samples back out of the image byte by byte, so the checks do not depend on the byte
 * order of the machine.
 */
#include "dictation/MacDictationCue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>

namespace lumorra::mackit {
namespace {

std::uint32_t read32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    // Little-endian. The top byte is widened to unsigned first, because a byte of 0x80 or more
    // shifted by 24 does not fit a signed int. There is no bounds check, so callers check the
    // image size beforehand.
    return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (std::uint32_t{bytes[at + 3]} << 24);
}

std::uint16_t read16(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

TEST(MacDictationCue, EachCueLastsItsDurationAt48kHz) {
    for (const auto cue : allDictationCues) {
        // Rounded, not truncated: a duration such as 0.11 has no exact binary form, and a product
        // just under a whole number would lose a sample.
        EXPECT_EQ(samples(cue).size(), static_cast<std::size_t>(std::llround(duration(cue) * 48000)))
            << static_cast<int>(cue);
    }
    EXPECT_EQ(samples(MacDictationCue::start).size(), 7680U);
    EXPECT_EQ(samples(MacDictationCue::inserted).size(), 10560U);
}

TEST(MacDictationCue, CancelRisesFromAndFallsToSilenceWellBelowFullScale) {
    const auto cancel = samples(MacDictationCue::cancel);
    ASSERT_EQ(cancel.size(), 4320U);
    EXPECT_EQ(cancel.front(), 0);
    EXPECT_EQ(cancel.back(), 0);
    int peak = 0;
    for (const auto sample : cancel) peak = std::max(peak, std::abs(int{sample}));
    // The bounds put the peak at roughly 7 to 8 percent of the 16-bit full scale of 32767.
    EXPECT_GT(peak, 2300);
    EXPECT_LT(peak, 2700);
}

TEST(MacDictationCue, TheSecondNoteStartsAtItsOffset) {
    // Before 45 ms the start cue is the 660 Hz note alone: its samples match the single-note formula.
    const auto start = samples(MacDictationCue::start);
    const auto single = [](double t) {
        const double attack = std::min(t / 0.008, 1.0);
        const double release = std::min((0.16 - t) / 0.035, 1.0);
        const double phase = 2 * std::numbers::pi * 660 * t;
        const double s = 0.8 * attack * release * std::exp(-4 * t / 0.16) * (std::sin(phase) + 0.12 * std::sin(2.01 * phase));
        return std::round(0.19 * s * 32767);
    };
    // Sample 1000 falls at about 20.8 ms, before the second note, and must match exactly after
    // rounding. Sample 3000 falls at 62.5 ms, when both notes sound, so the single-note formula no
    // longer fits.
    EXPECT_EQ(start[1000], single(1000 / 48000.0));
    EXPECT_NE(start[3000], single(3000 / 48000.0));
}

TEST(MacDictationCue, WavCarriesTheCanonicalHeaderAndTheSamples) {
    const auto image = wav(MacDictationCue::start);
    const auto pcm = samples(MacDictationCue::start);
    // 7680 samples of 2 bytes make 15360 bytes of data, plus the 44-byte header. The size field at
    // offset 4 leaves out the first 8 bytes, hence 15396.
    ASSERT_EQ(image.size(), 15404U);
    EXPECT_EQ(std::string(image.begin(), image.begin() + 4), "RIFF");
    EXPECT_EQ(read32(image, 4), 15396U);
    EXPECT_EQ(std::string(image.begin() + 8, image.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(read32(image, 16), 16U);
    EXPECT_EQ(read16(image, 20), 1);
    EXPECT_EQ(read16(image, 22), 1);
    EXPECT_EQ(read32(image, 24), 48000U);
    EXPECT_EQ(read32(image, 28), 96000U);
    EXPECT_EQ(read16(image, 32), 2);
    EXPECT_EQ(read16(image, 34), 16);
    EXPECT_EQ(std::string(image.begin() + 36, image.begin() + 40), "data");
    EXPECT_EQ(read32(image, 40), 15360U);
    for (const std::size_t index : {std::size_t{0}, std::size_t{500}, pcm.size() - 1})
        EXPECT_EQ(static_cast<std::int16_t>(read16(image, 44 + 2 * index)), pcm[index]) << index;
}

}  // namespace
}  // namespace lumorra::mackit
