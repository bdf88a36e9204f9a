#pragma once

// Recording bytes as the ring makes them, encoded with libopus's own encoder: 20 ms Opus packets of 16 kHz
// mono, each behind its length byte.

#include <gtest/gtest.h>
#include <opus.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace lumorra::ring::audiotest {

class OpusRecording {
public:
    using Bytes = std::vector<std::uint8_t>;

    OpusRecording() {
        int status = OPUS_OK;
        encoder_.reset(opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &status));
        EXPECT_EQ(status, OPUS_OK);
        opus_encoder_ctl(encoder_.get(), OPUS_SET_BITRATE(24000));
    }

    // One packet of `samples` samples of a tone (320 is 20 ms).
    Bytes packet(double hertz = 440, std::size_t samples = 320) {
        std::vector<opus_int16> pcm(samples);
        for (auto& sample : pcm) sample = static_cast<opus_int16>(8000 * std::sin(2 * M_PI * hertz * (clock_++) / 16000));
        Bytes out(254);
        const int size = opus_encode(encoder_.get(), pcm.data(), static_cast<int>(samples), out.data(), 254);
        EXPECT_GT(size, 0);
        out.resize(static_cast<std::size_t>(std::max(size, 0)));
        return out;
    }

    Bytes record(double hertz = 440, std::size_t samples = 320) {
        Bytes body = packet(hertz, samples);
        Bytes out{static_cast<std::uint8_t>(body.size())};
        out.insert(out.end(), body.begin(), body.end());
        return out;
    }

    // `packets` records of 20 ms one after another.
    Bytes records(std::size_t packets, double hertz = 440) {
        Bytes out;
        for (std::size_t i = 0; i < packets; ++i) {
            const Bytes one = record(hertz);
            out.insert(out.end(), one.begin(), one.end());
        }
        return out;
    }

private:
    struct Destroy {
        void operator()(OpusEncoder* encoder) const { opus_encoder_destroy(encoder); }
    };
    std::unique_ptr<OpusEncoder, Destroy> encoder_;
    std::size_t clock_ = 0;
};

}  // namespace lumorra::ring::audiotest
