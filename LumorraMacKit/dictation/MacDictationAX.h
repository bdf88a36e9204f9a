#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraPlatform/app/Accessibility.h"
#include "LumorraPlatform/app/RunningApplications.h"

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace lumorra::mackit {

// What an accessibility write left behind: enough to verify, revert or learn from it later.
struct MacDictationAXField {
    platform::AccessibilityElement element;
    std::string valueBefore;
    std::string valueAfter;
    // Where the inserted text lies in valueAfter, in UTF-16 units.
    platform::AccessibilityRange range;
    bool operator==(const MacDictationAXField&) const = default;
};

// Text written into the focused field through its selected-text attribute, and the small readers the
// text-insertion targets share. Holds no state; main context only.
class MacDictationAX {
public:
    struct Verified {
        MacDictationAXField field;
        bool operator==(const Verified&) const = default;
    };
    // Accepted, but the text could not be confirmed at the expected place.
    struct Uncertain {
        bool operator==(const Uncertain&) const = default;
    };
    // Accepted, but the value reads back as it was.
    struct Unchanged {
        bool operator==(const Unchanged&) const = default;
    };
    // Nothing was written.
    struct NotWritten {
        bool operator==(const NotWritten&) const = default;
    };
    using WriteOutcome = std::variant<Verified, Uncertain, Unchanged, NotWritten>;

    static constexpr std::array<std::string_view, 4> textRoles{"AXTextField", "AXTextArea", "AXComboBox",
                                                               "AXSearchField"};
    // Fields that apply a write a moment later get one more look after this long.
    static constexpr core::Duration reverifyDelay = std::chrono::milliseconds(120);

    MacDictationAX(platform::Accessibility& accessibility, const platform::RunningApplications& applications,
                   core::Clock& clock = core::defaultClock())
        : accessibility_(accessibility), applications_(applications), clock_(clock) {}

    // The element with the keyboard focus in the frontmost program.
    std::optional<platform::AccessibilityElement> focusedElement() const;
    // The attribute's value when it is text.
    std::optional<std::string> string(const platform::AccessibilityElement& element, std::string_view attribute) const;
    // A text role whose selected text can be set.
    bool isEditableText(const platform::AccessibilityElement& element) const;
    // "AXSelectedTextRange", in UTF-16 units.
    std::optional<platform::AccessibilityRange> selectedRange(const platform::AccessibilityElement& element) const;
    // Replaces the element's selection with the text and reads it back; never fails. Cancelling the
    // coroutine only shortens the wait before the second look.
    core::asio::awaitable<WriteOutcome> write(std::string text, platform::AccessibilityElement element) const;

private:
    platform::Accessibility& accessibility_;
    const platform::RunningApplications& applications_;
    core::Clock& clock_;
};

}  // namespace lumorra::mackit
