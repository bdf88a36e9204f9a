#pragma once

#include "LumorraPlatform/app/Accessibility.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::testing {

// An in-memory accessibility tree. Elements are numbered nodes; "AXParent" and "AXChildren" follow the
// tree unless the test sets or fails them; every other attribute is what the test set. Reads of an
// unknown attribute answer attributeUnsupported, of a removed or unknown element invalidElement.
// recycle() gives an element's identity to a new node (as programs reuse their element objects);
// fail() injects an error for one attribute; `beforeCall` runs before every call (scripted mutations,
// a clock that moves).
class FakeAccessibility final : public platform::Accessibility {
public:
    using Attributes = std::map<std::string, platform::AccessibilityValue, std::less<>>;

    // How a text field takes a settable "AXSelectedText" write (which the fake accepts, as any set).
    enum class SelectedTextWrite {
        replaces,    // the text replaces the "AXSelectedTextRange" in "AXValue"; the caret follows it
        ignored,     // nothing changes
        elsewhere,   // the text lands after the end of the value, past a space
        unreadable,  // "AXValue" fails to read from then on
    };

    bool isProcessTrusted() override;
    platform::AccessibilityElement applicationElement(std::int32_t pid) override;
    platform::AccessibilityValue copyAttribute(const platform::AccessibilityElement& element,
                                               std::string_view attribute) override;
    // The pid of the application the element lies under.
    std::variant<platform::AccessibilityStatus, std::int32_t> processIdentifier(
        const platform::AccessibilityElement& element) override;
    std::variant<platform::AccessibilityStatus, std::vector<std::string>> actionNames(
        const platform::AccessibilityElement& element) override;
    platform::AccessibilityStatus performAction(const platform::AccessibilityElement& element,
                                                std::string_view action) override;
    std::variant<platform::AccessibilityStatus, bool> isAttributeSettable(const platform::AccessibilityElement& element,
                                                                        std::string_view attribute) override;
    platform::AccessibilityStatus setAttribute(const platform::AccessibilityElement& element,
                                               std::string_view attribute,
                                               const platform::AccessibilityValue& value) override;
    platform::AccessibilityStatus setMessagingTimeout(const platform::AccessibilityElement& element,
                                                      double seconds) override;
    std::variant<platform::AccessibilityStatus, std::unique_ptr<Observer>> observe(
        const platform::AccessibilityElement& element, std::string_view notification, Notice notice) override;

    // The tree. An application's "AXWindows" are its children whose role is "AXWindow", unless set.
    platform::AccessibilityElement addApplication(std::int32_t pid, const std::string& name);
    platform::AccessibilityElement add(const platform::AccessibilityElement& parent, const std::string& role,
                                       Attributes attributes = {}, std::vector<std::string> actions = {});
    void set(const platform::AccessibilityElement& element, const std::string& attribute,
             platform::AccessibilityValue value);
    void fail(const platform::AccessibilityElement& element, const std::string& attribute,
              platform::AccessibilityStatus status);
    void setSettable(const platform::AccessibilityElement& element, const std::string& attribute, bool settable);
    // Makes the element a text field whose "AXSelectedText" is settable and behaves as `behaviour` says.
    void textField(const platform::AccessibilityElement& element, SelectedTextWrite behaviour);
    void setActions(const platform::AccessibilityElement& element, std::vector<std::string> actions);
    // performAction and setAttribute on the element answer `status` and change nothing.
    void refuse(const platform::AccessibilityElement& element, platform::AccessibilityStatus status);
    // Takes the element out of its parent's children; later reads through it fail.
    void remove(const platform::AccessibilityElement& element);
    // The element's identity now names a fresh, childless node with these attributes under `parent`.
    void recycle(const platform::AccessibilityElement& element, const platform::AccessibilityElement& parent,
                 const std::string& role, Attributes attributes = {});
    // A handle equal to `element` that is another object (as a second read of the same element gives).
    platform::AccessibilityElement sameAs(const platform::AccessibilityElement& element) const;
    // Tells the observers of `notification` registered on the element or an ancestor.
    void notify(const platform::AccessibilityElement& element, const std::string& notification);

    bool trusted = true;
    std::function<void()> beforeCall;
    // Runs before each attribute read, after `beforeCall`, outside the fake's lock (a clock that moves at
    // one element).
    std::function<void(std::int64_t node, std::string_view attribute)> beforeRead;
    // Runs after each action performed, outside the fake's lock (a program that comes to the front).
    std::function<void(std::int64_t node, const std::string& action)> afterPerform;

    // What the code under test did.
    std::vector<std::pair<std::int64_t, std::string>> performed() const;
    std::vector<std::pair<std::int64_t, double>> timeouts() const;
    std::size_t calls() const;
    std::size_t observers() const;

    static std::int64_t nodeOf(const platform::AccessibilityElement& element);

private:
    struct Node {
        std::optional<std::int64_t> parent;
        std::vector<std::int64_t> children;
        Attributes attributes;
        std::vector<std::string> actions;
        std::set<std::string, std::less<>> settable;
        std::map<std::string, platform::AccessibilityStatus, std::less<>> failures;
        std::optional<platform::AccessibilityStatus> refusal;
        std::optional<SelectedTextWrite> textWrite;
        bool removed = false;
    };
    struct Registration;

    platform::AccessibilityElement handle(std::int64_t node) const;
    void called();
    Node* find(const platform::AccessibilityElement& element);
    static void writeSelectedText(Node& node, const std::string& text);
    std::int64_t insert(std::optional<std::int64_t> parent, Node node);

    mutable std::mutex lock_;
    std::map<std::int64_t, Node> nodes_;
    std::map<std::int32_t, std::int64_t> applications_;
    std::int64_t next_ = 1;
    std::size_t calls_ = 0;
    std::vector<std::pair<std::int64_t, std::string>> performed_;
    std::vector<std::pair<std::int64_t, double>> timeouts_;
    std::vector<Registration*> registrations_;
};

}  // namespace lumorra::testing
