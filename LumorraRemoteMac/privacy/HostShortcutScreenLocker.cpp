#include "LumorraRemoteMac/privacy/HostShortcutScreenLocker.h"

#include "LumorraCore/async/Timer.h"
#include "LumorraRemoteProtocol/host/RemoteLockScreenInputPolicy.h"

#include <array>
#include <utility>

namespace lumorra::host {

namespace {
constexpr std::array<std::pair<HostScreenLockOutcome, std::string_view>, 4> outcomeTexts{{
    {HostScreenLockOutcome::locked, "locked"},
    {HostScreenLockOutcome::alreadyLocked, "already_locked"},
    {HostScreenLockOutcome::accessibilityUnavailable, "accessibility_unavailable"},
    {HostScreenLockOutcome::notConfirmed, "not_confirmed"},
}};
}  // namespace

std::string_view toRawText(HostScreenLockOutcome outcome) noexcept {
    for (const auto& [value, text] : outcomeTexts) {
        if (value == outcome) return text;
    }
    return "not_confirmed";
}

std::optional<HostScreenLockOutcome> hostScreenLockOutcomeFromRawText(std::string_view text) noexcept {
    for (const auto& [value, raw] : outcomeTexts) {
        if (raw == text) return value;
    }
    return std::nullopt;
}

HostShortcutScreenLocker::HostShortcutScreenLocker(core::asio::any_io_executor pool, Check isLocked,
                                                   Check accessibilityTrusted, Request request, core::Clock& clock)
    : pool_(std::move(pool)),
      isLocked_(std::move(isLocked)),
      accessibilityTrusted_(std::move(accessibilityTrusted)),
      request_(std::move(request)),
      clock_(clock) {}

HostShortcutScreenLocker::Request HostShortcutScreenLocker::shortcut(std::shared_ptr<HostEventPosting> poster) {
    return [poster = std::move(poster)]() -> core::asio::awaitable<void> {
        using protocol::RemoteKeyModifiers;
        const RemoteKeyModifiers control = RemoteKeyModifiers::control();
        const RemoteKeyModifiers both = RemoteKeyModifiers::control() | RemoteKeyModifiers::command();
        const std::array<HostPostedEvent::Key, 6> keys{{
            {controlKey, true, control},
            {commandKey, true, both},
            {qKey, true, both},
            {qKey, false, both},
            {commandKey, false, control},
            {controlKey, false, RemoteKeyModifiers{}},
        }};
        for (const auto& key : keys) {
            try {
                // Named first: g++ 12 destroys the members of an aggregate built inside a co_await twice.
                const HostPostedEvent event{key};
                co_await poster->post(event);
            } catch (const std::exception&) {
                // The rest is still posted: a half-typed shortcut must not leave keys held.
            }
        }
    };
}

HostShortcutScreenLocker::Request HostShortcutScreenLocker::systemRequest(
    std::shared_ptr<platform::ScreenLockRequest> request) {
    return [request = std::move(request)]() -> core::asio::awaitable<void> {
        (void)request->requestLock();  // only the checks decide
        co_return;
    };
}

std::shared_ptr<HostShortcutScreenLocker> HostShortcutScreenLocker::system(
    core::asio::any_io_executor pool, std::shared_ptr<platform::WindowServer> windowServer,
    std::shared_ptr<platform::HostPermissions> permissions, std::shared_ptr<platform::ScreenLockRequest> request,
    core::Clock& clock) {
    return std::make_shared<HostShortcutScreenLocker>(std::move(pool), lockedFrom(std::move(windowServer)),
                                                      trustedFrom(std::move(permissions)),
                                                      systemRequest(std::move(request)), clock);
}

HostShortcutScreenLocker::Check HostShortcutScreenLocker::lockedFrom(
    std::shared_ptr<platform::WindowServer> windowServer) {
    return [windowServer = std::move(windowServer)] {
        return protocol::RemoteLockScreenInputPolicy::isScreenLocked(windowServer->sessionDictionary());
    };
}

HostShortcutScreenLocker::Check HostShortcutScreenLocker::trustedFrom(
    std::shared_ptr<platform::HostPermissions> permissions) {
    return [permissions = std::move(permissions)] { return permissions->current().accessibility; };
}

core::asio::awaitable<HostScreenLockOutcome> HostShortcutScreenLocker::lockScreen() {
    co_return co_await core::asio::co_spawn(pool_, attempt(), core::asio::use_awaitable);
}

core::asio::awaitable<HostScreenLockOutcome> HostShortcutScreenLocker::attempt() const {
    if (isLocked_()) co_return HostScreenLockOutcome::alreadyLocked;
    if (!accessibilityTrusted_()) co_return HostScreenLockOutcome::accessibilityUnavailable;
    try {
        co_await request_();
    } catch (const std::exception&) {
        // Only the checks decide the outcome.
    }
    if (isLocked_()) co_return HostScreenLockOutcome::locked;
    const core::Timer timer(clock_);
    for (int i = 0; i < checks; ++i) {
        try {
            co_await timer.wait(checkInterval);
        } catch (const std::exception&) {
            // A cancelled caller still gets its outcome: check at once.
        }
        if (isLocked_()) co_return HostScreenLockOutcome::locked;
    }
    co_return HostScreenLockOutcome::notConfirmed;
}

}  // namespace lumorra::host
