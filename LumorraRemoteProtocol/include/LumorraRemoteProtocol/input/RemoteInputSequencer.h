#pragma once

#include "LumorraRemoteProtocol/input/RemoteInputEvent.h"
#include "LumorraRemoteProtocol/input/RemoteInputRedundancyDiagnostics.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace lumorra::protocol {

// The receiver's side of redundant input: it delivers each order sequence of an input epoch exactly
// once and in order, from whichever copy arrives first; holds fast copies that arrive ahead of their
// turn; and treats a gap as lost for good once a reliable event arrives beyond it. It follows one epoch
// at a time and only moves forward.
class RemoteInputSequencer {
public:
    enum class Path { fast, reliable };

    // A capacity below 1 becomes 1.
    explicit RemoteInputSequencer(std::size_t maximumHeld);

    // The events that may now be delivered, in order (often none). An event without order sequence or
    // input epoch comes back alone at once, uncounted.
    std::vector<RemoteInputEvent> accept(const RemoteInputEvent& event, Path path);
    // Back to no epoch and an empty hold; the diagnostics stay.
    void reset();

    std::size_t heldCount() const noexcept { return held_.size(); }
    std::size_t maximumHeld() const noexcept { return maximumHeld_; }
    std::optional<std::uint64_t> epoch() const noexcept { return epoch_; }
    std::uint64_t nextExpected() const noexcept { return nextExpected_; }
    const RemoteInputRedundancyDiagnostics& diagnostics() const noexcept { return diagnostics_; }

    bool operator==(const RemoteInputSequencer&) const = default;

private:
    void drainInto(std::vector<RemoteInputEvent>& delivered);

    std::optional<std::uint64_t> epoch_;
    std::uint64_t nextExpected_ = 1;
    std::map<std::uint64_t, RemoteInputEvent> held_;
    std::size_t maximumHeld_;
    RemoteInputRedundancyDiagnostics diagnostics_;
};

}  // namespace lumorra::protocol
