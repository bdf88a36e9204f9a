/*
 * Moves a controller's remote session from state to state. apply() asks next() for the target;
 * next() picks a handler by the event's type, and the handler checks the current state against the
 * source states it accepts. A refused event throws before the state is touched, so the old state
 * stays in place.
 */
#include "LumorraRemoteProtocol/session/RemoteControllerStateMachine.h"

#include "LumorraRemoteProtocol/session/RemoteControllerStateError.h"

#include <optional>

namespace lumorra::protocol {

namespace {

using S = RemoteControllerState;
using E = RemoteControllerEvent;

// Joins the handler lambdas into one overload set for std::visit, which does not compile when an
// event alternative has no handler.
template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;  // clang 14 does not deduce aggregates

template <class... Cases>
bool in(const S& state) {
    return (state.is<Cases>() || ...);
}

// The target is built by the caller before `allowed` is looked at, so it exists for a moment even
// when the event is refused.
std::optional<S> when(bool allowed, S target) { return allowed ? std::optional<S>(std::move(target)) : std::nullopt; }

// The state `event` leads to from `s`, or nothing when it is refused.
std::optional<S> next(const S& s, const E& event) {
    return std::visit(
        Overloaded{
            [&](const E::Request&) { return when(in<S::Idle, S::Ended>(s), S::requesting()); },
            [&](const E::AuthorizationRequired&) { return when(in<S::Requesting>(s), S::awaitingAuthorization()); },
            [&](const E::BeginSignaling&) {
                // Reconnecting may enter signaling again and then pass through connecting to
                // viewing; TransportRecovered skips that path and leads straight to viewing.
                return when(in<S::Requesting, S::AwaitingAuthorization, S::Reconnecting>(s), S::signaling());
            },
            [&](const E::TransportConnecting&) { return when(in<S::Signaling>(s), S::connecting()); },
            [&](const E::MediaVisible&) { return when(in<S::Connecting>(s), S::viewing()); },
            [&](const E::ControlReady&) { return when(in<S::Viewing>(s), S::controlling()); },
            [&](const E::ControlUnavailable&) { return when(in<S::Viewing, S::Controlling>(s), S::viewing()); },
            [&](const E::ConnectionLost&) {
                // Reconnecting is not in the list, so a second loss during a reconnect is refused
                // and apply() throws.
                return when(in<S::Requesting, S::AwaitingAuthorization, S::Signaling, S::Connecting, S::Viewing,
                               S::Controlling>(s),
                            S::reconnecting());
            },
            [&](const E::TransportRecovered&) { return when(in<S::Reconnecting>(s), S::viewing()); },
            [&](const E::Retry&) { return when(in<S::Failed>(s), S::requesting()); },
            [&](const E::End&) { return when(!in<S::Idle, S::Ending, S::Ended>(s), S::ending()); },
            [&](const E::DidEnd&) { return when(in<S::Ending>(s), S::ended()); },
            [&](const E::Fail& fail) {
                // A failure without a reason code is refused. In the failed state another failure
                // is accepted and replaces the reason.
                return when(!fail.reasonCode.empty() && !in<S::Ending, S::Ended>(s), S::failed(fail.reasonCode));
            },
        },
        event.value);
}

}  // namespace

void RemoteControllerStateMachine::apply(const RemoteControllerEvent& event) {
    std::optional<S> target = next(state, event);
    if (!target) throw RemoteControllerStateError::invalidTransition();
    state = std::move(*target);
}

}  // namespace lumorra::protocol
