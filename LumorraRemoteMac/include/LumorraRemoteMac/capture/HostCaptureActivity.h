#pragma once

#include "LumorraCore/async/Clock.h"
#include "LumorraCore/crypto/Random.h"
#include "LumorraCore/crypto/Uuid.h"

#include <cstdint>
#include <mutex>
#include <optional>

namespace lumorra::host {

// The current capture epoch: whether a frame still belongs to it, how many it accepted, when the last
// one arrived (continuous clock, so a sleep counts as silence) and how long preparing frames took.
class HostCaptureActivity {
public:
    struct Snapshot {
        std::optional<core::ContinuousPoint> lastFrameAt;
        std::uint64_t frames = 0;
        std::uint64_t preparationSamples = 0;
        double preparationTotalMs = 0;
        double preparationMaxMs = 0;

        bool operator==(const Snapshot&) const = default;
    };

    explicit HostCaptureActivity(core::Clock& clock = core::defaultClock(), core::Random& random = core::systemRandom());

    HostCaptureActivity(const HostCaptureActivity&) = delete;
    HostCaptureActivity& operator=(const HostCaptureActivity&) = delete;

    // A new running epoch with every figure zeroed.
    core::Uuid begin();
    // True, and the frame counted, when `epoch` is the running one.
    bool record(const core::Uuid& epoch);
    void recordPreparation(double milliseconds, const core::Uuid& epoch);
    // Counts as if a frame arrived now, while an epoch runs.
    void postponeLiveness();
    // Ends the epoch: every epoch is refused until begin(). The preparation figures stay readable.
    void clear();

    Snapshot snapshot() const;
    // Whether `epoch` is the running one (the replay hold's check before it stores a copy).
    bool isCurrent(const core::Uuid& epoch) const;

private:
    mutable std::mutex lock_;
    core::Clock& clock_;
    core::Random& random_;
    core::Uuid epoch_;
    bool active_ = false;
    std::optional<core::ContinuousPoint> lastFrameAt_;
    std::uint64_t frames_ = 0;
    std::uint64_t preparationSamples_ = 0;
    double preparationTotalMs_ = 0;
    double preparationMaxMs_ = 0;
};

}  // namespace lumorra::host
