#pragma once

#include "LumorraRemoteProtocol/text/RemoteRawText.h"

namespace lumorra::protocol {

// What an input event does. Any text decodes; validation of the event refuses a kind it does not know.
struct RemoteInputKind : RemoteRawText<RemoteInputKind> {
    using RemoteRawText::RemoteRawText;

    // Motion: may be coalesced, expired and lost.
    static RemoteInputKind pointerMove() { return RemoteInputKind("pointer.move"); }
    static RemoteInputKind pointerAbsolute() { return RemoteInputKind("pointer.absolute"); }
    static RemoteInputKind scroll() { return RemoteInputKind("pointer.scroll"); }
    // Reliable, like every text not named here.
    static RemoteInputKind button() { return RemoteInputKind("pointer.button"); }
    static RemoteInputKind keyboard() { return RemoteInputKind("keyboard.key"); }
    static RemoteInputKind text() { return RemoteInputKind("keyboard.text"); }
    static RemoteInputKind agentBind() { return RemoteInputKind("agent.bind"); }
    static RemoteInputKind agentResolve() { return RemoteInputKind("agent.resolve"); }
    static RemoteInputKind agentObserve() { return RemoteInputKind("agent.observe"); }
    static RemoteInputKind selectDisplay() { return RemoteInputKind("display.select"); }
    static RemoteInputKind displayPresented() { return RemoteInputKind("display.presented"); }
    static RemoteInputKind clipboardMetadata() { return RemoteInputKind("clipboard.metadata"); }
    static RemoteInputKind releasedState() { return RemoteInputKind("input.releasedState"); }
    static RemoteInputKind unlockRequest() { return RemoteInputKind("security.unlock.request"); }
    static RemoteInputKind privacySet() { return RemoteInputKind("security.privacy.set"); }

    // "pointer.move", "pointer.absolute" and "pointer.scroll".
    bool isMotion() const noexcept {
        return rawValue == "pointer.move" || rawValue == "pointer.absolute" || rawValue == "pointer.scroll";
    }
};

}  // namespace lumorra::protocol

template <>
struct std::hash<lumorra::protocol::RemoteInputKind> : lumorra::protocol::RemoteInputKind::Hash {};
