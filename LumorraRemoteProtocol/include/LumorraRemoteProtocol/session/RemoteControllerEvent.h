/*
 * Represents one input to the controller's session state machine as a variant with one struct per
 * event. The static factories build a value, which then goes to
 * RemoteControllerStateMachine::apply, where it either moves the state or is refused with an
 * exception. An event knows nothing of the state it will meet, so building one is no sign that it
 * is legal at that moment.
 */
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace lumorra::protocol {

// What moves the controller's session state machine. Only `fail` carries a value: its reason code.
struct RemoteControllerEvent {
    // Cases without data still need their own operator==, because std::variant can be compared
    // only when its alternatives can.
    struct Request { bool operator==(const Request&) const = default; };
    struct AuthorizationRequired { bool operator==(const AuthorizationRequired&) const = default; };
    struct BeginSignaling { bool operator==(const BeginSignaling&) const = default; };
    struct TransportConnecting { bool operator==(const TransportConnecting&) const = default; };
    struct MediaVisible { bool operator==(const MediaVisible&) const = default; };
    struct ControlReady { bool operator==(const ControlReady&) const = default; };
    struct ControlUnavailable { bool operator==(const ControlUnavailable&) const = default; };
    struct ConnectionLost { bool operator==(const ConnectionLost&) const = default; };
    struct TransportRecovered { bool operator==(const TransportRecovered&) const = default; };
    struct Retry { bool operator==(const Retry&) const = default; };
    struct End { bool operator==(const End&) const = default; };
    struct DidEnd { bool operator==(const DidEnd&) const = default; };
    struct Fail {
        std::string reasonCode;
        bool operator==(const Fail&) const = default;
    };

    // Request is the first alternative, so a default-constructed event is a request. Reordering
    // the list changes that default and the value of index().
    std::variant<Request, AuthorizationRequired, BeginSignaling, TransportConnecting, MediaVisible, ControlReady,
                 ControlUnavailable, ConnectionLost, TransportRecovered, Retry, End, DidEnd, Fail>
        value;

    static RemoteControllerEvent request() { return {Request{}}; }
    static RemoteControllerEvent authorizationRequired() { return {AuthorizationRequired{}}; }
    static RemoteControllerEvent beginSignaling() { return {BeginSignaling{}}; }
    static RemoteControllerEvent transportConnecting() { return {TransportConnecting{}}; }
    static RemoteControllerEvent mediaVisible() { return {MediaVisible{}}; }
    static RemoteControllerEvent controlReady() { return {ControlReady{}}; }
    static RemoteControllerEvent controlUnavailable() { return {ControlUnavailable{}}; }
    static RemoteControllerEvent connectionLost() { return {ConnectionLost{}}; }
    static RemoteControllerEvent transportRecovered() { return {TransportRecovered{}}; }
    static RemoteControllerEvent retry() { return {Retry{}}; }
    static RemoteControllerEvent end() { return {End{}}; }
    static RemoteControllerEvent didEnd() { return {DidEnd{}}; }
    // Takes the text by value and moves it in, so the event owns its reason. Nothing is checked
    // here: an empty reason is accepted, although a failed state is meant to carry a non-empty
    // one.
    static RemoteControllerEvent fail(std::string reasonCode) { return {Fail{std::move(reasonCode)}}; }

    // "request", "authorizationRequired", ..., "fail" (without its reason): how a journal names it.
    std::string_view caseName() const noexcept;

    // Compares the case first and then its data: two retry() events are equal, while fail("a") and
    // fail("b") are not.
    bool operator==(const RemoteControllerEvent&) const = default;
};

}  // namespace lumorra::protocol
