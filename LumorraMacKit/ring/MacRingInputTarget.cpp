/*
 * Captures the focused text field through accessibility, keeps checking that it is still the same
 * field with the same content, and replaces its selection with a text. capture() takes the
 * snapshot before it starts the activation observer, the input tap and the poll, so each check has
 * values to compare with. The watchers report through invalidated_, which is never cleared and
 * makes current() false for good. They hold weak references while the functions from ports() hold
 * strong ones, so the target goes away once those functions are dropped.
 */
#include "ring/MacRingInputTarget.h"

#include "LumorraCore/async/Timer.h"
#include "LumorraMacKit/server/NativeFailure.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include <unicode/unistr.h>

#include <utility>

namespace lumorra::mackit {

namespace asio = core::asio;

namespace {

[[noreturn]] void fail(std::string_view code) { throw NativeFailure(std::string(code)); }

// Selections are counted in UTF-16 units while the strings here are UTF-8: "aé😀" takes 7 bytes but
// 4 units. The 32-bit cast holds for field values because captureFocused() caps them at
// maximumValueBytes.
icu::UnicodeString utf16Of(const std::string& text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

constexpr std::string_view secureSubrole = "AXSecureTextField";

}  // namespace

// The repeating check: the signal that ends its wait (kept alive by the loop, whose slot lives in it) and
// a flag that latches a stop the signal may not deliver.
struct MacRingInputTarget::PollTask {
    asio::cancellation_signal signal;
    bool stopped = false;
};

MacRingInputTarget::MacRingInputTarget(Services services, asio::any_io_executor main, core::Clock& clock)
    : services_(services),
      main_(std::move(main)),
      clock_(clock),
      ax_(services.accessibility, services.applications, clock) {}

MacRingInputTarget::~MacRingInputTarget() { stopWatching(); }

std::shared_ptr<MacRingInputTarget> MacRingInputTarget::capture(Services services, asio::any_io_executor main,
                                                                core::Clock& clock) {
    // The shared_ptr must exist before watch(), which calls weak_from_this(). If captureFocused()
    // throws, no watcher has been started and the destructor finds nothing to stop.
    std::shared_ptr<MacRingInputTarget> target(new MacRingInputTarget(services, std::move(main), clock));
    target->captureFocused();
    target->watch();
    return target;
}

std::optional<platform::AccessibilityElement> MacRingInputTarget::window(
    const platform::AccessibilityElement& element) const {
    const auto value = services_.accessibility.copyAttribute(element, "AXWindow");
    const auto* found = std::get_if<platform::AccessibilityElement>(&value);
    // A value of another type and an empty element both count as having no window.
    if (!found || !*found) return std::nullopt;
    return *found;
}

void MacRingInputTarget::captureFocused() {
    auto& accessibility = services_.accessibility;
    // Checked first because it is the one failure with a code of its own; the later refusals all
    // report changedCode.
    if (!accessibility.isProcessTrusted()) fail(RingInputCapability::accessibilityCode);
    constexpr auto changed = RingInputCapability::changedCode;
    if (services_.secureInput.secureInputEnabled()) fail(changed);
    const auto front = services_.applications.frontmostApplication();
    if (!front) fail(changed);
    const auto element = ax_.focusedElement();
    if (!element || !ax_.isEditableText(*element)) fail(changed);
    if (ax_.string(*element, "AXSubrole") == secureSubrole) fail(changed);
    const auto window = this->window(*element);
    if (!window) fail(changed);
    auto value = ax_.string(*element, "AXValue");
    if (!value || value->size() > maximumValueBytes) fail(changed);
    const auto selection = ax_.selectedRange(*element);
    const std::int64_t units = utf16Of(*value).length();
    // Subtracting instead of adding location and length rules out overflow. With 5 units and
    // location 3, length 2 passes and length 3 fails, since 3 > 5 - 3. expectedValue() relies on
    // these bounds when it casts to 32 bits.
    if (!selection || selection->location < 0 || selection->length < 0 || selection->location > units ||
        selection->length > units - selection->location) {
        fail(changed);
    }
    const auto elementPid = accessibility.processIdentifier(*element);
    const auto windowPid = accessibility.processIdentifier(*window);
    const auto* elementOwner = std::get_if<std::int32_t>(&elementPid);
    const auto* windowOwner = std::get_if<std::int32_t>(&windowPid);
    // The field, its window and the frontmost application must share one process. A focus change
    // between the separate queries above could otherwise mix two programs in one snapshot.
    if (!elementOwner || !windowOwner || *elementOwner != front->pid || *windowOwner != front->pid) fail(changed);

    pid_ = front->pid;
    element_ = *element;
    window_ = *window;
    // A window without a document or title is accepted; the absence is stored and must still hold
    // when sameTarget() compares.
    document_ = ax_.string(*window, "AXDocument");
    windowTitle_ = ax_.string(*window, "AXTitle");
    value_ = std::move(*value);
    selection_ = *selection;
}

void MacRingInputTarget::watch() {
    const std::weak_ptr<MacRingInputTarget> weak = weak_from_this();
    // Both services tell on threads of their own.
    workspaceObserver_ = services_.applications.observeActivation([weak, main = main_](const auto&) {
        // The callback owns copies of the executor and the weak pointer, so it touches no member
        // on the service's thread. The target is locked, and invalidated_ written, only on main.
        asio::post(main, [weak] {
            if (const auto self = weak.lock()) self->invalidate();
        });
    });
    // Any click or key press reaches another program: this one shows no window to type into.
    keyMonitor_ = services_.listenTap.start(watchedEvents, [weak, main = main_](std::uint32_t type, auto, auto) {
        asio::post(main, [weak, type] {
            const auto self = weak.lock();
            if (!self) return;
            // These two types say that the tap was switched off, not that the user did something.
            // The tap is turned on again and the target stays valid.
            if (type == platform::ListenTap::disabledByTimeout || type == platform::ListenTap::disabledByUserInput) {
                if (self->keyMonitor_ && self->keyMonitor_->enable) self->keyMonitor_->enable();
                return;
            }
            self->invalidate();
        });
    });
    poll_ = std::make_shared<PollTask>();
    // The completion holds the task, so the slot's signal outlives the loop's frame.
    asio::co_spawn(main_, poll(weak, poll_, clock_),
                   asio::bind_cancellation_slot(poll_->signal.slot(), [task = poll_](const std::exception_ptr&) {}));
}

asio::awaitable<void> MacRingInputTarget::poll(std::weak_ptr<MacRingInputTarget> owner, std::shared_ptr<PollTask> task,
                                               core::Clock& clock) {
    const core::Timer timer(clock, core::TimeBase::uptime);
    // The loop owns the task but not the target. It locks the target for one tick at a time, so a
    // waiting loop does not prolong the target's life and ends once the target is gone.
    while (!task->stopped) {
        try {
            co_await timer.wait(pollInterval);
        } catch (const boost::system::system_error&) {
            co_return;
        }
        // A stop can come after the timer has fired but before the loop resumes. The signal then
        // has no wait to cancel, and only the flag ends the loop.
        if (task->stopped) co_return;
        if (const auto self = owner.lock()) {
            self->tick();
        } else {
            co_return;
        }
    }
}

void MacRingInputTarget::tick() {
    // Skipped once a write has begun, because the field's value and selection are then expected to
    // change. A failed check is latched, so a field that changes and changes back stays invalid.
    if (!writing_ && !current()) invalidated_ = true;
}

// Compares identity only: process, element, window, document and title. The value is left out so
// that check() can use this after the text has gone in. Permission and secure input are asked
// again because both can change after the capture.
bool MacRingInputTarget::sameTarget() const {
    if (invalidated_) return false;
    if (!services_.accessibility.isProcessTrusted() || services_.secureInput.secureInputEnabled()) return false;
    const auto front = services_.applications.frontmostApplication();
    if (!front || front->pid != pid_) return false;
    const auto focused = ax_.focusedElement();
    if (!focused || !(*focused == element_)) return false;
    const auto window = this->window(*focused);
    if (!window || !(*window == window_)) return false;
    if (ax_.string(*window, "AXDocument") != document_ || ax_.string(*window, "AXTitle") != windowTitle_) return false;
    return ax_.string(*focused, "AXSubrole") != secureSubrole;
}

// Adds the content to the identity check until writing_ is set; from then on the captured value
// and selection no longer describe the field.
bool MacRingInputTarget::current() const {
    if (!sameTarget()) return false;
    if (writing_) return true;
    return ax_.string(element_, "AXValue") == value_ && ax_.selectedRange(element_) == selection_;
}

void MacRingInputTarget::close() {
    invalidated_ = true;
    stopWatching();
}

void MacRingInputTarget::stopWatching() {
    // Taking the task and the monitor out of their members makes a second call harmless, as when
    // close() is followed by the destructor. The flag is set before the signal, so a loop woken by
    // the signal already sees it.
    if (const auto task = std::exchange(poll_, nullptr)) {
        task->stopped = true;
        task->signal.emit(asio::cancellation_type::terminal);
    }
    workspaceObserver_.reset();
    if (auto monitor = std::exchange(keyMonitor_, std::nullopt); monitor && monitor->stop) monitor->stop();
}

// Works out what the field should hold afterwards. For the value "hello world", selection 6 with
// length 5 and the text "there", the result is "hello there". An empty selection makes this a
// plain insertion.
std::string MacRingInputTarget::expectedValue(const std::string& text) const {
    icu::UnicodeString value = utf16Of(value_);
    value.replace(static_cast<std::int32_t>(selection_.location), static_cast<std::int32_t>(selection_.length),
                  utf16Of(text));
    std::string expected;
    value.toUTF8String(expected);
    return expected;
}

MacRingInputTarget::Check MacRingInputTarget::check(const std::string& expected,
                                                    const std::function<bool()>& stillCurrent) const {
    if (!stillCurrent() || !sameTarget()) return Check::gone;
    return ax_.string(element_, "AXValue") == expected ? Check::shows : Check::misses;
}

asio::awaitable<std::string> MacRingInputTarget::write(std::shared_ptr<MacRingInputTarget> self, std::string text,
                                                       std::function<bool()> stillCurrent) {
    // Last check before the field is touched, so "unchanged" is certain here.
    if (!stillCurrent() || !self->current()) co_return std::string("unchanged");
    const std::string expected = self->expectedValue(text);
    // Set before the attribute is written and not reset, so neither tick() nor current() takes the
    // inserted text for a foreign change.
    self->writing_ = true;
    const platform::AccessibilityValue written{text};
    const auto status = self->services_.accessibility.setAttribute(self->element_, "AXSelectedText", written);

    // The field's content decides, not the returned status. A program may apply the text late, so
    // a miss is checked once more after reverifyDelay.
    auto seen = self->check(expected, stillCurrent);
    if (seen == Check::misses) {
        try {
            const core::Timer timer(self->clock_, core::TimeBase::uptime);
            co_await timer.wait(reverifyDelay);
        } catch (const boost::system::system_error&) {
            // A cancelled wait counts as finished.
        }
        seen = self->check(expected, stillCurrent);
    }
    // The text may have arrived before the focus or the lease was lost, so neither success nor
    // failure can be claimed.
    if (seen == Check::gone) co_return std::string("uncertain");
    if (seen == Check::shows) co_return std::string("inserted");
    // "unchanged" needs both a refused write and the captured value still in place. A reported
    // success with an unexpected value stays "uncertain".
    if (status != platform::AccessibilityStatus::success && self->ax_.string(self->element_, "AXValue") == self->value_) {
        co_return std::string("unchanged");
    }
    co_return std::string("uncertain");
}

RingInputCapability::Target MacRingInputTarget::ports() {
    auto self = shared_from_this();
    RingInputCapability::Target target;
    target.current = [self] { return self->current(); };
    target.insert = [self](std::string text, std::function<bool()> stillCurrent) {
        return write(self, std::move(text), std::move(stillCurrent));
    };
    target.close = [self] { self->close(); };
    return target;
}

RingInputCapability::Ports macRingInputPorts(MacRingInputTarget::Services services, asio::any_io_executor main,
                                             core::Clock& clock) {
    RingInputCapability::Ports ports;
    // The shared_ptr from capture() is a temporary; the functions made by ports() keep the target
    // alive. The clock is held by reference and must outlive the ports.
    ports.resolve = [services, main, &clock] { return MacRingInputTarget::capture(services, main, clock)->ports(); };
    ports.now = [&clock] { return std::chrono::duration<double>(clock.uptime().time_since_epoch()).count(); };
    return ports;
}

}  // namespace lumorra::mackit
