#include "LumorraRemoteMac/input/HostEventPoster.h"

#include "LumorraRemoteMac/input/HostInjectedKeyLedger.h"
#include "LumorraRemoteMac/input/HostInputError.h"
#include "LumorraRemoteMac/input/HostScrollInjectionPolicy.h"
#include "LumorraRemoteMac/input/HostUnicodeKeyboardEvents.h"

#include <cmath>
#include <limits>
#include <utility>

namespace lumorra::host {

namespace asio = core::asio;
using protocol::RemoteKeyModifiers;
using protocol::RemoteLockScreenInputDelivery;

namespace {

platform::InputPoint toPlatform(HostPoint p) { return {p.x, p.y}; }

// Halves away from zero, then into the signed 32-bit range.
std::int32_t scrollAmount(double value) {
    const double rounded = std::round(value);
    if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
    if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(rounded);
}

}  // namespace

std::shared_ptr<HostEventPoster> HostEventPoster::create(asio::any_io_executor pool,
                                                         std::shared_ptr<platform::InputEventSink> sink,
                                                         std::shared_ptr<platform::WindowServer> windowServer,
                                                         std::optional<std::int64_t> userDataMark,
                                                         const core::Clock& clock, DeliveryOverride override) {
    return std::make_shared<HostEventPoster>(std::move(pool), std::move(sink), std::move(windowServer), userDataMark,
                                             clock, std::move(override));
}

HostEventPoster::HostEventPoster(asio::any_io_executor pool, std::shared_ptr<platform::InputEventSink> sink,
                                 std::shared_ptr<platform::WindowServer> windowServer,
                                 std::optional<std::int64_t> userDataMark, const core::Clock& clock,
                                 DeliveryOverride override)
    : core::Actor(std::move(pool)),
      sink_(std::move(sink)),
      windowServer_(std::move(windowServer)),
      userDataMark_(userDataMark),
      clock_(clock),
      override_(std::move(override)) {}

asio::awaitable<HostPoint> HostEventPoster::pointerLocation() {
    return onStrand([self = shared_from_this()]() -> asio::awaitable<HostPoint> {
        const platform::InputPoint p = self->sink_->pointerLocation();
        co_return HostPoint{p.x, p.y};
    });
}

asio::awaitable<void> HostEventPoster::post(HostPostedEvent event) {
    return onStrand([self = shared_from_this(), event = std::move(event)]() -> asio::awaitable<void> {
        self->postHere(event);
        co_return;
    });
}

std::optional<HostEventPoster::MouseMapping> HostEventPoster::mouseMapping(const protocol::RemotePointerButton& button,
                                                                           MousePhase phase) {
    namespace type = platform::MouseEventType;
    const auto pick = [phase](std::int32_t down, std::int32_t up, std::int32_t dragged) {
        return phase == MousePhase::down ? down : phase == MousePhase::up ? up : dragged;
    };
    if (button == protocol::RemotePointerButton::left()) return MouseMapping{pick(type::leftDown, type::leftUp, type::leftDragged), 0};
    if (button == protocol::RemotePointerButton::right()) return MouseMapping{pick(type::rightDown, type::rightUp, type::rightDragged), 1};
    if (button == protocol::RemotePointerButton::middle()) return MouseMapping{pick(type::otherDown, type::otherUp, type::otherDragged), 2};
    return std::nullopt;
}

std::uint64_t HostEventPoster::keyFlags(std::uint16_t keyCode, RemoteKeyModifiers modifiers) noexcept {
    std::uint64_t flags = 0;
    if (modifiers.contains(RemoteKeyModifiers::shift())) flags |= 0x20000;
    if (modifiers.contains(RemoteKeyModifiers::control())) flags |= 0x40000;
    if (modifiers.contains(RemoteKeyModifiers::option())) flags |= 0x80000;
    if (modifiers.contains(RemoteKeyModifiers::command())) flags |= 0x100000;
    if (modifiers.contains(RemoteKeyModifiers::capsLock())) flags |= 0x10000;
    if (modifiers.contains(RemoteKeyModifiers::function())) flags |= 0x800000;
    if (keyCode >= 123 && keyCode <= 126) flags |= 0xA00000;  // numeric pad + secondary function
    return flags;
}

void HostEventPoster::postHere(const HostPostedEvent& posted) {
    // One source serves every event of this post.
    const std::unique_ptr<platform::InputEventSource> source = sink_->makeSource();
    const auto create = [&source](platform::InputEvent::Body body) {
        auto event = source->create(std::move(body));
        if (!event) throw HostInputError::invalidEvent();
        return std::move(*event);
    };
    const auto mapping = [](const protocol::RemotePointerButton& button, MousePhase phase) {
        const auto found = mouseMapping(button, phase);
        if (!found) throw HostInputError::invalidEvent();
        return *found;
    };
    const auto pressed = [&](const protocol::RemotePointerButton& button, bool isDown, HostPoint point,
                             std::int64_t clickState) {
        const MouseMapping m = mapping(button, isDown ? MousePhase::down : MousePhase::up);
        warpIfAway(point);
        auto event = create(platform::MouseInputEvent{m.type, toPlatform(point), m.button});
        std::get<platform::MouseInputEvent>(event.body).clickState = clickState;
        deliver(std::move(event));
    };

    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, HostPostedEvent::Move>) {
                warpIfAway(e.point);
                deliver(create(platform::MouseInputEvent{platform::MouseEventType::moved, toPlatform(e.point), 0}));
            } else if constexpr (std::is_same_v<E, HostPostedEvent::Drag>) {
                const MouseMapping m = mapping(e.button, MousePhase::dragged);
                auto event = create(platform::MouseInputEvent{m.type, toPlatform(e.point), m.button});
                std::get<platform::MouseInputEvent>(event.body).clickState = 1;
                deliver(std::move(event));
            } else if constexpr (std::is_same_v<E, HostPostedEvent::Button>) {
                pressed(e.button, e.isDown, e.point, 1);
            } else if constexpr (std::is_same_v<E, HostPostedEvent::ButtonClick>) {
                pressed(e.button, e.isDown, e.point, e.clickState);
            } else if constexpr (std::is_same_v<E, HostPostedEvent::Scroll>) {
                const auto resolved = HostScrollInjectionPolicy::resolved(e.dx, e.dy, e.unit);
                deliver(create(platform::ScrollInputEvent{resolved.usesLines, scrollAmount(resolved.vertical),
                                                          scrollAmount(resolved.horizontal)}));
            } else if constexpr (std::is_same_v<E, HostPostedEvent::Key>) {
                // Before the post, so the release hotkey never takes this key for a press at the Mac.
                if (e.isDown) HostInjectedKeyLedger::recordKeyDown(e.keyCode, HostInjectedKeyLedger::uptimeSeconds(clock_));
                auto event = create(platform::KeyInputEvent{e.keyCode, e.isDown});
                std::get<platform::KeyInputEvent>(event.body).flags = keyFlags(e.keyCode, e.modifiers);
                deliver(std::move(event));
            } else {
                const std::function<void(platform::InputEvent)> send = [this](platform::InputEvent event) {
                    deliver(std::move(event));
                };
                HostUnicodeKeyboardEvents::post(e.text, *source, send);
            }
        },
        posted.value);
}

