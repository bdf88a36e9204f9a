/*
 * Synthesises short cue sounds from one or two decaying notes and wraps them as a WAVE image in
 * memory. A cue selects a fixed shape, samples mixes its notes into 16-bit values, and wav puts
 * the header in front of them. Nothing is cached, so each call computes the sound again with the
 * same result.
 */
#include "dictation/MacDictationCue.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>
#include <string_view>

namespace lumorra::mackit {

namespace {

// The frequency is in hertz and the offset in seconds from the start of the cue; the gain weighs
// the note before the common scale of 0.19.
struct Note {
    double frequency;
    double offset;
    double gain;
};

// The span points into the constant arrays below, which live as long as the program, so a Shape
// can be returned by value.
struct Shape {
    double duration;
    std::span<const Note> notes;
};

constexpr std::array<Note, 2> kStart{{{660, 0, 0.8}, {880, 0.045, 0.6}}};
constexpr std::array<Note, 2> kStop{{{660, 0, 0.7}, {440, 0.025, 0.5}}};
constexpr std::array<Note, 2> kInserted{{{880, 0, 0.65}, {1320, 0.065, 0.5}}};
constexpr std::array<Note, 1> kCancel{{{330, 0, 0.55}}};

Shape shape(MacDictationCue cue) {
    switch (cue) {
        case MacDictationCue::start: return {0.16, kStart};
        case MacDictationCue::stop: return {0.11, kStop};
        case MacDictationCue::inserted: return {0.22, kInserted};
        case MacDictationCue::cancel: return {0.09, kCancel};
    }
    // A value outside the enumerators yields no samples and a duration of 0.
    return {0, {}};
}

// Shifts write the low byte first whatever the host's byte order: 0x1234 becomes 34 12.
void put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    put16(out, static_cast<std::uint16_t>(value & 0xFFFF));
    put16(out, static_cast<std::uint16_t>(value >> 16));
}

void putText(std::vector<std::uint8_t>& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

}  // namespace

double duration(MacDictationCue cue) { return shape(cue).duration; }

std::vector<std::int16_t> samples(MacDictationCue cue) {
    const auto [total, notes] = shape(cue);
    // Rounding keeps a product just under a whole number from losing a sample; the start cue has
    // 0.16 * 48000 = 7680.
    const auto count = static_cast<std::size_t>(std::llround(total * kCueSampleRate));
    std::vector<std::int16_t> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / kCueSampleRate;
        double s = 0;
        for (const auto& note : notes) {
            if (t < note.offset) continue;
            const double dt = t - note.offset;
            // The note rises over 8 ms, and the whole cue fades to zero in its last 35 ms, which
            // avoids clicks at both ends. The decay brings each note down to exp(-4), about 0.018,
            // by the end of the cue.
            const double attack = std::min(dt / 0.008, 1.0);
            const double release = total - t >= 0 ? std::min((total - t) / 0.035, 1.0) : 0.0;
            const double decay = std::exp(-4 * dt / (total - note.offset));
            const double phase = 2 * std::numbers::pi * note.frequency * dt;
            s += note.gain * (attack * release * decay) * (std::sin(phase) + 0.12 * std::sin(2.01 * phase));
        }
        // Limited at both ends so that the cast stays within 16 bits: 1 gives 32767 and -1 gives
        // -32767.
        const double v = 0.19 * s;
        // std::round takes halves away from zero.
        const double scaled = v >= 1 ? 32767.0 : std::round(std::max(v, -1.0) * 32767);
        out.push_back(static_cast<std::int16_t>(scaled));
    }
    return out;
}

std::vector<std::uint8_t> wav(MacDictationCue cue) {
    const auto pcm = samples(cue);
    const auto dataBytes = static_cast<std::uint32_t>(pcm.size() * 2);
    std::vector<std::uint8_t> out;
    out.reserve(44 + dataBytes);
    putText(out, "RIFF");
    // The RIFF size leaves out its own first 8 bytes. The start cue has 15360 data bytes, so this
    // is 15396 and the image is 15404 bytes long.
    put32(out, 36 + dataBytes);
    putText(out, "WAVEfmt ");
    // A 16-byte format block follows: PCM, one channel, sample rate, bytes per second, bytes per
    // frame, bits per sample. The rate times 2 and the 2 after it must change together with the
    // sample width or channel count.
    put32(out, 16);
    put16(out, 1);
    put16(out, 1);
    put32(out, kCueSampleRate);
    put32(out, kCueSampleRate * 2);
    put16(out, 2);
    put16(out, 16);
    putText(out, "data");
    put32(out, dataBytes);
    for (const auto sample : pcm) put16(out, static_cast<std::uint16_t>(sample));
    return out;
}

}  // namespace lumorra::mackit
