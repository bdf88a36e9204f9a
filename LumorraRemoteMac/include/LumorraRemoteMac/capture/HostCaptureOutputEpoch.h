#pragma once

#include "LumorraRemoteMac/display/HostDisplayGeometry.h"

#include <cstdint>
#include <mutex>
#include <optional>

namespace lumorra::host {

// Whether a capture output's samples are still wanted, and for which display. Shared by the output
// (its sample path) and display capture (retiring, retargeting, the live-frame wait); every field is
// read and written under its one lock, which is never held while anything is called.
class HostCaptureOutputEpoch {
public:
    // What the sample path copies at its first check.
    struct Ticket {
        HostDisplayGeometry display;
        std::uint64_t revision = 0;
    };

    explicit HostCaptureOutputEpoch(HostDisplayGeometry display) : display_(std::move(display)) {}

    HostCaptureOutputEpoch(const HostCaptureOutputEpoch&) = delete;
    HostCaptureOutputEpoch& operator=(const HostCaptureOutputEpoch&) = delete;

    // The sample path's first check: none when the output is out of service.
    std::optional<Ticket> admit() const;
    // Its second check: true, and the frame counted as delivered, when the output is still active at
    // the ticket's revision.
    bool confirm(const Ticket& ticket);

    // Takes the output out of service (the first step of retiring it).
    void deactivate();
    // Back in service for the display it had (after a refused retarget).
    void reactivate();
    // Labels frames with `display` from now on: a new revision with no frame delivered, then active.
    void retarget(HostDisplayGeometry display);

    bool isActive() const;
    std::uint64_t revision() const;
    bool deliveredFrame() const;
    // The display while active, else none.
    std::optional<HostDisplayGeometry> currentDisplay() const;

private:
    mutable std::mutex lock_;
    HostDisplayGeometry display_;
    bool isActive_ = true;
    std::uint64_t revision_ = 0;
    bool deliveredFrame_ = false;
};

}  // namespace lumorra::host
