/*
 * Puts dictated text into the field that was focused when the target was resolved, and later lets
 * that insertion be undone or searched for a correction. resolve() freezes the program and element
 * into a closure; calling it runs insert(), which wraps insertChecked() to translate exceptions
 * into NativeFailure codes. insertChecked() checks the target again before each way of writing,
 * because focus can move while it is suspended. The receipt and the value read back afterwards are
 * copied into the returned closures, so revert() and learn() compare them with the field as it
 * stands when they run.
 */
#include "dictation/MacDictationExternalTarget.h"

#include "LumorraMacKit/server/NativeFailure.h"
#include "dictation/MacDictationAppCategory.h"
#include "dictation/MacDictationCommitRoute.h"
#include "dictation/MacDictationEditLearning.h"
#include "dictation/MacDictationFailure.h"

#include <unicode/unistr.h>

#include <system_error>
#include <utility>

namespace lumorra::mackit {

namespace asio = core::asio;
using Insertion = DictationCapability::Insertion;
using Route = MacDictationCommitRoute;

namespace {

[[noreturn]] void fail(const char* code) {
    throw NativeFailure(code);
}

// Takes everything by value because an awaitable runs nothing until awaited. The closure that
// created it may be gone by then, so the coroutine frame has to own its copies.
asio::awaitable<bool> revertLater(MacDictationExternalTarget::Services services,
                                  MacDictationExternalTarget::Captured captured, MacDictationReceipt receipt,
                                  std::optional<std::string> snapshot, std::string original) {
    co_return MacDictationExternalTarget::revert(services, captured, receipt, snapshot, original);
}

// `value` with its UTF-16 range [location, location + length) replaced by `replacement`.
std::optional<std::string> replacedRange(const std::string& value, const platform::AccessibilityRange& range,
                                         const std::string& replacement) {
    // The range counts UTF-16 units, as icu::UnicodeString does, so the cut is made there and not
    // on UTF-8 bytes. In "é b" the range {2, 1} covers "b", whereas byte offset 2 would be the
    // space.
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(value);
    // Also keeps the narrowing casts below in range. In a text of five units {3, 2} passes because
    // it ends exactly at the end, while {4, 2} gives none, which revert() reports as false.
    if (range.location < 0 || range.length < 0 || range.location + range.length > text.length()) return std::nullopt;
    text.replace(static_cast<std::int32_t>(range.location), static_cast<std::int32_t>(range.length),
                 icu::UnicodeString::fromUTF8(replacement));
    std::string result;
    text.toUTF8String(result);
    return result;
}

}  // namespace

DictationCapability::ExternalTarget MacDictationExternalTarget::resolve(const Services& services) {
    const auto front = services.applications.frontmostApplication();
    if (!front) fail("dictation_targetChanged");
    Captured captured{front->pid, services.ax.focusedElement(), services.applications.bundleIdentifier(front->pid),
                      front->bundleURL};
    const auto category = dictationAppCategory(captured.bundleId ? std::optional<std::string_view>(*captured.bundleId)
                                                                 : std::nullopt);
    // The target is fixed here, while the text and isCurrent arrive with each call. A target
    // captured without an element still resolves; insertChecked() then refuses it with
    // "dictation_targetChanged".
    return {std::string(toText(category)), [services, captured](std::string text, std::function<bool()> isCurrent) {
                return insert(services, captured, std::move(text), std::move(isCurrent));
            }};
}

asio::awaitable<Insertion> MacDictationExternalTarget::insert(Services services, Captured captured, std::string text,
                                                              std::function<bool()> isCurrent) {
    try {
        co_return co_await insertChecked(services, std::move(captured), std::move(text), std::move(isCurrent));
    } catch (const NativeFailure&) {
        // Passed on untouched, so specific codes such as "dictation_take_stale" survive the
        // general handler below.
        throw;
    } catch (const MacDictationError& error) {
        // Adds the prefix that the failure's text lacks: secureInput becomes
        // "dictation_secureInput".
        throw NativeFailure("dictation_" + std::string(toText(error.failure())));
    } catch (const std::exception&) {
        throw NativeFailure("dictation_insert_failed");
    }
}

asio::awaitable<Insertion> MacDictationExternalTarget::insertChecked(Services services, Captured captured,
                                                                     std::string text,
                                                                     std::function<bool()> isCurrent) {
    // Accessibility permission is tested once per insertion, whereas secure input and the target
    // are tested again by each check() below.
    if (!services.permissions.accessibility()) fail("dictation_accessibility");
    if (services.secureInput.secureInputEnabled()) fail("dictation_secureInput");
    const auto front = services.applications.frontmostApplication();
    if (!front || front->pid != captured.pid || !captured.element) fail("dictation_targetChanged");
    const auto focused = services.ax.focusedElement();
    if (!focused || *focused != *captured.element) fail("dictation_targetChanged");

    // Must run again after a suspension and before text is sent, since the take, focus or secure
    // input may have changed meanwhile. A stale take is reported ahead of the other causes. The
    // references point into this coroutine's own frame, so they stay valid across co_await.
    const auto check = [&services, &captured, &isCurrent] {
        if (!isCurrent()) fail("dictation_take_stale");
        if (services.secureInput.secureInputEnabled()) fail("dictation_secureInput");
        if (!sameTarget(services, captured)) fail("dictation_targetChanged");
    };
    check();

    const auto bundleId = captured.bundleId ? std::optional<std::string_view>(*captured.bundleId) : std::nullopt;
    // Decides the fallback as well: paste alone, or an accessibility write backed by either typed
    // keys or a paste.
    const Route route = decideDictationCommitRoute(bundleId, isElectron(captured), text);
    const auto pasteboard = services.pasteboard;
    const platform::AccessibilityElement element = *captured.element;

    // Starts as Pasted and is replaced only where another kind applies. revert() and learn() act
    // on an Accessibility receipt alone, so every other kind makes them decline.
    MacDictationReceipt receipt{MacDictationReceipt::Pasted{text}};
    bool verified = false;
    if (route == Route::pasteOnly) {
        check();
        co_await pasteboard->paste(text, captured.pid);
    } else {
        const MacDictationAX::WriteOutcome outcome = co_await services.ax.write(text, element);
        check();  // a failure here drops the outcome, though the text may stand in the field
        if (const auto* written = std::get_if<MacDictationAX::Verified>(&outcome)) {
            const auto& field = written->field;
            const auto now = services.ax.focusedElement();
            // The write's own report is not enough: the written field must still be focused and
            // hold exactly the expected value. A value that cannot be read counts as unverified.
            verified = now && *now == field.element && services.ax.string(field.element, "AXValue") == field.valueAfter;
            receipt.value = MacDictationReceipt::Accessibility{field, text};
        } else if (std::holds_alternative<MacDictationAX::Uncertain>(outcome)) {
            // Counted as inserted: trying another way could put the text in twice.
        } else if (route == Route::accessibilityOrKeys) {
            check();
            services.keys.type(text);
            receipt.value = MacDictationReceipt::Typed{text};
        } else {
            check();
            co_await pasteboard->paste(text, captured.pid);
        }
    }

    // Read after the text went in; revert() later takes any difference from this value as a sign
    // that the field was edited.
    std::optional<std::string> snapshot = services.ax.string(element, "AXValue");
    Insertion insertion;
    // Undo needs the snapshot as well as verification, since revert() refuses without one.
    // Learning reads the field afresh and does not use it.
    insertion.canRevert = verified && snapshot.has_value();
    insertion.canLearn = verified;
    insertion.revert = [services, captured, receipt, snapshot](std::string original) {
        return revertLater(services, captured, receipt, snapshot, std::move(original));
    };
    insertion.learn = [services, captured, receipt] { return learn(services, captured, receipt); };
    co_return insertion;
}

// Every condition is tested before the field is touched, and any doubt returns false instead of
// throwing. The current value, the snapshot and the receipt's valueAfter must all agree, otherwise
// field.range could cover text the user typed.
bool MacDictationExternalTarget::revert(const Services& services, const Captured& captured,
                                        const MacDictationReceipt& receipt, const std::optional<std::string>& snapshot,
                                        const std::string& original) {
    if (!services.permissions.accessibility() || services.secureInput.secureInputEnabled()) return false;
    if (!sameTarget(services, captured) || !snapshot) return false;
    const platform::AccessibilityElement& element = *captured.element;
    if (services.ax.string(element, "AXValue") != *snapshot) return false;  // the field changed since
    const auto* written = std::get_if<MacDictationReceipt::Accessibility>(&receipt.value);
    if (written == nullptr) return false;
    const auto& field = written->field;
    const auto focused = services.ax.focusedElement();
    if (!focused || *focused != field.element || field.valueAfter != *snapshot) return false;
    // The selection has to be set first, because writing AXSelectedText replaces whatever is
    // selected at that moment.
    if (services.accessibility.setAttribute(element, "AXSelectedTextRange", field.range) !=
        platform::AccessibilityStatus::success) {
        return false;
    }
    if (services.accessibility.setAttribute(element, "AXSelectedText", original) !=
        platform::AccessibilityStatus::success) {
        return false;
    }
    // Success statuses are not taken as proof, so the value is read back. With valueAfter "say
    // helo", range {4, 4} and original "hello", only "say hello" returns true.
    const auto expected = replacedRange(field.valueAfter, field.range, original);
    const auto now = services.ax.string(element, "AXValue");
    return expected && now && *now == *expected;
}

// Unlike revert(), expects the field to have changed since the insertion: the difference between
// valueAfter and the current value is what may hold the correction.
std::optional<std::string> MacDictationExternalTarget::learn(const Services& services, const Captured& captured,
                                                             const MacDictationReceipt& receipt) {
    if (!sameTarget(services, captured)) return std::nullopt;
    const auto* written = std::get_if<MacDictationReceipt::Accessibility>(&receipt.value);
    if (written == nullptr) return std::nullopt;
    const auto& field = written->field;
    const auto focused = services.ax.focusedElement();
    if (!focused || *focused != field.element) return std::nullopt;
    const auto current = services.ax.string(field.element, "AXValue");
    if (!current) return std::nullopt;
    // This range counts grapheme clusters, so it is not interchangeable with field.range, which
    // counts UTF-16 units. Where the insertion also removed text, such as a replaced selection,
    // there is no range and nothing is learned.
    const auto range = MacDictationEditLearning::insertedRange(field.valueBefore, field.valueAfter);
    if (!range) return std::nullopt;
    return MacDictationEditLearning::correctedTerm(field.valueAfter, *range, *current);
}

// Compares process and element, so moving to another field of the same program counts as a change.
// A capture without an element never matches.
bool MacDictationExternalTarget::sameTarget(const Services& services, const Captured& captured) {
    const auto front = services.applications.frontmostApplication();
    if (!front || front->pid != captured.pid || !captured.element) return false;
    const auto focused = services.ax.focusedElement();
    return focused && *focused == *captured.element;
}

bool MacDictationExternalTarget::isElectron(const Captured& captured) {
    if (!captured.bundlePath || captured.bundlePath->empty()) return false;
    std::error_code error;
    // The error_code overload keeps a file system error from throwing; such a path simply counts
    // as not Electron.
    return std::filesystem::exists(std::filesystem::path(*captured.bundlePath) / electronFramework, error);
}

}  // namespace lumorra::mackit
