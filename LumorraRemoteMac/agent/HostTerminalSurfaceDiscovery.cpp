/*
 * Asks a terminal application which surface has the focus, and where possible for its tty and
 * working directory. terminalSurface() picks the route by bundle identifier: Ghostty gets Apple
 * events under an admission, two other terminals get a short script, and the rest get no answer.
 * Each admission obtained for Ghostty is closed with finish(), whose outcome GhosttyCall derives
 * from how the events went. A process-wide cache remembers when Ghostty gave no tty.
 * focusedWindow() and focusedPane() are separate and use accessibility to find where the focus is
 * on screen.
 */
#include "LumorraRemoteMac/agent/HostTerminalSurfaceDiscovery.h"

#include "agent/HostAccessibilityReads.h"

#include "LumorraRemoteMac/automation/GhosttyAutomationAdmission.h"

#include "LumorraCore/async/Call.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <variant>

namespace lumorra::host {

namespace {

using accessibility_reads::elementAttribute;
using accessibility_reads::frameOf;
using accessibility_reads::intersect;
using accessibility_reads::valueOf;
using platform::AccessibilityElement;
using platform::AccessibilityPoint;
using platform::AccessibilitySize;
using platform::appleEventCode;
using Admission = GhosttyAutomationAdmission;

constexpr auto kNegativeTTYCacheLifetime = std::chrono::seconds(60);
constexpr double kWindowMessagingTimeout = 0.15;
constexpr double kPaneMessagingTimeout = 0.04;
constexpr double kGhosttyProbeTimeout = 0.04;

// An empty optional counts as no device path, so callers can pass a failed read straight in.
bool isDevicePath(const std::optional<std::string>& text) { return text && text->starts_with("/dev/"); }

// Send errors that say the event was refused or not understood, not that the link to Ghostty broke.
bool isBenignSendError(std::int32_t code) {
    return code == -1743 || code == -1744 || code == -1708 || code == -1728 || code == -1700;
}

// Here a reply did arrive, but its error number puts the link in doubt just as a failed send does.
bool isTransportReplyError(std::int32_t errn) { return errn == -1712 || errn == -609 || errn == -600; }

// One Ghostty call's events: none is sent once the link to Ghostty is in doubt.
class GhosttyCall {
public:
    // A timeout below minimumEventTimeout is raised to it.
    GhosttyCall(platform::AppleEvents& events, platform::AppleEventTarget target, double timeout)
        : events_(events), target_(target), timeout_(std::max(timeout, HostTerminalSurfaceDiscovery::minimumEventTimeout)) {}

    // Gives the text only if the event went out and the reply carries no error. After a link
    // failure it returns at once, so that later questions do not each wait for their own timeout.
    std::optional<std::string> get(const platform::AppleEventSpecifier& specifier) {
        if (transportFailed) return std::nullopt;
        const auto answer =
            events_.getData(target_, specifier, HostTerminalSurfaceDiscovery::sendOptions, timeout_);
        // This alternative means the send itself failed and there is no reply to read.
        if (const auto* error = std::get_if<std::int32_t>(&answer)) {
            if (!isBenignSendError(*error)) transportFailed = true;
            return std::nullopt;
        }
        const auto& reply = std::get<platform::AppleEventReply>(answer);
        // A reply with some other error still counts as delivered. The two permission codes do
        // not.
        if (reply.errn != platform::AppleEvents::notPermitted && reply.errn != platform::AppleEvents::wouldRequireConsent)
            delivered = true;
        if (isTransportReplyError(reply.errn)) transportFailed = true;
        if (reply.errn != 0) return std::nullopt;
        return reply.string;
    }

    // A link failure outweighs an earlier success. If the id was read and the tty question then
    // broke the link, the outcome is uncertain although the surface is still returned.
    Admission::Outcome outcome() const {
        if (transportFailed) return Admission::Outcome::uncertain;
        return delivered ? Admission::Outcome::responsive : Admission::Outcome::notSent;
    }

