#include "LumorraRemoteProtocol/controller/RemoteControlChromeLayout.h"

#include <algorithm>
#include <array>

namespace lumorra::protocol {

namespace {

// One row without padding; an empty row is 0.
double rowLength(const RemoteControlChromeMetrics& m, std::int64_t buttons, bool divider) noexcept {
    const std::int64_t items = buttons + (divider ? 1 : 0);
    if (items == 0) return 0;
    return (divider ? m.dividerExtent : 0) + static_cast<double>(buttons) * m.buttonSide +
           static_cast<double>(items - 1) * m.spacing;
}

double lengthWithoutPadding(const RemoteControlChromeMetrics& m, std::int64_t buttons, bool divider) noexcept {
    buttons = std::max<std::int64_t>(buttons, 0);
    if (m.tracks < 2) return rowLength(m, buttons, divider);
    const std::int64_t first = (buttons + 1) / 2;
    return std::max(rowLength(m, first, false), rowLength(m, buttons - first, divider));
}

RemoteControlChromeMetrics arrangement(double side, double spacing, std::int64_t tracks) noexcept {
    return {side, spacing, RemoteControlChromeLayout::padding, RemoteControlChromeLayout::dividerExtent, tracks};
}

}  // namespace

double RemoteControlChromeMetrics::occupiedLength(std::int64_t buttonCount, bool includesDivider) const noexcept {
    return RemoteControlChromeLayout::occupiedLength(*this, buttonCount, includesDivider);
}

namespace RemoteControlChromeLayout {

double occupiedLength(const RemoteControlChromeMetrics& metrics, std::int64_t buttonCount,
                      bool includesDivider) noexcept {
    return lengthWithoutPadding(metrics, buttonCount, includesDivider) + 2 * metrics.padding;
}

RemoteControlChromeMetrics metrics(double availableLength, std::int64_t buttonCount, bool includesDivider) noexcept {
    const std::array candidates{
        arrangement(comfortableButton, comfortableSpacing, 1), arrangement(compactButton, compactSpacing, 1),
        arrangement(comfortableButton, comfortableSpacing, 2), arrangement(compactButton, compactSpacing, 2),
        arrangement(minimumButton, tightSpacing, 2),
    };
    for (const RemoteControlChromeMetrics& candidate : candidates)
        if (lengthWithoutPadding(candidate, buttonCount, includesDivider) + 2 * padding <= availableLength)
            return candidate;
    return candidates.back();
}

}  // namespace RemoteControlChromeLayout

}  // namespace lumorra::protocol
