#pragma once

#include "LumorraCore/async/Clock.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace lumorra::webrtc {

// Tells when a codec takes input but produces nothing for at least `window` and `minimumInputs` inputs.
// A verdict does not reset it; one output does.
struct WebRTCCodecProgressWatch {
    enum class Verdict { noOutput, stalled };

    core::Duration window{};
    std::int64_t minimumInputs = 0;
    bool produced = false;
    std::optional<core::ContinuousPoint> stalledSince;
    std::int64_t stalledInputs = 0;

    WebRTCCodecProgressWatch(core::Duration window, std::int64_t minimumInputs)
        : window(window), minimumInputs(minimumInputs) {}

    // `inputs` and `outputs` since the previous call.
    std::optional<Verdict> consume(std::int64_t inputs, std::int64_t outputs, core::ContinuousPoint now);
};

}  // namespace lumorra::webrtc
