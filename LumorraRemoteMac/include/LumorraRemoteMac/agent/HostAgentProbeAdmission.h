#pragma once

#include "LumorraCore/async/Clock.h"

#include <mutex>
#include <optional>

namespace lumorra::host {

// The gate of the agent context probes of the process: one probe at a time, and a minimum interval
// between the starts of two probes (counted from the previous start, not its end). Any thread.
class HostAgentProbeAdmission {
public:
    explicit HostAgentProbeAdmission(core::Clock& clock = core::defaultClock()) : clock_(clock) {}
    HostAgentProbeAdmission(const HostAgentProbeAdmission&) = delete;
    HostAgentProbeAdmission& operator=(const HostAgentProbeAdmission&) = delete;

    // The one admission every probe of the process shares (on the default clock).
    static HostAgentProbeAdmission& processWide();

    // Free, and at least `minimumInterval` since the last admitted start: taken, and now is that start.
    bool acquire(core::Duration minimumInterval);
    // Frees the admission; the last start stays.
    void release();

    // A taken admission, released when it goes, whatever the path out.
    class Hold {
    public:
        Hold(HostAgentProbeAdmission& admission, core::Duration minimumInterval);
        ~Hold();
        Hold(Hold&& other) noexcept;
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        Hold& operator=(Hold&&) = delete;

        explicit operator bool() const noexcept { return admission_ != nullptr; }

    private:
        HostAgentProbeAdmission* admission_;
    };

private:
    core::Clock& clock_;
    std::mutex lock_;
    bool occupied_ = false;
    std::optional<core::ContinuousPoint> lastStarted_;
};

}  // namespace lumorra::host
