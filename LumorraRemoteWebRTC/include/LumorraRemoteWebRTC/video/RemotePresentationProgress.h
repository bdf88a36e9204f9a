#pragma once

#include "LumorraRemoteProtocol/presentation/RemoteFramePresentationTiming.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace lumorra::webrtc {

// The viewer's record of which frame versions reached the screen and how long each step from acceptance
// to the screen took. A plain value: its owner serialises access.
struct RemotePresentationProgress {
    static constexpr std::array<const char*, 4> renderStages{"decodeToDraw", "drawSubmit", "submitToCallback",
                                                             "callbackToMain"};
    static constexpr std::array<const char*, 2> displayStages{"submitToDisplay", "displayToCallback"};

    std::uint64_t presentedVersion = 0;
    std::int64_t presentedTotal = 0;
    std::optional<double> lastPresentedAt;
    std::int64_t timingSamples = 0;
    std::array<double, 4> timingSums{};
    std::array<double, 4> timingMaxima{};
    std::int64_t displaySamples = 0;
    std::array<double, 2> displaySums{};
    std::array<double, 2> displayMaxima{};

    // A version not above the last one is ignored entirely. Timing with a non-finite, negative or
    // out-of-order point counts the presentation but adds no sample; a display time outside
    // submission...callback is ignored while the rest is used.
    void presented(std::uint64_t version, double now, const std::optional<protocol::RemoteFramePresentationTiming>& timing);
    // The averages and maxima since the last take, which it resets; empty (resetting nothing) without samples.
    std::map<std::string, std::string> takeTimingFields();
    std::map<std::string, std::string> fields(double now) const;

    bool operator==(const RemotePresentationProgress&) const = default;
};

}  // namespace lumorra::webrtc
