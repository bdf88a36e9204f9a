#pragma once

#include "LumorraCore/async/Clock.h"
#include "LumorraPlatform/app/Accessibility.h"
#include "LumorraPlatform/capture/ScreenCaptureTypes.h"
#include "LumorraRemoteMac/appcontrol/HostAppAccessibility.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::host {

// The reads the accessibility backend makes of single elements. A failed read counts as a missing value.
class HostAppElements {
public:
    static constexpr std::size_t maxTextCharacters = 4000;
    static constexpr int ancestorBudget = 32;
    static constexpr std::size_t maxWebAreaExamined = 250;
    static constexpr std::size_t maxWebAreaChildren = 100;

    HostAppElements(platform::Accessibility& accessibility, core::Clock& clock)
        : ax_(accessibility), clock_(clock) {}

    // A text's first 4000 user-perceived characters, a URL's absolute text, a number's decimal text; else "".
    std::string string(const platform::AccessibilityElement& element, std::string_view attribute);
    // The attribute as a list of elements; empty on error or another type.
    platform::AccessibilityElementList children(const platform::AccessibilityElement& element,
                                                std::string_view attribute);
    // 64 lower-case hex digits of SHA-256 over the value's whole text form ("" for other kinds).
    static std::string digest(const platform::AccessibilityValue& value);
    bool isSecure(const platform::AccessibilityElement& element);
    bool isWebContent(const platform::AccessibilityElement& element);
    bool descendant(const platform::AccessibilityElement& element, const platform::AccessibilityElement& of);
    std::vector<std::string> actions(const platform::AccessibilityElement& element);
    std::optional<platform::PlatformRect> bounds(const platform::AccessibilityElement& element);
    std::map<std::string, std::string> signature(const platform::AccessibilityElement& element, bool secure);
    std::optional<HostAppAccessibility::ScopeStamps> scopeStamps(const platform::AccessibilityElement& element,
                                                                 const platform::AccessibilityElement& root);
    std::vector<platform::AccessibilityElement> webAreas(const platform::AccessibilityElement& window,
                                                         core::UptimePoint deadline);

    // The element's parent; none when the read fails or gives no element.
    std::optional<platform::AccessibilityElement> parent(const platform::AccessibilityElement& element);

    platform::Accessibility& accessibility() noexcept { return ax_; }

private:
    platform::Accessibility& ax_;
    core::Clock& clock_;
};

}  // namespace lumorra::host
