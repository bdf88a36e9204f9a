/*
 * Wraps each state's text in a type of its own, so states travel as values while code can still
 * test rawValue against a literal.
 */
#pragma once

#include "LumorraRemoteProtocol/text/RemoteRawText.h"

namespace lumorra::protocol {

// A state of the session state machine, as its text.
struct RemoteSessionState : RemoteRawText<RemoteSessionState> {
    using RemoteRawText::RemoteRawText;

    static RemoteSessionState idle() { return RemoteSessionState("idle"); }
    static RemoteSessionState authorized() { return RemoteSessionState("authorized"); }
    static RemoteSessionState signaling() { return RemoteSessionState("signaling"); }
    static RemoteSessionState connected() { return RemoteSessionState("connected"); }
    // RemoteReconnectReadinessPolicy compares with this exact text; changing it here alone would
    // keep shouldFinish() false.
    static RemoteSessionState streaming() { return RemoteSessionState("streaming"); }
    static RemoteSessionState reconnecting() { return RemoteSessionState("reconnecting"); }
    static RemoteSessionState closing() { return RemoteSessionState("closing"); }
    static RemoteSessionState closed() { return RemoteSessionState("closed"); }
};

}  // namespace lumorra::protocol

// Lets states be keys of unordered containers without naming a hasher.
template <>
struct std::hash<lumorra::protocol::RemoteSessionState> : lumorra::protocol::RemoteSessionState::Hash {};
