/*
 * Represents where the controller's session stands as a variant with one struct per state, of
 * which only the failed one holds data. RemoteControllerStateMachine stores such a value and
 * replaces it as events are applied. Callers ask about it through is() and the queries built on
 * the current case, so they need not visit the variant themselves. The type enforces no
 * transitions: any state can be built and assigned directly.
 */
#pragma once

#include "LumorraRemoteProtocol/session/RemoteSessionStatusKind.h"

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace lumorra::protocol {

// A state of the controller's session. Only `failed` carries a value: its non-empty reason code.
struct RemoteControllerState {
    struct Idle { bool operator==(const Idle&) const = default; };
    struct Requesting { bool operator==(const Requesting&) const = default; };
    struct AwaitingAuthorization { bool operator==(const AwaitingAuthorization&) const = default; };
    struct Signaling { bool operator==(const Signaling&) const = default; };
    struct Connecting { bool operator==(const Connecting&) const = default; };
    struct Viewing { bool operator==(const Viewing&) const = default; };  // screen visible, no input yet
    struct Controlling { bool operator==(const Controlling&) const = default; };  // screen visible, input allowed
    struct Reconnecting { bool operator==(const Reconnecting&) const = default; };
    struct Ending { bool operator==(const Ending&) const = default; };
    struct Ended { bool operator==(const Ended&) const = default; };
    struct Failed {
        std::string reasonCode;
        bool operator==(const Failed&) const = default;
    };

    // Idle is the first alternative, so a default-constructed state is idle; keep it first if the
    // order changes.
    std::variant<Idle, Requesting, AwaitingAuthorization, Signaling, Connecting, Viewing, Controlling, Reconnecting,
                 Ending, Ended, Failed>
        value;

    static RemoteControllerState idle() { return {Idle{}}; }
    static RemoteControllerState requesting() { return {Requesting{}}; }
    static RemoteControllerState awaitingAuthorization() { return {AwaitingAuthorization{}}; }
    static RemoteControllerState signaling() { return {Signaling{}}; }
    static RemoteControllerState connecting() { return {Connecting{}}; }
    static RemoteControllerState viewing() { return {Viewing{}}; }
    static RemoteControllerState controlling() { return {Controlling{}}; }
    static RemoteControllerState reconnecting() { return {Reconnecting{}}; }
    static RemoteControllerState ending() { return {Ending{}}; }
    static RemoteControllerState ended() { return {Ended{}}; }
    // Stores the text as given and does not check it, so the caller has to supply a non-empty
    // reason.
    static RemoteControllerState failed(std::string reasonCode) { return {Failed{std::move(reasonCode)}}; }

    // Case must be one of the structs above; another type does not compile. It tests the case
    // alone, so is<Failed>() holds for any reason code.
    template <class Case>
    bool is() const noexcept {
        return std::holds_alternative<Case>(value);
    }

    bool showsProgress() const noexcept;
    RemoteSessionStatusKind statusKind() const noexcept;
    // Viewing gives false even though the screen is visible. After a recovered transport the state
    // is viewing again, so input stays off until control is announced anew.
    bool allowsInput() const noexcept { return is<Controlling>(); }
    // "idle", "awaitingAuthorization", ..., "failed" (without its reason): how a journal names it.
    std::string_view caseName() const noexcept;

    // Two failed states with different reason codes are unequal, so use is<Failed>() to ask only
    // whether the session failed.
    bool operator==(const RemoteControllerState&) const = default;
};

}  // namespace lumorra::protocol