void HostEventPoster::warpIfAway(HostPoint target) {
    const platform::InputPoint current = sink_->pointerLocation();
    if (std::fabs(current.x - target.x) >= 0.5 || std::fabs(current.y - target.y) >= 0.5) sink_->warp(toPlatform(target));
}

void HostEventPoster::deliver(platform::InputEvent event) {
    if (userDataMark_) event.userData = *userDataMark_;
    const RemoteLockScreenInputDelivery route = currentDelivery();
    const auto* loginwindow = std::get_if<RemoteLockScreenInputDelivery::Loginwindow>(&route.value);
    sink_->post(event, loginwindow ? platform::InputEventRoute::process(loginwindow->pid) : platform::InputEventRoute::hidTap());
}

RemoteLockScreenInputDelivery HostEventPoster::currentDelivery() {
    if (override_) return override_();
    const core::UptimePoint now = clock_.uptime();
    if (cachedDeliveryAt_ && now - *cachedDeliveryAt_ < routeCacheAge) return cachedDelivery_;
    const bool locked = protocol::RemoteLockScreenInputPolicy::isScreenLocked(windowServer_->sessionDictionary());
    std::vector<protocol::RemoteRunningApplication> running;
    for (const auto& application :
         sink_->runningApplications(protocol::RemoteLockScreenInputPolicy::loginwindowBundleIdentifier)) {
        running.emplace_back(application.bundleIdentifier, application.processID);
    }
    cachedDelivery_ = protocol::RemoteLockScreenInputPolicy::delivery(
        locked, protocol::RemoteLockScreenInputPolicy::loginwindowProcessIdentifier(running));
    cachedDeliveryAt_ = now;
    return cachedDelivery_;
}

}  // namespace lumorra::host
