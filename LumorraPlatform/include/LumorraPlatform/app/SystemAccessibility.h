#pragma once

#include "LumorraPlatform/app/Accessibility.h"

#include <memory>

namespace lumorra::platform {

// The accessibility service over the AT-SPI bus of the session (libatspi). An element is an accessible
// object, equal to another when both have the same bus name and object path. Roles, attributes and
// actions are given the names app control reads (one table in the source; a single-line text is an
// "AXTextField", as GTK 3 entries are); "AXValue" is settable where
// the element offers EditableText and is editable. A D-Bus time-out answers cannotComplete. The process
// counts as trusted when the session bus's org.a11y.Bus answers and its org.a11y.Status.IsEnabled is true.
// Notifications are not offered: observe() answers notificationUnsupported. Calls come from one thread.
class SystemAccessibility final : public Accessibility {
public:
    SystemAccessibility();
    ~SystemAccessibility() override;

    bool isProcessTrusted() override;
    AccessibilityElement applicationElement(std::int32_t pid) override;
    AccessibilityValue copyAttribute(const AccessibilityElement& element, std::string_view attribute) override;
    std::variant<AccessibilityStatus, std::vector<std::string>> actionNames(const AccessibilityElement& element) override;
    AccessibilityStatus performAction(const AccessibilityElement& element, std::string_view action) override;
    std::variant<AccessibilityStatus, bool> isAttributeSettable(const AccessibilityElement& element,
                                                              std::string_view attribute) override;
    AccessibilityStatus setAttribute(const AccessibilityElement& element, std::string_view attribute,
                                     const AccessibilityValue& value) override;
    AccessibilityStatus setMessagingTimeout(const AccessibilityElement& element, double seconds) override;
    std::variant<AccessibilityStatus, std::unique_ptr<Observer>> observe(const AccessibilityElement& element,
                                                                         std::string_view notification,
                                                                         Notice notice) override;

private:
    bool initialised_ = false;
};

}  // namespace lumorra::platform
