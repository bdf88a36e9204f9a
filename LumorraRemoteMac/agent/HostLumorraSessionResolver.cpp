/*
 * Finds the session id shown in the focused window of one particular application, reading it
 * through macOS accessibility. read() answers only while that application is in front, its window
 * overlaps the given display and the request is still current. It asks about the front application
 * on the main executor and does the accessibility work on the blocking one, then checks again
 * because the search takes time. readIdentity() does the searching inside the window. system()
 * builds a resolver together with the services it refers to, and slot() wraps a resolver as a
 * callable.
 */
#include "LumorraRemoteMac/agent/HostLumorraSessionResolver.h"

#include "agent/HostAccessibilityReads.h"
#include "agent/HostAgentNumbers.h"

#include "LumorraCore/async/Call.h"
#include "LumorraCore/async/Cancellation.h"
#include "LumorraPlatform/app/SystemAccessibility.h"
#include "LumorraPlatform/app/SystemRunningApplications.h"
#include "LumorraRemoteProtocol/agent/RemoteAgentIdentityPolicy.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace lumorra::host {
namespace {

namespace asio = core::asio;
using agent_numbers::wholeNumber;
using accessibility_reads::elementAttribute;
using accessibility_reads::frameOf;
using accessibility_reads::intersect;
using accessibility_reads::valueOf;
using platform::AccessibilityElement;
using protocol::RemoteAgentEngine;
using Identity = protocol::RemoteLumorraSessionIdentity;

// The owned parts of the process's own resolver.
struct SystemResolver {
    std::shared_ptr<platform::SystemAccessibility> accessibility = std::make_shared<platform::SystemAccessibility>();
    std::unique_ptr<platform::SystemRunningApplications> applications;
    std::shared_ptr<platform::WindowServer> windows;
    // Refers to the objects owned by the members above. Members are destroyed in reverse order, so
    // it has to stay last.
    HostLumorraSessionResolver resolver;
};

}  // namespace

// Any check that fails ends in nullopt, with no sign of which one it was.
asio::awaitable<std::optional<HostLumorraSessionResolver::Context>> HostLumorraSessionResolver::read(
    Context context, IsCurrent isCurrent) const {
    if (context.engine != RemoteAgentEngine::computer ||
        !protocol::RemoteAgentIdentityPolicy::isDesktopSurface(context.surfaceId)) {
        co_return std::nullopt;
    }
    // Skips a four-character prefix and takes the rest as the process id, so "812" after the
    // prefix gives 812. substr() throws on a shorter string, so the surface check above has to
    // come first.
    const auto pid = wholeNumber<std::int32_t>(std::string_view(context.surfaceId).substr(4));
    if (!pid) co_return std::nullopt;
    if (co_await core::isCancelled() || !co_await isCurrent()) co_return std::nullopt;

    // The lambdas capture only `this` and values: they run on other executors while this frame waits.
    const auto inFront = [this, pid = *pid]() {
        const auto front = services_.applications.frontmostApplication();
        return front && front->pid == pid;
    };
    // The bundle identifier is compared as well, because a pid alone does not say which
    // application owns it.
    const auto ours = [this, inFront, pid = *pid]() {
        return inFront() && services_.applications.bundleIdentifier(pid) == bundleIdentifier;
    };
    auto checkingFront = core::blockingCall(services_.main, ours);
    if (!co_await std::move(checkingFront)) co_return std::nullopt;

    // Keeps the elements along with the identity, so that the later check can compare against the
    // very window that was searched.
    struct Found {
        AccessibilityElement application;
        AccessibilityElement window;
        Identity identity;
    };
    const auto focused = [this, pid = *pid, device = context.sourceDeviceId]() -> std::optional<Found> {
        auto& accessibility = services_.accessibility;
        if (!accessibility.isProcessTrusted()) return std::nullopt;
        auto application = accessibility.applicationElement(pid);
        accessibility.setMessagingTimeout(application, windowMessagingTimeout);
        auto window = elementAttribute(accessibility, application, "AXFocusedWindow", windowMessagingTimeout);
        if (!window) return std::nullopt;
        auto identity = readIdentity(*window, device);
        if (!identity) return std::nullopt;
        return Found{std::move(application), std::move(*window), std::move(*identity)};
    };
    auto finding = core::blockingCall(services_.blocking, focused);
    auto found = co_await std::move(finding);
    // The search may have used up its whole budget, so cancellation and currency are asked again
    // before more work is queued.
    if (!found || co_await core::isCancelled()) co_return std::nullopt;
    if (!co_await isCurrent()) co_return std::nullopt;

    // A display id that is not a number stays empty here and makes stillThere answer false.
    const auto display = wholeNumber<std::uint32_t>(context.displayId);
    // Focus can move to another window during the search. The id counts only if the focused window
    // is still the same element and overlaps the display.
    const auto stillThere = [this, application = found->application, window = found->window, display]() {
        const auto again =
            valueOf<AccessibilityElement>(services_.accessibility.copyAttribute(application, "AXFocusedWindow"));
        if (!again || !*again || !(*again == window) || !display) return false;
        const auto bounds = services_.windows.displayBounds(*display);
        return bounds && windowIntersects(window, *bounds);
    };
    auto checking = core::blockingCall(services_.blocking, stillThere);
    if (!co_await std::move(checking)) co_return std::nullopt;
    // An application can have a focused window while it is in the background, so being in front is
    // checked separately.
    auto stillInFront = core::blockingCall(services_.main, inFront);
    if (!co_await std::move(stillInFront)) co_return std::nullopt;
    if (co_await core::isCancelled() || !co_await isCurrent()) co_return std::nullopt;

    // Only the session id comes from the window; the other fields set here are copied from the
    // request.
    co_return Context{.engine = RemoteAgentEngine::computer,
                      .sourceDeviceId = context.sourceDeviceId,
                      .displayId = context.displayId,
                      .surfaceId = context.surfaceId,
                      .sessionId = std::move(found->identity.sessionId)};
}

