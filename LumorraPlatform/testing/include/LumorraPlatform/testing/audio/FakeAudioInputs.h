#pragma once

#include "LumorraPlatform/audio/AudioInput.h"

#include <memory>
#include <mutex>
#include <vector>

namespace lumorra::testing {

// Makes inputs of one set-up format; each input's calls are recorded in its State, which outlives it.
class FakeAudioInputs {
public:
    struct State {
        std::uint32_t tapFrames = 0;
        platform::AudioInput::Tap tap;  // set while installed
        int prepares = 0;
        int starts = 0;
        int stops = 0;
        int tapRemovals = 0;
        bool destroyed = false;
    };

    platform::AudioFormat format{platform::AudioSampleType::float32, 48000, 2};
    bool failPrepare = false;
    bool failStart = false;

    platform::AudioInputMaker maker();
    std::vector<std::shared_ptr<State>> made() const;
    // Hands the buffer to the tap of the newest input, as its capture thread would.
    void deliver(const platform::AudioInputBuffer& buffer);

private:
    class Input;
    mutable std::mutex lock_;
    std::vector<std::shared_ptr<State>> made_;
};

}  // namespace lumorra::testing
