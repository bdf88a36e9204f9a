#include "LumorraRemoteMac/appcontrol/HostAppLiveHumanSignals.h"

#include "LumorraPlatform/capture/WindowInfoKeys.h"
#include "LumorraRemoteMac/appcontrol/HostAppControlCoordinator.h"
#include "LumorraRemoteMac/input/HostEventPoster.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <utility>

namespace lumorra::host {

namespace {

namespace asio = core::asio;
using platform::InputPoint;
using platform::ListenTap;

constexpr std::uint32_t kScrollWheel = 22;
constexpr std::uint32_t kKeyDown = 10;

// What the tap's callback needs: the handler, and the running tap to turn on again (filled in once the
// tap runs).
struct AppSignalTapBox {
    HostAppLiveHumanSignals::TapHandler handler;
    std::function<void()> port;
};

// Listen-only: the event itself is never touched, whatever happens here.
void appSignalTapCallback(AppSignalTapBox& box, std::uint32_t type, InputPoint location, std::int64_t userData) {
    if (type == ListenTap::disabledByTimeout || type == ListenTap::disabledByUserInput) {
        if (box.port) box.port();
        return;
    }
    if (box.handler) box.handler(type, location, userData);
}

bool contains(const platform::PlatformRect& rect, InputPoint point) {
    return point.x >= rect.x && point.x < rect.x + rect.width && point.y >= rect.y && point.y < rect.y + rect.height;
}

}  // namespace

std::shared_ptr<HostAppLiveHumanSignals> HostAppLiveHumanSignals::create(Desktop desktop, Functions functions) {
    return std::make_shared<HostAppLiveHumanSignals>(Token{}, std::move(desktop), std::move(functions));
}

HostAppLiveHumanSignals::HostAppLiveHumanSignals(Token, Desktop desktop, Functions functions)
    : desktop_(std::move(desktop)), functions_(std::move(functions)) {
    if (!functions_.listenAccess) {
        functions_.listenAccess = [tap = desktop_.tap] { return tap && tap->preflight(); };
    }
    if (!functions_.tapFactory && desktop_.tap) functions_.tapFactory = liveTap(desktop_.tap);
    if (!functions_.frontmost) {
        functions_.frontmost = [applications = desktop_.applications]() -> std::optional<std::int32_t> {
            if (!applications) return std::nullopt;
            const auto front = applications->frontmostApplication();
            if (!front) return std::nullopt;
            return front->pid;
        };
    }
    if (!functions_.windowOwner) {
        functions_.windowOwner = [windows = desktop_.windows](InputPoint at) -> std::optional<std::int32_t> {
            if (!windows) return std::nullopt;
            return windowOwner(windows->windowList(), at);
        };
    }
    if (!functions_.clock) functions_.clock = &HostAppControlCoordinator::uptimeSeconds;
}

HostAppLiveHumanSignals::~HostAppLiveHumanSignals() { stop(); }

HostAppLiveHumanSignals::TapFactory HostAppLiveHumanSignals::liveTap(std::shared_ptr<platform::ListenTap> tap) {
    return [tap = std::move(tap)](std::uint64_t mask, TapHandler handler) -> std::optional<StopFunction> {
        if (!tap) return std::nullopt;
        auto box = std::make_shared<AppSignalTapBox>();
        box->handler = std::move(handler);
        auto running = tap->start(mask, [box](std::uint32_t type, InputPoint location, std::int64_t userData) {
            appSignalTapCallback(*box, type, location, userData);
        });
        if (!running) return std::nullopt;
        box->port = std::move(running->enable);
        return StopFunction([box, stop = std::move(running->stop)] {
            box->port = nullptr;
            if (stop) stop();
        });
    };
}

std::optional<std::int32_t> HostAppLiveHumanSignals::windowOwner(const std::vector<platform::PlatformDictionary>& windows,
                                                                 InputPoint at) {
    for (const auto& window : windows) {
        const auto bounds = platform::windowBounds(window);
        if (!bounds || !contains(*bounds, at)) continue;
        const auto alpha = platform::numberValue(window, platform::WindowInfoKeys::alpha);
        if (alpha && *alpha <= 0) continue;
        const auto owner = platform::integerValue(window, platform::WindowInfoKeys::ownerPID);
        if (!owner || *owner < std::numeric_limits<std::int32_t>::min() || *owner > std::numeric_limits<std::int32_t>::max()) {
            continue;
        }
        return static_cast<std::int32_t>(*owner);
    }
    return std::nullopt;
}

std::optional<std::int32_t> HostAppLiveHumanSignals::frontmostProcess() { return functions_.frontmost(); }

void HostAppLiveHumanSignals::start(std::function<void(std::int32_t)> onHuman) {
    stop();
    const std::uint64_t generation = generation_;
    std::weak_ptr<HostAppLiveHumanSignals> weak = weak_from_this();
    auto deliver = [weak, generation, onHuman = std::move(onHuman)](std::int32_t pid) {
        const auto self = weak.lock();
        if (self && self->generation_ == generation && onHuman) onHuman(pid);
    };

    // Every activation counts, whoever caused it. Notices come on a thread of the service.
    if (desktop_.applications) {
        observer_ = desktop_.applications->observeActivation(
            [deliver, main = desktop_.main](const platform::RunningApplicationInfo& application) {
                asio::post(main, [deliver, pid = application.pid] { deliver(pid); });
            });
    }
    humanSignal_ = "activation_only";
    if (!functions_.listenAccess || !functions_.listenAccess()) return;

    TapHandler handler = [weak, deliver](std::uint32_t type, InputPoint location, std::int64_t userData) {
        const auto self = weak.lock();
        if (!self) return;
        if (const auto pid = self->attribute(type, location, userData)) deliver(*pid);
    };
    std::optional<StopFunction> stopTap = functions_.tapFactory ? functions_.tapFactory(tapMask, std::move(handler))
                                                                : std::nullopt;
    if (!stopTap) return;
    stopTap_ = std::move(stopTap);
    humanSignal_ = "hid";
}

void HostAppLiveHumanSignals::stop() {
    ++generation_;
    observer_.reset();
    if (auto stopTap = std::exchange(stopTap_, std::nullopt); stopTap && *stopTap) (*stopTap)();
}

std::optional<std::int32_t> HostAppLiveHumanSignals::attribute(std::uint32_t type, InputPoint location,
                                                               std::int64_t userData) {
    if (std::find(tapTypes.begin(), tapTypes.end(), type) == tapTypes.end()) return std::nullopt;
    if (userData == HostEventPoster::agentControlMark) return std::nullopt;
    if (type == kScrollWheel) {
        const double now = functions_.clock();
        if (now - lastScroll_ < scrollSpacingSeconds) return std::nullopt;
        lastScroll_ = now;
        return functions_.windowOwner(location);
    }
    if (type == kKeyDown) return functions_.frontmost();
    return functions_.windowOwner(location);
}

}  // namespace lumorra::host
