#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace lumorra::mackit {

// The four cue sounds, synthesised at 48 kHz mono.
enum class MacDictationCue { start, stop, inserted, cancel };

inline constexpr std::array<MacDictationCue, 4> allDictationCues{
    MacDictationCue::start, MacDictationCue::stop, MacDictationCue::inserted, MacDictationCue::cancel};

inline constexpr int kCueSampleRate = 48000;

double duration(MacDictationCue cue);  // seconds
std::vector<std::int16_t> samples(MacDictationCue cue);
// A PCM WAVE file of the samples: the 44-byte header, then the samples, little-endian.
std::vector<std::uint8_t> wav(MacDictationCue cue);

}  // namespace lumorra::mackit
