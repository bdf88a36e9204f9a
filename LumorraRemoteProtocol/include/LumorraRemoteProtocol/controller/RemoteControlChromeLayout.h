#pragma once

#include <cstdint>

namespace lumorra::protocol {

// Button size and arrangement of the control chrome, in points; `tracks` is the number of rows.
struct RemoteControlChromeMetrics {
    double buttonSide = 0;
    double spacing = 0;
    double padding = 0;
    double dividerExtent = 0;
    std::int64_t tracks = 1;

    // RemoteControlChromeLayout::occupiedLength with these metrics.
    double occupiedLength(std::int64_t buttonCount, bool includesDivider) const noexcept;

    bool operator==(const RemoteControlChromeMetrics&) const = default;
};

namespace RemoteControlChromeLayout {

inline constexpr double comfortableButton = 42;
inline constexpr double compactButton = 36;
inline constexpr double minimumButton = 34;
inline constexpr double comfortableSpacing = 10;
inline constexpr double compactSpacing = 6;
inline constexpr double tightSpacing = 4;
inline constexpr double padding = 8;
inline constexpr double dividerExtent = 12;

// Length of the bar along its long side; the divider counts as one more item of `dividerExtent`. In
// two rows the first holds the first half of the buttons (rounded up), the second the rest and the
// divider. A negative button count counts as none.
double occupiedLength(const RemoteControlChromeMetrics& metrics, std::int64_t buttonCount,
                      bool includesDivider) noexcept;

// The first of (42, 10, one row), (36, 6, one row), (42, 10, two rows), (36, 6, two rows),
// (34, 4, two rows) that fits the available length; the last when none does.
RemoteControlChromeMetrics metrics(double availableLength, std::int64_t buttonCount, bool includesDivider) noexcept;

}  // namespace RemoteControlChromeLayout

}  // namespace lumorra::protocol
