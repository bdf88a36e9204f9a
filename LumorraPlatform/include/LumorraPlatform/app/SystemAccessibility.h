#pragma once

#include "LumorraPlatform/app/Accessibility.h"

#include <memory>
#include <string>

namespace lumorra::platform {

// The accessibility service over the AT-SPI bus of the session (libatspi). An element is an accessible
// object, equal to another when both have the same bus name and object path. Roles, attributes and
// actions are given the names app control reads (one table in the source; a single-line text is an
// "AXTextField", as GTK 3 entries are); an element's "AXWindow" is its nearest frame, window or dialog
// ancestor and a window's "AXDocument" its document's "DocURL"; "AXValue" is settable where
// the element offers EditableText and is editable, "AXSelectedTextRange" (UTF-16 units, an empty range
// placing the caret) where it offers Text. A D-Bus time-out answers cannotComplete. The process
// counts as trusted when the session bus's org.a11y.Bus answers and its org.a11y.Status.IsEnabled is true.
// libatspi is one per process and not thread-safe: every call, from any thread, runs on one AT-SPI loop
// thread of the process, one at a time, and the callers wait for it. That loop also reads the bus's
// events: "AXFocusedWindowChanged" is told by "window:activate", "AXFocusedUIElementChanged" by
// "object:state-changed:focused" as the focus is gained, each about the element's program (by bus name)
// and, for an element other than a program, only from below it. Notices are told on the loop thread and
// must not block; other notifications answer notificationUnsupported, a handle of a program that is not
// on the bus invalidElement. Such a program's "AXFocusedUIElement" (all of them when there is no bus) is
// the X input-focus window of `display` when the program owns it (_NET_WM_PID): an element equal to
// itself while the focus stays, with no attributes ("AXRole" and the rest answer attributeUnsupported).
class SystemAccessibility final : public Accessibility {
public:
    // `display` empty: the one $DISPLAY names.
    explicit SystemAccessibility(std::string display = {});
    ~SystemAccessibility() override;

    bool isProcessTrusted() override;
    AccessibilityElement applicationElement(std::int32_t pid) override;
    AccessibilityValue copyAttribute(const AccessibilityElement& element, std::string_view attribute) override;
    std::variant<AccessibilityStatus, std::int32_t> processIdentifier(const AccessibilityElement& element) override;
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
    std::string display_;
    bool initialised_ = false;
};

}  // namespace lumorra::platform
