#pragma once

#include <optional>
#include <string>

namespace lumorra::host {

// How a controller's scroll amounts become a posted scroll.
struct HostScrollInjectionPolicy {
    HostScrollInjectionPolicy() = delete;

    struct Resolved {
        bool usesLines = false;
        double vertical = 0;
        double horizontal = 0;
        bool operator==(const Resolved&) const = default;
    };

    // Not finite: a zero pixel scroll. A purely vertical amount without a unit that is a whole
    // multiple of 20 pixels: lines of 20. Anything else (also any unit text): pixels as given.
    static Resolved resolved(double dx, double dy, const std::optional<std::string>& unit) noexcept;
};

}  // namespace lumorra::host
