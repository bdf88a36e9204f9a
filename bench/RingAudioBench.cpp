// Replay of the longest recording: 120 s (6,000 packets of 20 ms) decoded in one byte-form append, the PCM
// cut into the 12,160-byte slices the live stream sends, each as Base64.
#include "LumorraCore/text/Base64.h"
#include "ring/audio/RingMacAudio.h"

#include <benchmark/benchmark.h>
#include <opus.h>

#include <chrono>
#include <cmath>

namespace {

// Builds the byte form that append takes: one byte with the packet's length, then the packet. The
// length fits that byte because the encoder gets a 254-byte buffer.
std::vector<std::uint8_t> recording() {
    int status = OPUS_OK;
    OpusEncoder* encoder = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &status);
    opus_encoder_ctl(encoder, OPUS_SET_BITRATE(24000));
    std::vector<std::uint8_t> bytes;
    std::int16_t pcm[320];
    std::uint8_t packet[254];
    for (int k = 0; k < 6000; ++k) {
        // k % 50 * 10 groups as (k % 50) * 10, so the tone climbs from 300 Hz to 790 Hz and starts
        // over every 50 packets, which is one second. k * 320 + i is the sample's index in the
        // whole recording, so time runs on across packets.
        for (int i = 0; i < 320; ++i)
            pcm[i] = static_cast<std::int16_t>(6000 * std::sin(2 * M_PI * (300 + k % 50 * 10) * (k * 320 + i) / 16000.0));
        const int size = opus_encode(encoder, pcm, 320, packet, sizeof packet);
        bytes.push_back(static_cast<std::uint8_t>(size));
        bytes.insert(bytes.end(), packet, packet + size);
    }
    opus_encoder_destroy(encoder);
    return bytes;
}

void ReplayLongestRecording(benchmark::State& state) {
    const auto bytes = recording();
    double totalMs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        lumorra::ring::RingMacAudio decoder;
        const auto pcm = decoder.append(bytes);
        decoder.finish();
        std::size_t slices = 0;
        for (std::size_t at = 0; at < pcm.size(); at += 12160) {
            // The last slice is shorter: 315 full slices make 3,830,400 bytes, which leaves 9,600
            // for the 316th.
            const std::size_t size = std::min<std::size_t>(12160, pcm.size() - at);
            benchmark::DoNotOptimize(lumorra::core::base64Encode(std::span(pcm).subspan(at, size)));
            ++slices;
        }
        // 6,000 packets of 320 samples at 2 bytes each give the 3,840,000.
        if (pcm.size() != 3840000 || slices != 316) state.SkipWithError("not 120 s of PCM");
        totalMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["ms_per_recording"] = totalMs / static_cast<double>(state.iterations());
}
BENCHMARK(ReplayLongestRecording)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
