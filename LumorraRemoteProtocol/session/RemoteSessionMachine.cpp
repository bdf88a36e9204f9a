/*
 * Drives the session state from events named by text. next() checks the event name together with
 * the current state, and apply() throws on a refused event before it changes the state or the
 * close reason.
 */
#include "LumorraRemoteProtocol/session/RemoteSessionMachine.h"

#include "LumorraRemoteProtocol/session/RemoteSessionStateError.h"

#include <initializer_list>

namespace lumorra::protocol {

namespace {

using State = RemoteSessionState;

bool isOneOf(const State& state, std::initializer_list<State> states) {
    for (const State& s : states)
        if (s == state) return true;
    return false;
}

// The state `event` leads to from `state`, or nothing when it is refused.
std::optional<State> next(const State& state, const RemoteSessionEvent::Kind& kind) {
    const std::string& k = kind.rawValue;
    if (k == "signal.connected" && isOneOf(state, {State::authorized(), State::signaling(), State::reconnecting()}))
        return State::connected();
    if (k == "media.started" && state == State::connected()) return State::streaming();
    if (k == "connection.lost" && isOneOf(state, {State::connected(), State::streaming()})) return State::reconnecting();
    // Goes straight back to streaming, while "signal.connected" during a reconnect leads to
    // connected and needs "media.started" again.
    if (k == "transport.recovered" && state == State::reconnecting()) return State::streaming();
    // Any text outside the table counts as a state that can be closed.
    if (k == "close.requested" && !isOneOf(state, {State::closing(), State::closed()})) return State::closing();
    // Accepted only after "close.requested" has led to closing.
    if (k == "closed" && state == State::closing()) return State::closed();
    // An unknown event name ends here as well and is refused like a misplaced one.
    return std::nullopt;
}

}  // namespace

void RemoteSessionMachine::apply(const RemoteSessionEvent& event) {
    std::optional<State> target = next(state, event.kind());
    if (!target) throw RemoteSessionStateError::invalidTransition();
    // Stored only once the transition is accepted, so a refused "closed" leaves the earlier reason
    // alone.
    if (event.kind().rawValue == "closed") closeReason = event.closeReason();
    state = std::move(*target);
}

}  // namespace lumorra::protocol
