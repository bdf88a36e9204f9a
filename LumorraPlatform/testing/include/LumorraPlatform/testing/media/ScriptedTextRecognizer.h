#pragma once

#include "LumorraCore/testing/ManualClock.h"
#include "LumorraPlatform/media/TextRecognizer.h"

#include <mutex>
#include <optional>
#include <vector>

namespace lumorra::testing {

// A recogniser that answers the scripted observations (none = a failed recognition) and, with a clock,
// first advances it by `duration`, as a slow recogniser would take that long. Keeps the images it was given.
class ScriptedTextRecognizer final : public platform::TextRecognizer {
public:
    std::optional<std::vector<platform::TextObservation>> recognize(const platform::BgraImage& image) override {
        std::optional<std::vector<platform::TextObservation>> answer;
        ManualClock* clock = nullptr;
        core::Duration duration{};
        {
            std::scoped_lock hold(lock_);
            images_.push_back(image);
            answer = observations;
            clock = this->clock;
            duration = this->duration;
        }
        if (clock && duration > core::Duration::zero()) clock->advance(duration);
        return answer;
    }

    std::vector<platform::BgraImage> images() const {
        std::scoped_lock hold(lock_);
        return images_;
    }

    std::optional<std::vector<platform::TextObservation>> observations = std::vector<platform::TextObservation>{};
    ManualClock* clock = nullptr;
    core::Duration duration{};

private:
    mutable std::mutex lock_;
    std::vector<platform::BgraImage> images_;
};

}  // namespace lumorra::testing