    bool transportFailed = false;
    bool delivered = false;

private:
    platform::AppleEvents& events_;
    platform::AppleEventTarget target_;
    double timeout_;
};


}  // namespace

// One entry shared by all instances. It describes the last process asked, and an entry for another
// pid is ignored and then overwritten.
std::optional<HostTerminalSurfaceDiscovery::TTYCapability>& HostTerminalSurfaceDiscovery::ghosttyTTYCapability() {
    static std::optional<TTYCapability> capability;
    return capability;
}

core::asio::awaitable<std::optional<HostTerminalSurfaceDiscovery::TerminalSurface>>
HostTerminalSurfaceDiscovery::terminalSurface(std::string bundle, std::int32_t pid) {
    if (bundle == Admission::ghosttyBundleIdentifier) {
        // Asks for the tty with the cache in use, but not for the working directory.
        auto surface = ghosttySurface(platform::AppleEventTarget{pid}, pid, kGhosttyProbeTimeout, true, true, false);
        co_return co_await std::move(surface);
    }
    // Views string literals, so capturing it in the lambda below is sound after this frame has
    // moved on.
    std::string_view scriptLine;
    if (bundle == terminalBundleIdentifier) scriptLine = "return tty of selected tab of front window";
    else if (bundle == itermBundleIdentifier) scriptLine = "return tty of current session of current window";
    else co_return std::nullopt;
    auto run = [this, bundle = std::move(bundle), scriptLine]() { return scriptedSurface(bundle, scriptLine); };
    auto surface = core::blockingCall(services_.blocking, std::move(run));
    co_return co_await std::move(surface);
}

// The script's text becomes the surface id, and also the tty if it is a device path:
// "/dev/ttys003" fills both, other text only the id.
std::optional<HostTerminalSurfaceDiscovery::TerminalSurface> HostTerminalSurfaceDiscovery::scriptedSurface(
    const std::string& bundle, std::string_view scriptLine) {
    // Only where the user already allowed it: this never asks.
    if (services_.events.permissionToAutomate(bundle) != 0) return std::nullopt;
    // The script's own timeout keeps an unresponsive terminal from holding the blocking thread for
    // long. `bundle` is inserted without escaping, which relies on terminalSurface() passing only
    // its two known identifiers.
    std::string source = "with timeout of 1 seconds\ntell application id \"";
    source += bundle;
    source += "\"\n";
    source += scriptLine;
    source += "\nend tell\nend timeout";
    const auto result = services_.scripts.run(source);
    const auto* text = std::get_if<std::optional<std::string>>(&result);
    // Covers a failed script, a script without a text result, empty text and text over the limit.
    if (!text || !*text || (*text)->empty() || (*text)->size() > maximumSurfaceBytes) return std::nullopt;
    TerminalSurface surface{**text, std::nullopt, std::nullopt};
    if (isDevicePath(*text)) surface.tty = *text;
    return surface;
}

// Gets an admission for the process first and sends events only under it.
core::asio::awaitable<std::optional<HostTerminalSurfaceDiscovery::TerminalSurface>>
HostTerminalSurfaceDiscovery::ghosttySurface(platform::AppleEventTarget target, std::int32_t pid, double timeout,
                                              bool useTTYCache, bool readTTY, bool readWorkingDirectory) {
    const auto identity = Admission::identity(pid, services_.processes);
    if (!identity) co_return std::nullopt;
    const double now = std::chrono::duration<double>(services_.clock.wall().time_since_epoch()).count();
    auto deciding = Admission::decide({*identity}, services_.admissionDirectory, now, 0, false, services_.blocking,
                                      services_.clock);
    auto decision = co_await std::move(deciding);
    std::optional<Admission> admission;
    // Both of these results carry an admission and are used alike. With any other result no event
    // is sent.
    if (auto* admitted = std::get_if<Admission::Admitted>(&decision)) admission = std::move(admitted->admission);
    else if (auto* liveness = std::get_if<Admission::Liveness>(&decision)) admission = std::move(liveness->admission);
    else co_return std::nullopt;

    // Captured by value below, so the query keeps the admission alive by itself and does not point
    // into this frame.
    auto held = std::make_shared<Admission>(std::move(*admission));
    auto query = [this, held, target, pid, timeout, useTTYCache, readTTY,
                  readWorkingDirectory]() -> std::optional<TerminalSurface> {
        auto& events = services_.events;
        // Each specifier nests inside the one before: window, tab, focused terminal, then its id.
        // Building them sends nothing, and one that cannot be built leaves the rest empty.
        const auto window = events.property(appleEventCode("GFWn"), nullptr);
        const auto tab = window ? events.property(appleEventCode("GWsT"),
                                                  std::make_shared<const platform::AppleEventSpecifier>(*window))
                                : std::nullopt;
        const auto focused = tab ? events.property(appleEventCode("GTfT"),
                                                   std::make_shared<const platform::AppleEventSpecifier>(*tab))
                                 : std::nullopt;
        const auto terminal =
            focused ? std::make_shared<const platform::AppleEventSpecifier>(*focused) : nullptr;
        const auto idSpecifier = terminal ? events.property(appleEventCode("ID  "), terminal) : std::nullopt;
        if (!idSpecifier) {
            held->finish(Admission::Outcome::notSent);  // nothing was sent: the prior state comes back
            return std::nullopt;
        }

        GhosttyCall call(events, target, timeout);
        std::optional<TerminalSurface> surface;
        // The id is asked first because there is no surface without it; if it is missing, empty or
        // too long, the other questions are not sent.
        const auto id = call.get(*idSpecifier);
        if (id && !id->empty() && id->size() <= maximumSurfaceBytes) {
            surface = TerminalSurface{*id, std::nullopt, std::nullopt};
            if (readTTY) {
                auto& cache = ghosttyTTYCapability();
                const auto at = services_.clock.uptime();
                // Only a negative result is reused. If pid 812 gave no device path at 100 seconds,
                // the question is skipped at 159 and asked again at 160.
                const bool skip = useTTYCache && cache && cache->pid == pid && !cache->available &&
                                  at - cache->checked < kNegativeTTYCacheLifetime;
                if (!skip) {
                    const auto specifier = events.property(appleEventCode("Gtty"), terminal);
                    const auto tty = specifier ? call.get(*specifier) : std::nullopt;
                    // Whatever kept a device path from coming back, be it a refusal, a timeout or
                    // other text, is stored as not available.
                    if (useTTYCache) cache = TTYCapability{pid, isDevicePath(tty), at};
                    if (isDevicePath(tty)) surface->tty = tty;
                }
            }
            if (readWorkingDirectory) {
                const auto specifier = events.property(appleEventCode("Gwdr"), terminal);
                // Stays empty without an event being sent if the tty question has already broken
                // the link.
                if (specifier) surface->workingDirectory = call.get(*specifier);
            }
        }
        // Comes after the last event, so that the outcome covers all of them.
        held->finish(call.outcome());
        return surface;
    };
    auto surface = core::blockingCall(services_.blocking, std::move(query));
    co_return co_await std::move(surface);
}

// False also when the process is not trusted for accessibility, has no focused window, or the
// window's frame cannot be read.
bool HostTerminalSurfaceDiscovery::focusedWindow(std::int32_t pid, const HostRect& intersects) {
    auto& accessibility = services_.accessibility;
    if (!accessibility.isProcessTrusted()) return false;
    const auto application = accessibility.applicationElement(pid);
    accessibility.setMessagingTimeout(application, kWindowMessagingTimeout);
    const auto window = elementAttribute(accessibility, application, "AXFocusedWindow", kWindowMessagingTimeout);
    if (!window) return false;
    const auto frame = frameOf(accessibility, *window);
    return frame && intersect(*frame, intersects);
}

// Returns the frame of the focused element only if it is a text area of a plausible size.
std::optional<HostRect> HostTerminalSurfaceDiscovery::focusedPane(std::int32_t pid) {
    auto& accessibility = services_.accessibility;
    const auto application = accessibility.applicationElement(pid);
    accessibility.setMessagingTimeout(application, kPaneMessagingTimeout);
    const auto element = elementAttribute(accessibility, application, "AXFocusedUIElement", kPaneMessagingTimeout);
    if (!element) return std::nullopt;
    // An empty optional never equals the literal, so a role that cannot be read is rejected here
    // too.
    if (valueOf<std::string>(accessibility.copyAttribute(*element, "AXRole")) != "AXTextArea") return std::nullopt;
    const auto frame = frameOf(accessibility, *element);
    // Exactly 100 by 80 is accepted; 99 by 80 is not.
    if (!frame || frame->width < 100 || frame->height < 80) return std::nullopt;
    return frame;
}

}  // namespace lumorra::host
