#include "LumorraRemoteMac/agent/HostCodexSessionResolver.h"

#include "agent/HostAccessibilityReads.h"
#include "agent/HostAgentNumbers.h"

#include "LumorraCore/async/Call.h"
#include "LumorraCore/async/Cancellation.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraPlatform/app/ProcProcessTable.h"
#include "LumorraPlatform/app/SystemAccessibility.h"
#include "LumorraPlatform/app/SystemRunningApplications.h"
#include "LumorraPlatform/input/X11InputState.h"
#include "LumorraPlatform/input/XkbKeyboardLayout.h"
#include "LumorraPlatform/system/PlatformPaths.h"
#include "LumorraRemoteMac/control/HostDiag.h"
#include "LumorraRemoteProtocol/agent/RemoteCodexClipboardReceipt.h"
#include "LumorraRemoteProtocol/agent/RemoteCodexCopyPolicy.h"
#include "LumorraRemoteProtocol/agent/RemoteCodexIdentityPolicy.h"

#include <boost/asio/this_coro.hpp>

#include <array>
#include <mutex>
#include <variant>

namespace lumorra::host {

namespace {

namespace asio = core::asio;
using agent_numbers::wholeNumber;
using platform::AccessibilityElement;
using protocol::RemoteAgentEngine;
using protocol::RemoteAgentResolutionFailure;
using Receipt = protocol::RemoteCodexClipboardReceipt;

// "app-<pid>" written exactly as the pid's decimal form: no sign, no leading zero.
std::optional<std::int32_t> applicationPid(std::string_view surface) {
    if (!surface.starts_with("app-")) return std::nullopt;
    const auto pid = wholeNumber<std::int32_t>(surface.substr(4));
    if (!pid || *pid <= 0 || "app-" + std::to_string(*pid) != surface) return std::nullopt;
    return pid;
}

bool inside(const HostRect& window, const platform::PlatformRect& display) {
    return window.x >= display.x && window.y >= display.y && window.x + window.width <= display.x + display.width &&
           window.y + window.height <= display.y + display.height;
}

constexpr std::array<std::pair<std::string_view, RemoteAgentResolutionFailure>, 18> stepFailures{{
    {"busy", RemoteAgentResolutionFailure::busy},
    {"ineligible", RemoteAgentResolutionFailure::unavailable},
    {"window_unavailable", RemoteAgentResolutionFailure::unavailable},
    {"clipboard_unavailable", RemoteAgentResolutionFailure::unavailable},
    {"copy_route_unavailable", RemoteAgentResolutionFailure::unavailable},
    {"cancelled", RemoteAgentResolutionFailure::targetChanged},
    {"not_current", RemoteAgentResolutionFailure::targetChanged},
    {"foreground_not_codex", RemoteAgentResolutionFailure::targetChanged},
    {"foreground_pid_changed", RemoteAgentResolutionFailure::targetChanged},
    {"input_or_focus_changed", RemoteAgentResolutionFailure::targetChanged},
    {"window_changed", RemoteAgentResolutionFailure::targetChanged},
    {"unsupported_copy_route", RemoteAgentResolutionFailure::unsupported},
    {"shortcut_overridden_or_unreadable", RemoteAgentResolutionFailure::unsupported},
    {"unsupported_keyboard_layout", RemoteAgentResolutionFailure::unsupported},
    {"shortcut_unavailable", RemoteAgentResolutionFailure::unsupported},
    {"request_expired_before_shortcut_check", RemoteAgentResolutionFailure::timedOut},
    {"request_expired_before_copy", RemoteAgentResolutionFailure::timedOut},
    {"timeout_or_cancelled", RemoteAgentResolutionFailure::timedOut},
}};

// Everything the process's resolver reaches the system through, kept with it.
struct SystemParts {
    std::shared_ptr<platform::SystemAccessibility> accessibility = std::make_shared<platform::SystemAccessibility>();
    std::shared_ptr<HostCodexSessionResolver> resolver;
};

}  // namespace

// The working state of one attempt; it owns its backup and receipt.
struct HostCodexSessionResolver::Attempt {
    const Context& context;
    const IsCurrent& isCurrent;
    core::ContinuousPoint deadline;
    bool allowsFreshAttempt = false;
    std::optional<AccessibilityElement> expectedWindow;
    // The backup of the attempt that launched this one: the user's clipboard before the first press.
    const ClipboardBackup* launcherBackup = nullptr;

