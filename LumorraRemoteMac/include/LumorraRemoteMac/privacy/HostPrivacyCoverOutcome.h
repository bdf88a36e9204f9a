#pragma once

#include <cstdint>
#include <variant>

namespace lumorra::host {

// What the privacy cover windows achieved, as the curtain coordinator records it.
struct HostPrivacyCoverOutcome {
    struct Applying {  // staged, not yet shown or not yet verified
        std::int64_t displays = 0;  // displays that have a cover
        bool operator==(const Applying&) const = default;
    };
    struct Covered {  // shown
        std::int64_t displays = 0;
        std::int64_t uncovered = 0;  // displays still without a cover
        bool screenLocked = false;   // the capture reported the lock screen
        bool operator==(const Covered&) const = default;
    };
    struct Off {
        bool operator==(const Off&) const = default;
    };
    struct ExclusionUnavailable {  // the capture could not leave the covers out, so they were removed
        bool operator==(const ExclusionUnavailable&) const = default;
    };
    struct NoDisplay {  // no display could get a cover
        bool operator==(const NoDisplay&) const = default;
    };

    std::variant<Applying, Covered, Off, ExclusionUnavailable, NoDisplay> value = Off{};

    static HostPrivacyCoverOutcome applying(std::int64_t displays) { return {Applying{displays}}; }
    static HostPrivacyCoverOutcome covered(std::int64_t displays, std::int64_t uncovered, bool screenLocked) {
        return {Covered{displays, uncovered, screenLocked}};
    }
    static HostPrivacyCoverOutcome off() { return {Off{}}; }
    static HostPrivacyCoverOutcome exclusionUnavailable() { return {ExclusionUnavailable{}}; }
    static HostPrivacyCoverOutcome noDisplay() { return {NoDisplay{}}; }

    bool operator==(const HostPrivacyCoverOutcome&) const = default;
};

}  // namespace lumorra::host
