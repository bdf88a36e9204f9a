/*
 * Replaces the selection of the focused text field with dictated text and judges the result by
 * reading the field back. The small readers turn a missing attribute, or one of another type, into
 * an empty answer or false, so write can give up before it changes anything. Value and selection
 * must both be read before the set, because the expected position and the Unchanged verdict are
 * worked out from them.
 */
#include "dictation/MacDictationAX.h"

#include "LumorraCore/async/Timer.h"

#include <unicode/unistr.h>

#include <algorithm>

namespace lumorra::mackit {

namespace {

icu::UnicodeString utf16Of(const std::string& text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

// The value read back holds the text at (location, its UTF-16 length).
bool showsTextAt(const std::optional<std::string>& value, const icu::UnicodeString& text, std::int64_t location) {
    // Positions count UTF-16 units, as the accessibility range does, not bytes: "né" is 3 bytes
    // but 2 units, so at location 3 the value must hold at least 5 units.
    if (!value || location < 0) return false;
    const icu::UnicodeString read = utf16Of(*value);
    const std::int64_t length = text.length();
    if (read.length() < location + length) return false;
    return read.compare(static_cast<std::int32_t>(location), static_cast<std::int32_t>(length), text) == 0;
}

}  // namespace

std::optional<platform::AccessibilityElement> MacDictationAX::focusedElement() const {
    const auto front = applications_.frontmostApplication();
    if (!front) return std::nullopt;
    const auto application = accessibility_.applicationElement(front->pid);
    const auto value = accessibility_.copyAttribute(application, "AXFocusedUIElement");
    const auto* element = std::get_if<platform::AccessibilityElement>(&value);
    // A value of the element type can still be empty, which counts as no focus.
    if (!element || !*element) return std::nullopt;
    return *element;
}

std::optional<std::string> MacDictationAX::string(const platform::AccessibilityElement& element,
                                                  std::string_view attribute) const {
    auto value = accessibility_.copyAttribute(element, attribute);
    auto* text = std::get_if<std::string>(&value);
    if (!text) return std::nullopt;
    return std::move(*text);
}

bool MacDictationAX::isEditableText(const platform::AccessibilityElement& element) const {
    const auto role = string(element, "AXRole");
    if (!role) return false;
    if (std::find(textRoles.begin(), textRoles.end(), *role) == textRoles.end()) return false;
    // The role alone does not show that the field takes text, so the element is also asked. An
    // answer that is not a bool counts as no.
    const auto settable = accessibility_.isAttributeSettable(element, "AXSelectedText");
    const auto* answer = std::get_if<bool>(&settable);
    return answer && *answer;
}

std::optional<platform::AccessibilityRange> MacDictationAX::selectedRange(
    const platform::AccessibilityElement& element) const {
    const auto value = accessibility_.copyAttribute(element, "AXSelectedTextRange");
    const auto* range = std::get_if<platform::AccessibilityRange>(&value);
    if (!range) return std::nullopt;
    return *range;
}

core::asio::awaitable<MacDictationAX::WriteOutcome> MacDictationAX::write(std::string text,
                                                                        platform::AccessibilityElement element) const {
    if (!isEditableText(element)) co_return NotWritten{};
    auto before = string(element, "AXValue");
    if (!before) co_return NotWritten{};
    const auto selection = selectedRange(element);
    if (!selection) co_return NotWritten{};
    // Copies the text, which is measured again after the write.
    const platform::AccessibilityValue written{text};
    if (accessibility_.setAttribute(element, "AXSelectedText", written) != platform::AccessibilityStatus::success) {
        co_return NotWritten{};
    }

    const icu::UnicodeString inserted = utf16Of(text);
    // The new text starts where the old selection started: with 3 units selected at 5, writing
    // "hello" is expected at location 5 with length 5.
    const platform::AccessibilityRange expected{selection->location, inserted.length()};
    auto after = string(element, "AXValue");
    if (!showsTextAt(after, inserted, expected.location)) {
        try {
            const core::Timer timer(clock_, core::TimeBase::uptime);
            co_await timer.wait(reverifyDelay);
        } catch (const boost::system::system_error&) {
            // Cancelled: the second look still follows.
        }
        after = string(element, "AXValue");
        if (!showsTextAt(after, inserted, expected.location)) {
            // Putting in the same text that was selected also leaves the value equal, but that
            // case has already passed the check as Verified. A value that can no longer be read is
            // Uncertain.
            if (after && *after == *before) co_return Unchanged{};
            co_return Uncertain{};
        }
    }
    // Both ways here passed showsTextAt, which refuses an absent value, so after holds text.
    co_return Verified{MacDictationAXField{std::move(element), std::move(*before), std::move(*after), expected}};
}

}  // namespace lumorra::mackit