    std::string step = {};
    std::optional<ClipboardBackup> backup = std::nullopt;
    bool polling = false;  // from the first poll cycle on, every exit restores
    std::optional<Reply> reply = std::nullopt;
    // The app's burst that a fresh attempt was launched over, restored when that attempt recorded no reply.
    std::optional<Reply> burst = std::nullopt;
};

HostCodexSessionResolver::HostCodexSessionResolver(Services services)
    : core::Actor(services.pool),
      services_(std::move(services)),
      shortcut_({services_.clock, *services_.log, *services_.processes, *services_.layout, services_.home}) {}

std::shared_ptr<HostCodexSessionResolver> HostCodexSessionResolver::shared(
    std::string display, asio::any_io_executor main, asio::any_io_executor pool,
    std::shared_ptr<platform::WindowServer> windows, std::shared_ptr<platform::Pasteboard> pasteboard,
    std::shared_ptr<platform::InputEventSink> sink, const platform::PlatformPaths& paths) {
    // Never destroyed: the resolver's strand runs on the process's executors, which are gone by the time
    // statics are destroyed at exit.
    static std::mutex lock;
    static std::shared_ptr<SystemParts>& parts = *new std::shared_ptr<SystemParts>;
    std::scoped_lock hold(lock);
    if (parts) return parts->resolver;
    parts = std::make_shared<SystemParts>();
    parts->resolver = std::make_shared<HostCodexSessionResolver>(Services{
        std::move(pool),
        std::move(main),
        std::make_shared<platform::SystemRunningApplications>(display, parts->accessibility),
        parts->accessibility,
        std::move(windows),
        std::move(pasteboard),
        std::move(sink),
        std::make_shared<platform::X11InputState>(display),
        std::make_shared<platform::ProcProcessTable>(),
        std::make_shared<platform::XkbKeyboardLayout>(display),
        paths.home(),
        HostDiag::shared(),
        core::defaultClock(),
        HostClipboardSuppression::shared(),
    });
    return parts->resolver;
}

HostAgentSessionResolver::Codex HostCodexSessionResolver::slot(std::shared_ptr<HostCodexSessionResolver> resolver) {
    return [resolver = std::move(resolver)](Context context, IsCurrent isCurrent) {
        return resolver->read(std::move(context), std::move(isCurrent));
    };
}

RemoteAgentResolutionFailure HostCodexSessionResolver::failureOf(std::string_view step) noexcept {
    for (const auto& [name, failure] : stepFailures) {
        if (name == step) return failure;
    }
    return RemoteAgentResolutionFailure::unconfirmed;
}

HostCodexSessionResolver::Answer HostCodexSessionResolver::failed(const Context& context, std::string step) {
    Context answer{.engine = context.engine,
                   .sourceDeviceId = context.sourceDeviceId,
                   .displayId = context.displayId,
                   .surfaceId = context.surfaceId,
                   .resolutionFailure = failureOf(step)};
    return {std::move(answer), std::move(step)};
}

asio::awaitable<HostCodexSessionResolver::Answer> HostCodexSessionResolver::read(Context context,
                                                                                 IsCurrent isCurrent) {
    return onStrand([this, context = std::move(context),
                     isCurrent = std::move(isCurrent)]() -> asio::awaitable<Answer> {
        // A cancelled caller is noticed at the attempt's own checks, which still put the clipboard back.
        co_await asio::this_coro::throw_if_cancelled(false);
        if (busy_) {
            services_.log->log("agent resolution codex outcome=busy");
            co_return failed(context, "busy");
        }
        busy_ = true;
        const std::int64_t token = services_.suppression.begin();
        // Both are given back on every way out; the attempt itself turns every failure into an answer.
        struct Release {
            HostCodexSessionResolver& self;
            std::int64_t token;
            ~Release() {
                self.busy_ = false;
                self.services_.suppression.end(token);
            }
        } release{*this, token};
        const core::ContinuousPoint deadline = services_.clock.continuous() + protocol::RemoteCodexIdentityPolicy::copyBudget;
        auto attempting = readAttempt(context, isCurrent, deadline, true, std::nullopt, nullptr);
        AttemptOutcome outcome = co_await std::move(attempting);
        co_return std::move(outcome.answer);
    });
}

asio::awaitable<HostCodexSessionResolver::AttemptOutcome> HostCodexSessionResolver::readAttempt(
    const Context& context, const IsCurrent& isCurrent, core::ContinuousPoint deadline, bool allowsFreshAttempt,
    std::optional<AccessibilityElement> expectedWindow, const ClipboardBackup* launcherBackup) {
    const core::ContinuousPoint started = services_.clock.continuous();
    Attempt attempt{context, isCurrent, deadline, allowsFreshAttempt, std::move(expectedWindow), launcherBackup};
    std::optional<Answer> answer;
    try {
        auto running = runAttempt(attempt);
        answer = co_await std::move(running);
    } catch (...) {
        // A cancelled wait or a failing call ends the attempt where it stood.
    }
    if (!answer) answer = failed(context, attempt.step);
    if (attempt.polling && services_.pasteboard) {
        // The user's clipboard before the first press, when this attempt was launched over a burst.
        const ClipboardBackup& original = launcherBackup ? *launcherBackup : *attempt.backup;
        if (attempt.reply) {
            restoreIfUnchanged(original, attempt.reply->revision, attempt.reply->text, *services_.pasteboard);
        } else if (attempt.burst) {
            restoreIfUnchanged(original, attempt.burst->revision, attempt.burst->text, *services_.pasteboard);
        }
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(services_.clock.continuous() - started);
    services_.log->log("agent resolution codex outcome=" + attempt.step +
                       " elapsedMs=" + std::to_string(std::max<std::int64_t>(elapsed.count(), 0)));
    co_return AttemptOutcome{std::move(*answer), attempt.reply.has_value()};
}

asio::awaitable<HostCodexSessionResolver::Answer> HostCodexSessionResolver::runAttempt(Attempt& attempt) {
    const Context& context = attempt.context;
    const IsCurrent& isCurrent = attempt.isCurrent;
    const auto fail = [&]() { return failed(context, attempt.step); };

    // Eligibility.
    attempt.step = "ineligible";
    const auto pid = applicationPid(context.surfaceId);
    const auto display = wholeNumber<std::uint32_t>(context.displayId);
    if (context.engine != RemoteAgentEngine::codex || context.sessionId || !pid || !display) co_return fail();
    if (!services_.accessibility->isProcessTrusted()) co_return fail();

    // The app in front.
    attempt.step = "foreground_not_codex";
    auto readingFront = currentForegroundApp();
    const std::optional<Front> front = co_await std::move(readingFront);
    if (!front) co_return fail();
    attempt.step = "foreground_pid_changed";
    if (front->pid != *pid) co_return fail();
    attempt.step = "cancelled";
    if (co_await core::isCancelled()) co_return fail();
    attempt.step = "not_current";
    if (!co_await isCurrent()) co_return fail();

    // The copy route of the installed app.
    attempt.step = "copy_route_unavailable";
    const auto route = shortcut_.supportsCopyRoute(std::filesystem::path(front->bundle), attempt.deadline);
    if (!route) co_return fail();
    attempt.step = "unsupported_copy_route";
    if (!*route) co_return fail();

    attempt.step = "request_expired_before_shortcut_check";
    if (co_await core::isCancelled() || deadlinePassed(attempt.deadline) || !co_await isCurrent()) co_return fail();

    attempt.step = "shortcut_overridden_or_unreadable";
    if (!shortcut_.defaultShortcutIsAvailable(*pid)) co_return fail();
    attempt.step = "unsupported_keyboard_layout";
    if (!shortcut_.supportedKeyboardLayout()) co_return fail();

    // The window and the clipboard.
    attempt.step = "window_unavailable";
    const std::optional<AccessibilityElement> window = focusedWindow(*pid, *display);
    if (!window) co_return fail();
    if (attempt.expectedWindow && !(*window == *attempt.expectedWindow)) {
        attempt.step = "window_changed";
        co_return fail();
    }
    attempt.step = "clipboard_unavailable";
    if (!services_.pasteboard) co_return fail();
    platform::Pasteboard& board = *services_.pasteboard;
    attempt.backup = snapshotClipboard(board, *services_.log);
    if (!attempt.backup) co_return fail();
    const std::int64_t initialRevision = attempt.backup->changeCount;
    attempt.step = "request_expired_before_copy";
    if (!co_await isCurrent() || co_await core::isCancelled() || deadlinePassed(attempt.deadline)) co_return fail();

    // The last look before the press.
    attempt.step = "input_or_focus_changed";
    auto readingFrontAgain = currentForegroundApp();
    const std::optional<Front> frontNow = co_await std::move(readingFrontAgain);
    if (frontNow != front || !inputIsIdle() || board.changeCount() != initialRevision) co_return fail();
    if (focusedWindow(*pid, *display) != window) {
        attempt.step = "window_changed";
        co_return fail();
    }

    // The press, to the app alone.
    attempt.step = "shortcut_unavailable";
    if (!postCopyChord(platform::InputEventRoute::process(*pid))) co_return fail();
    attempt.step = "timeout_or_cancelled";
    const core::ContinuousPoint pressed = services_.clock.continuous();
    Receipt receipt(initialRevision);
    bool globalRepressDone = false;
    if (co_await core::isCancelled() || deadlinePassed(attempt.deadline)) co_return fail();

    // Polling.
    attempt.polling = true;
    const core::Timer timer(services_.clock);
    for (;;) {
        if (co_await core::isCancelled() || !co_await isCurrent()) co_return fail();
        const std::int64_t revision = board.changeCount();
        std::optional<std::string> text;
        if (revision != initialRevision) {
            text = board.string(platform::PasteboardType::string);
            if (!text || text->size() > maximumReplyBytes || board.changeCount() != revision) co_return fail();
            if (!attempt.reply && revision == initialRevision + 1 &&
                protocol::RemoteCodexCopyPolicy::sessionId(*text)) {
                attempt.reply = Reply{revision, *text};
            }
        }
        const double elapsed = std::chrono::duration<double>(services_.clock.continuous() - pressed).count();
        const Receipt::Observation observation = receipt.observe(revision, text, elapsed);

        if (std::holds_alternative<Receipt::Waiting>(observation)) {
            if (revision == initialRevision && !globalRepressDone && elapsed >= globalRepressAfterSeconds) {
                auto checking = targetUnchanged(*front, *pid, *display, *window);
                if (co_await std::move(checking)) {
                    // Done even when the events could not be made: it is tried once.
                    postCopyChord(platform::InputEventRoute::hidTap());
                    globalRepressDone = true;
                }
            }
            auto sleeping = timer.wait(pollInterval);
            co_await std::move(sleeping);
            if (co_await core::isCancelled() || deadlinePassed(attempt.deadline)) co_return fail();
            continue;
        }

        if (const auto* resolved = std::get_if<Receipt::Resolved>(&observation)) {
            auto readingFrontLast = currentForegroundApp();
            const std::optional<Front> frontLast = co_await std::move(readingFrontLast);
            if (frontLast != front || board.changeCount() != revision) co_return fail();
            if (!co_await isCurrent() || co_await core::isCancelled()) co_return fail();
            if (focusedWindow(*pid, *display) != window) {
                attempt.step = "window_changed";
                co_return fail();
            }
            attempt.step = "resolved";
            co_return Answer{Context{.engine = RemoteAgentEngine::codex,
                                     .sourceDeviceId = context.sourceDeviceId,
                                     .displayId = context.displayId,
                                     .surfaceId = context.surfaceId,
                                     .sessionId = resolved->sessionId},
                             "resolved"};
        }

        // Rejected.
        const auto reason = receipt.rejectionReason();
        std::int64_t delta = 0;
        const bool overflow = __builtin_sub_overflow(revision, initialRevision, &delta);
        const bool canonicalLink = text && protocol::RemoteCodexCopyPolicy::sessionId(*text);
        services_.log->log("agent resolution codex clipboard rejected reason=" +
                           std::string(reason ? Receipt::text(*reason) : "unknown") +
                           " revisionDelta=" + (overflow ? std::string("overflow") : std::to_string(delta)) +
                           " canonicalLink=" + (canonicalLink ? "true" : "false") +
                           " globalRetry=" + (globalRepressDone ? "true" : "false"));
        attempt.step = "clipboard_reply_rejected";
        if (!attempt.allowsFreshAttempt || globalRepressDone || !receipt.permitsFreshAttempt() || !text) {
            co_return fail();
        }
        // A cold clipboard burst: the app wrote more than once before the first look.
        auto quiet = clipboardStayedQuiet(revision, *text, attempt.deadline, isCurrent);
        if (!co_await std::move(quiet)) co_return fail();
        auto checking = targetUnchanged(*front, *pid, *display, *window);
        if (!co_await std::move(checking)) co_return fail();
        services_.log->log("agent resolution codex fresh attempt after cold clipboard burst");
        attempt.step = "cold_burst_retried";
        auto fresh = readAttempt(context, isCurrent, attempt.deadline, false, *window, &*attempt.backup);
        AttemptOutcome outcome = co_await std::move(fresh);
        if (!outcome.recordedReply) attempt.burst = Reply{revision, *text};
        co_return std::move(outcome.answer);
    }
}

asio::awaitable<std::optional<HostCodexSessionResolver::Front>> HostCodexSessionResolver::currentForegroundApp()
    const {
    const auto read = [applications = services_.applications]() -> std::optional<Front> {
        const auto front = applications->frontmostApplication();
        if (!front || front->bundleIdentifier != bundleIdentifier || !front->bundleURL || front->bundleURL->empty()) {
            return std::nullopt;
        }
        return Front{front->pid, *front->bundleURL};
    };
    auto reading = core::blockingCall(services_.main, read);
    co_return co_await std::move(reading);
}

std::optional<AccessibilityElement> HostCodexSessionResolver::focusedWindow(std::int32_t pid,
                                                                           std::uint32_t display) const {
    platform::Accessibility& accessibility = *services_.accessibility;
    const AccessibilityElement application = accessibility.applicationElement(pid);
    accessibility.setMessagingTimeout(application, windowMessagingTimeout);
    auto window = accessibility_reads::elementAttribute(accessibility, application, "AXFocusedWindow",
                                                        windowMessagingTimeout);
    if (!window) return std::nullopt;
    const auto frame = accessibility_reads::frameOf(accessibility, *window);
    const auto bounds = services_.windows->displayBounds(display);
    if (!frame || !bounds || !inside(*frame, *bounds)) return std::nullopt;
    return window;
}

bool HostCodexSessionResolver::inputIsIdle() const {
    platform::InputState& input = *services_.input;
    for (std::uint16_t code = 0; code < keyCodeCount; ++code) {
        if (input.keyIsDown(code)) return false;
    }
    if ((input.modifierFlags() & heldModifierMask) != 0) return false;
    for (std::int32_t button = 0; button < buttonCount; ++button) {
        if (input.buttonIsDown(button)) return false;
    }
    return true;
}

asio::awaitable<bool> HostCodexSessionResolver::targetUnchanged(const Front& front, std::int32_t pid,
                                                                std::uint32_t display,
                                                                const AccessibilityElement& window) const {
    auto reading = currentForegroundApp();
    const std::optional<Front> now = co_await std::move(reading);
    co_return now == front && inputIsIdle() && focusedWindow(pid, display) == window;
}

asio::awaitable<bool> HostCodexSessionResolver::clipboardStayedQuiet(std::int64_t revision, const std::string& text,
                                                                     core::ContinuousPoint deadline,
                                                                     const IsCurrent& isCurrent) const {
    const platform::Pasteboard& board = *services_.pasteboard;
    const core::ContinuousPoint quietUntil = services_.clock.continuous() + quietPeriod;
    const core::Timer timer(services_.clock);
    for (;;) {
        if (co_await core::isCancelled() || deadlinePassed(deadline)) co_return false;
        if (!co_await isCurrent() || deadlinePassed(deadline)) co_return false;
        if (board.changeCount() != revision || board.string(platform::PasteboardType::string) != text ||
            board.changeCount() != revision) {
            co_return false;
        }
        if (services_.clock.continuous() >= quietUntil) co_return true;
        try {
            auto sleeping = timer.wait(pollInterval);
            co_await std::move(sleeping);
        } catch (...) {
            co_return false;
        }
    }
}

bool HostCodexSessionResolver::postCopyChord(const platform::InputEventRoute& route) const {
    platform::InputEventSink& sink = *services_.sink;
    const std::unique_ptr<platform::InputEventSource> source = sink.makeSource();
    if (!source) return false;
    auto down = source->create(platform::KeyInputEvent{copyKeyCode, true, 0});
    auto up = source->create(platform::KeyInputEvent{copyKeyCode, false, 0});
    if (!down || !up) return false;
    for (platform::InputEvent* event : {&*down, &*up}) {
        auto* key = std::get_if<platform::KeyInputEvent>(&event->body);
        if (!key) return false;
        key->flags = copyFlags;
        event->userData = 0;  // no injection mark: this is not the controller's input
    }
    sink.post(*down, route);
    sink.post(*up, route);
    return true;
}

bool HostCodexSessionResolver::deadlinePassed(core::ContinuousPoint deadline) const {
    return services_.clock.continuous() >= deadline;
}

}  // namespace lumorra::host
