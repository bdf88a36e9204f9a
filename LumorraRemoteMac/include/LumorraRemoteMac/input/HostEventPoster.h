#pragma once

#include "LumorraCore/async/Actor.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraPlatform/capture/WindowServer.h"
#include "LumorraPlatform/input/InputEventSink.h"
#include "LumorraRemoteMac/input/HostEventPosting.h"
#include "LumorraRemoteProtocol/host/RemoteLockScreenInputPolicy.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace lumorra::host {

// The event poster: turns posted events into platform input events and delivers them to the route of
// the moment (the login window while the screen is locked and it runs, else the HID tap). Every event
// of a marked poster carries its mark in the user-data field, so the human input monitor can tell it
// apart; an unmarked poster leaves the field as the source set it. Posts run one after another on the
// poster's strand; the route decision is cached for 0.4 s of uptime.
class HostEventPoster final : public HostEventPosting,
                              public core::Actor,
                              public std::enable_shared_from_this<HostEventPoster> {
public:
    using DeliveryOverride = std::function<protocol::RemoteLockScreenInputDelivery()>;

    // "LMAG" as a big-endian 32-bit number: the mark of agent control's events.
    static constexpr std::int64_t agentControlMark = 0x4C4D4147;
    static constexpr core::Duration routeCacheAge = std::chrono::milliseconds(400);

    struct MouseMapping {
        std::int32_t type = 0;
        std::int32_t button = 0;
        bool operator==(const MouseMapping&) const = default;
    };
    enum class MousePhase { down, up, dragged };

    // `override`, when given, decides every route and the cache is not used.
    static std::shared_ptr<HostEventPoster> create(core::asio::any_io_executor pool,
                                                   std::shared_ptr<platform::InputEventSink> sink,
                                                   std::shared_ptr<platform::WindowServer> windowServer,
                                                   std::optional<std::int64_t> userDataMark,
                                                   const core::Clock& clock = core::defaultClock(),
                                                   DeliveryOverride override = {});

    core::asio::awaitable<HostPoint> pointerLocation() override;
    core::asio::awaitable<void> post(HostPostedEvent event) override;

    const std::optional<std::int64_t>& userDataMark() const noexcept { return userDataMark_; }

    // The event type and mouse button of a button text; none for an unknown one.
    static std::optional<MouseMapping> mouseMapping(const protocol::RemotePointerButton& button, MousePhase phase);
    // The whole flag word of a key event: the modifiers' flags, and for the arrow keys the numeric-pad
    // and secondary-function flags.
    static std::uint64_t keyFlags(std::uint16_t keyCode, protocol::RemoteKeyModifiers modifiers) noexcept;

    HostEventPoster(core::asio::any_io_executor pool, std::shared_ptr<platform::InputEventSink> sink,
                    std::shared_ptr<platform::WindowServer> windowServer, std::optional<std::int64_t> userDataMark,
                    const core::Clock& clock, DeliveryOverride override);

private:
    void postHere(const HostPostedEvent& event);
    void warpIfAway(HostPoint target);
    void deliver(platform::InputEvent event);
    protocol::RemoteLockScreenInputDelivery currentDelivery();

    const std::shared_ptr<platform::InputEventSink> sink_;
    const std::shared_ptr<platform::WindowServer> windowServer_;
    const std::optional<std::int64_t> userDataMark_;
    const core::Clock& clock_;
    const DeliveryOverride override_;
    // Touched only on the strand. Undecided until the first route is asked.
    protocol::RemoteLockScreenInputDelivery cachedDelivery_ = protocol::RemoteLockScreenInputDelivery::hidTap();
    std::optional<core::UptimePoint> cachedDeliveryAt_;
};

}  // namespace lumorra::host
