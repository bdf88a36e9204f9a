#pragma once

#include "LumorraCore/async/Actor.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraPlatform/capture/WindowServer.h"
#include "LumorraPlatform/input/InputEventSink.h"
#include "LumorraRemoteMac/input/HostEventPosting.h"
#include "LumorraRemoteMac/input/HostInputSession.h"

#include "LumorraRemoteProtocol/input/RemotePointerDelta.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace lumorra::host {

// Turns controller input events into posted events on one display. Events are fenced by connection
// generation and by sequence, with one fence for the motion channel (pointer.move, pointer.absolute,
// pointer.scroll) and one for the reliable kinds. Relative motion is rebuilt from the running totals the
// events carry, so a lost motion packet loses no distance. A motion that claims a pressed button whose
// press has not arrived is held back (only the latest) and replayed as a drag right after the press.
// Pressed buttons and keys are remembered and released on begin(), stop() and "input.releasedState".
//
// The actor is reentrant while it waits for the poster: every call decides its gates, fences, held sets
// and the held-back motion before its first wait, so interleaved calls keep them consistent. Only the
// motion totals are written after their post (a failed post leaves them).
class HostInputInjector final : public HostInputSession,
                                public core::Actor,
                                public std::enable_shared_from_this<HostInputInjector> {
public:
    static std::shared_ptr<HostInputInjector> create(core::asio::any_io_executor pool,
                                                     std::shared_ptr<HostEventPosting> poster);
    // An injector over a new poster whose events carry agent control's mark ("LMAG").
    static std::shared_ptr<HostInputInjector> agentControl(core::asio::any_io_executor pool,
                                                           std::shared_ptr<platform::InputEventSink> sink,
                                                           std::shared_ptr<platform::WindowServer> windowServer,
                                                           const core::Clock& clock = core::defaultClock());

    HostInputInjector(core::asio::any_io_executor pool, std::shared_ptr<HostEventPosting> poster);

    core::asio::awaitable<void> begin(protocol::RemoteConnectionGeneration generation,
                                      HostDisplayGeometry display) override;
    core::asio::awaitable<bool> apply(protocol::RemoteInputEvent event,
                                      protocol::RemoteConnectionGeneration generation) override;
    // None without a display, or once the report sequence reached the largest 64-bit value.
    core::asio::awaitable<std::optional<protocol::RemoteCursorState>> currentCursorState() override;
    core::asio::awaitable<void> stop() override;

    const std::shared_ptr<HostEventPosting>& poster() const noexcept { return poster_; }

private:
    struct ByText {
        bool operator()(const protocol::RemotePointerButton& a, const protocol::RemotePointerButton& b) const noexcept {
            return a.rawValue < b.rawValue;
        }
    };
    struct HeldInput {
        std::vector<protocol::RemotePointerButton> buttons;  // in text order
        std::vector<std::uint16_t> keys;                     // in code order
    };
    // A motion as decided before the first wait: how far, and with which held button (if any) as a drag.
    struct PlannedMove {
        protocol::RemoteInputEvent event;
        bool relative = true;
        bool useCumulativeBaseline = false;
        std::optional<protocol::RemotePointerButton> dragButton;
    };

    core::asio::awaitable<bool> applyOnStrand(protocol::RemoteInputEvent event,
                                              protocol::RemoteConnectionGeneration generation);
    core::asio::awaitable<bool> applyButton(const protocol::RemoteInputEvent& event, const HostDisplayGeometry& display);
    core::asio::awaitable<bool> applyKey(const protocol::RemoteInputEvent& event);
    core::asio::awaitable<void> applyMove(const PlannedMove& move, const HostDisplayGeometry& display);

    bool shouldHoldBack(const protocol::RemoteInputEvent& event) const;
    std::optional<protocol::RemotePointerButton> dragButton(const protocol::RemoteInputEvent& event) const;
    // Empties the held sets and drops the held-back motion at once; the releases are posted later.
    HeldInput takeHeldInput();
    core::asio::awaitable<void> release(const HeldInput& held);
    core::asio::awaitable<HostPoint> pointerOnDisplay(const HostDisplayGeometry& display);

    const std::shared_ptr<HostEventPosting> poster_;
    // Touched only on the strand.
    std::optional<protocol::RemoteConnectionGeneration> generation_;
    std::optional<HostDisplayGeometry> display_;
    std::optional<std::uint64_t> lastMotionSequence_;
    std::optional<protocol::RemotePointerDelta> lastMotionTotals_;
    std::optional<std::uint64_t> lastReliableSequence_;
    std::uint64_t cursorSequence_ = 0;
    std::set<protocol::RemotePointerButton, ByText> heldButtons_;
    std::set<std::uint16_t> heldKeys_;
    std::optional<protocol::RemoteInputEvent> pendingPressedMotion_;
};

}  // namespace lumorra::host
