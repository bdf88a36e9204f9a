#pragma once

#include "LumorraPlatform/app/Accessibility.h"
#include "LumorraRemoteMac/display/HostRect.h"

#include <optional>
#include <string_view>

// Typed reads of accessibility attributes shared by the agent probes and resolvers.
namespace lumorra::host::accessibility_reads {

template <class T>
std::optional<T> valueOf(const platform::AccessibilityValue& value) {
    if (const auto* typed = std::get_if<T>(&value)) return *typed;
    return std::nullopt;
}

// The element's frame from its position and size.
inline std::optional<HostRect> frameOf(platform::Accessibility& accessibility,
                                       const platform::AccessibilityElement& element) {
    const auto position = valueOf<platform::AccessibilityPoint>(accessibility.copyAttribute(element, "AXPosition"));
    const auto size = valueOf<platform::AccessibilitySize>(accessibility.copyAttribute(element, "AXSize"));
    if (!position || !size) return std::nullopt;
    return HostRect{position->x, position->y, size->width, size->height};
}

// The element an attribute names, with the messaging time-out set on it.
inline std::optional<platform::AccessibilityElement> elementAttribute(platform::Accessibility& accessibility,
                                                                      const platform::AccessibilityElement& element,
                                                                      std::string_view attribute, double timeout) {
    auto found = valueOf<platform::AccessibilityElement>(accessibility.copyAttribute(element, attribute));
    if (!found || !*found) return std::nullopt;
    accessibility.setMessagingTimeout(*found, timeout);
    return found;
}

// Rectangles that share an area (touching edges and empty rectangles do not).
inline bool intersect(const HostRect& a, const HostRect& b) {
    if (a.width <= 0 || a.height <= 0 || b.width <= 0 || b.height <= 0) return false;
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

}  // namespace lumorra::host::accessibility_reads