// Tries the window's own identifier first, then the DOM identifiers of the elements below it. The
// first one that Identity::read() accepts for this device wins.
std::optional<protocol::RemoteLumorraSessionIdentity> HostLumorraSessionResolver::readIdentity(
    const AccessibilityElement& window, std::string_view sourceDeviceId) const {
    auto& accessibility = services_.accessibility;
    const auto accepted = [&accessibility, sourceDeviceId](const AccessibilityElement& element, std::string_view name) {
        return Identity::read(valueOf<std::string>(accessibility.copyAttribute(element, name)), sourceDeviceId);
    };
    if (auto identity = accepted(window, "AXIdentifier")) return identity;

    // Breadth first, bounded in time, depth and breadth: a web view's tree can be huge.
    const auto deadline = services_.clock.continuous() + searchBudget;
    // Entries are never removed, so the queue's size counts visited elements as well as waiting
    // ones, and one limit covers both.
    std::vector<std::pair<AccessibilityElement, std::size_t>> queue{{window, 0}};
    for (std::size_t next = 0; next < queue.size() && next < searchedElements; ++next) {
        // Tested between elements, so a call already under way can still run past the deadline by
        // its own messaging timeout.
        if (services_.clock.continuous() >= deadline) break;
        // Copies the entry. A reference would dangle once emplace_back() below makes the vector
        // reallocate.
        const auto [element, depth] = queue[next];
        accessibility.setMessagingTimeout(element, elementMessagingTimeout);
        if (auto identity = accepted(element, "AXDOMIdentifier")) return identity;
        // Elements at exactly deepestExpandedDepth are still expanded; their children are read but
        // go no deeper.
        if (depth > deepestExpandedDepth) continue;
        const auto children =
            valueOf<platform::AccessibilityElementList>(accessibility.copyAttribute(element, "AXChildren"));
        if (!children) continue;
        for (std::size_t i = 0; i < children->size() && i < childrenPerElement && queue.size() < searchedElements; ++i) {
            queue.emplace_back((*children)[i], depth + 1);
        }
    }
    return std::nullopt;
}

// A window whose frame cannot be read counts as not intersecting.
bool HostLumorraSessionResolver::windowIntersects(const AccessibilityElement& window,
                                                  const platform::PlatformRect& display) const {
    const auto frame = frameOf(services_.accessibility, window);
    return frame && intersect(*frame, HostRect{display.x, display.y, display.width, display.height});
}

// `windows` must not be null, since it is dereferenced at once.
std::shared_ptr<const HostLumorraSessionResolver> HostLumorraSessionResolver::system(
    std::string display, std::shared_ptr<platform::WindowServer> windows, asio::any_io_executor main,
    asio::any_io_executor blocking) {
    auto accessibility = std::make_shared<platform::SystemAccessibility>();
    auto applications = std::make_unique<platform::SystemRunningApplications>(std::move(display), accessibility);
    // Taken before the owners move into the parts.
    platform::WindowServer& windowServer = *windows;
    const platform::RunningApplications& running = *applications;
    // Moving the smart pointers leaves the objects they own in place, so the references taken
    // above stay valid inside the parts.
    auto parts = std::make_shared<SystemResolver>(SystemResolver{
        accessibility, std::move(applications), std::move(windows),
        HostLumorraSessionResolver(Services{*accessibility, running, windowServer, core::defaultClock(),
                                            std::move(main), std::move(blocking)})});
    // An aliasing pointer: it points at the resolver but shares ownership of all the parts, so
    // they live as long as any caller holds it.
    return {parts, &parts->resolver};
}

// The coroutine reaches `resolver` through the closure, so the callable has to outlive the
// awaitable it returned.
HostAgentSessionResolver::Lumorra HostLumorraSessionResolver::slot(
    std::shared_ptr<const HostLumorraSessionResolver> resolver) {
    return [resolver = std::move(resolver)](Context context,
                                            IsCurrent isCurrent) -> asio::awaitable<std::optional<Context>> {
        co_return co_await resolver->read(std::move(context), std::move(isCurrent));
    };
}

}  // namespace lumorra::host
