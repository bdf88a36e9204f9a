/*
 * Resamples float audio to mono at another rate with libsamplerate. makeAudioConverter checks the
 * formats and creates the state, which the converter then owns. convert pulls blocks from the
 * input callback until it has no data, keeps the first channel, resamples it and appends the
 * result to the output. The filter state carries over between calls, so consecutive blocks must
 * belong to one stream, with reset between streams.
 */
#include "LumorraPlatform/audio/AudioConverter.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>

namespace lumorra::platform {

namespace {

// libsamplerate over the first input channel; keeps the filter state between calls until reset.
class SampleRateAudioConverter final : public AudioConverter {
public:
    SampleRateAudioConverter(SRC_STATE* state, AudioFormat from, AudioFormat to)
        : state_(state), from_(from), to_(to) {}
    ~SampleRateAudioConverter() override { src_delete(state_); }
    SampleRateAudioConverter(const SampleRateAudioConverter&) = delete;
    SampleRateAudioConverter& operator=(const SampleRateAudioConverter&) = delete;

    AudioFormat outputFormat() const override { return to_; }

    bool convert(AudioOutputBuffer& output, const InputBlock& input) override {
        if (output.format != to_) return false;
        // Output over input rate: 48000 to 16000 Hz gives 1/3, so 480 frames become about 160.
        const double ratio = to_.sampleRate / from_.sampleRate;
        output.frames = 0;
        for (;;) {
            auto status = InputStatus::noDataNow;
            const AudioInputBuffer* buffer = input(status);
            if (status != InputStatus::haveData || !buffer) break;
            if (buffer->format.channels == 0 || buffer->samples.size() < std::size_t{buffer->frames} * buffer->format.channels)
                return false;
            mono_.resize(buffer->frames);
            // In interleaved stereo, frame 3 is read from index 6.
            for (std::uint32_t frame = 0; frame < buffer->frames; ++frame)
                mono_[frame] = buffer->samples[std::size_t{frame} * buffer->format.channels];
            // What earlier blocks of this call left free.
            const std::uint32_t room = output.capacity - output.frames;
            resampled_.resize(room);
            SRC_DATA data{};
            data.data_in = mono_.data();
            data.input_frames = static_cast<long>(mono_.size());
            data.data_out = resampled_.data();
            data.output_frames = static_cast<long>(room);
            data.src_ratio = ratio;
            // More input may follow, so the filter holds back its tail, and the first calls can
            // yield fewer frames than the ratio suggests.
            data.end_of_input = 0;
            if (src_process(state_, &data) != 0) return false;
            const auto produced = static_cast<std::uint32_t>(data.output_frames_gen);
            if (to_.sample == AudioSampleType::int16) {
                if (output.int16.size() < output.capacity) return false;
                // Scales to the 16-bit range and clips what lies outside it.
                src_float_to_short_array(resampled_.data(), output.int16.data() + output.frames, static_cast<int>(produced));
            } else {
                if (output.float32.size() < output.capacity) return false;
                std::copy_n(resampled_.begin(), produced, output.float32.begin() + output.frames);
            }
            output.frames += produced;
        }
        return true;
    }

    void reset() override { src_reset(state_); }

private:
    SRC_STATE* state_;
    const AudioFormat from_;
    const AudioFormat to_;
    std::vector<float> mono_;
    std::vector<float> resampled_;
};

}  // namespace

std::unique_ptr<AudioConverter> makeAudioConverter(const AudioFormat& from, const AudioFormat& to) {
    // The rate test is written as a negation so that NaN is refused too.
    if (from.sample != AudioSampleType::float32 || from.channels == 0 || !(from.sampleRate > 0)) return nullptr;
    if (to.channels != 1 || !(to.sampleRate > 0)) return nullptr;
    const double ratio = to.sampleRate / from.sampleRate;
    // libsamplerate takes ratios from 1/256 to 256.
    if (!src_is_valid_ratio(ratio)) return nullptr;
    int error = 0;
    SRC_STATE* state = src_new(SRC_SINC_FASTEST, 1, &error);
    if (!state) return nullptr;
    return std::make_unique<SampleRateAudioConverter>(state, from, to);
}

}  // namespace lumorra::platform
