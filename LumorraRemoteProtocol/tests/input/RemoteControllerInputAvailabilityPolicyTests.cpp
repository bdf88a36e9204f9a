#include "LumorraRemoteProtocol/input/RemoteControllerInputAvailabilityPolicy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace lumorra::protocol {
namespace {

using P = RemoteControllerInputAvailabilityPolicy;
using S = RemoteControllerState;

const std::vector<S> kStates{S::idle(),         S::requesting(), S::awaitingAuthorization(), S::signaling(),
                             S::connecting(),   S::viewing(),    S::controlling(),           S::reconnecting(),
                             S::ending(),       S::ended(),      S::failed("remote_transport_closed")};

bool bit(unsigned mask, unsigned n) { return (mask >> n) & 1U; }

TEST(RemoteControllerInputAvailabilityPolicy, AcceptsInputOnlyWhileControllingWithNoFlagSet) {
    for (const S& state : kStates) {
        for (unsigned mask = 0; mask < 32; ++mask) {
            const bool expected = state.is<S::Controlling>() && mask == 0;
            EXPECT_EQ(P::canAccept(state, bit(mask, 0), bit(mask, 1), bit(mask, 2), bit(mask, 3), bit(mask, 4)), expected)
                << state.caseName() << " flags " << mask;
        }
    }
}

TEST(RemoteControllerInputAvailabilityPolicy, SystemActionsIgnoreTheSwitchFlags) {
    for (const S& state : kStates) {
        for (unsigned mask = 0; mask < 8; ++mask) {
            const bool expected = state.is<S::Controlling>() && !bit(mask, 0);
            EXPECT_EQ(P::canAcceptSystemAction(state, bit(mask, 0), bit(mask, 1), bit(mask, 2)), expected)
                << state.caseName() << " flags " << mask;
        }
    }
}

RemoteInputEvent event(const char* kind, std::uint64_t sequence) {
    RemoteInputEvent e;
    e.kind = RemoteInputKind(kind);
    e.sequence = sequence;
    return e;
}

struct Flags {
    bool isDisconnecting = false;
    bool displaySwitchPending = false;
    std::optional<std::uint64_t> selection = std::nullopt;
    bool awaitingSwitchFrame = false;
    bool awaitingRecoveryFrame = false;
    bool recoveryPresentationPending = false;
};

bool canSend(const RemoteInputEvent& e, const S& state, const Flags& f) {
    return P::canSendBuffered(e, state, f.isDisconnecting, f.displaySwitchPending, f.selection, f.awaitingSwitchFrame,
                              f.awaitingRecoveryFrame, f.recoveryPresentationPending);
}

TEST(RemoteControllerInputAvailabilityPolicy, BufferedEventsDuringADisplaySwitch) {
    constexpr std::uint64_t kHigh = std::uint64_t{1} << 63;  // negative if compared as signed
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* label;
        RemoteInputEvent event;
        Flags flags;
        bool sendable;
    };
    const Flags switching10{.displaySwitchPending = true, .selection = 10};
    const std::vector<Case> table{
        {"nothing pending", event("pointer.move", 11), {}, true},
        {"selection without a pending switch", event("pointer.move", 11), {.selection = 10}, true},
        {"switch without a selection", event("pointer.move", 1), {.displaySwitchPending = true}, false},
        {"select without a selection", event("display.select", 1), {.displaySwitchPending = true}, false},
        {"issued before S", event("pointer.move", 9), switching10, true},
        {"the selection itself", event("display.select", 10), switching10, true},
        {"another kind at S", event("pointer.move", 10), switching10, false},
        {"a kind that differs only in case at S", event("Display.Select", 10), switching10, false},
        {"after S", event("pointer.move", 11), switching10, false},
        {"a select after S", event("display.select", 11), switching10, false},
        {"unsigned: below a high S", event("pointer.move", 1), {.displaySwitchPending = true, .selection = kHigh}, true},
        {"unsigned: above a high S", event("pointer.move", kHigh + 1),
         {.displaySwitchPending = true, .selection = kHigh}, false},
        {"unsigned: the top sequence", event("display.select", kMax), {.displaySwitchPending = true, .selection = kMax},
         true},
        {"S of zero", event("pointer.move", 0), {.displaySwitchPending = true, .selection = 0}, false},
        {"awaiting the switch frame", event("pointer.move", 9), {.awaitingSwitchFrame = true}, false},
        {"awaiting a recovery frame", event("pointer.move", 9), {.awaitingRecoveryFrame = true}, false},
        {"recovery presentation pending", event("display.select", 9), {.recoveryPresentationPending = true}, false},
        {"disconnecting", event("pointer.button", 9), {.isDisconnecting = true}, false},
    };
    for (const Case& c : table) EXPECT_EQ(canSend(c.event, S::controlling(), c.flags), c.sendable) << c.label;
}

TEST(RemoteControllerInputAvailabilityPolicy, AKeyIgnoresEveryFlagButStateAndDisconnect) {
    const RemoteInputEvent key = event("keyboard.key", 11);
    for (unsigned mask = 0; mask < 32; ++mask) {
        Flags f{.displaySwitchPending = bit(mask, 0),
                .selection = bit(mask, 1) ? std::optional<std::uint64_t>(10) : std::nullopt,
                .awaitingSwitchFrame = bit(mask, 2),
                .awaitingRecoveryFrame = bit(mask, 3),
                .recoveryPresentationPending = bit(mask, 4)};
        EXPECT_TRUE(canSend(key, S::controlling(), f)) << mask;
        f.isDisconnecting = true;
        EXPECT_FALSE(canSend(key, S::controlling(), f)) << mask;
    }
    // The same flags hold back motion.
    EXPECT_FALSE(canSend(event("pointer.move", 11), S::controlling(), {.awaitingRecoveryFrame = true}));
}

TEST(RemoteControllerInputAvailabilityPolicy, NothingIsSentOutsideControlling) {
    for (const S& state : kStates) {
        if (state.is<S::Controlling>()) continue;
        for (const char* kind : {"keyboard.key", "pointer.move", "display.select", "keyboard.text"})
            EXPECT_FALSE(canSend(event(kind, 1), state, {})) << state.caseName() << " " << kind;
    }
}

}  // namespace
}  // namespace lumorra::protocol
