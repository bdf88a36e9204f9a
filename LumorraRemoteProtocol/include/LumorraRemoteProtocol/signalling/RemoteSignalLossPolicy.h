#pragma once

namespace lumorra::protocol {

// What to do with the media peer when signalling is lost.
enum class RemoteSignalLossAction {
    rebuildSession,           // build a new session (new peer connection)
    preserveEstablishedPeer,  // keep the peer connection and restore signalling only
};

struct RemoteSignalLossPolicy {
    RemoteSignalLossPolicy() = delete;

    // The peer is kept only while its control transport is ready and, when input was asked for, the
    // controller has confirmed control readiness.
    static constexpr RemoteSignalLossAction action(bool controlTransportReady, bool inputRequested,
                                                   bool controlReadyReceived) noexcept {
        if (!controlTransportReady || (inputRequested && !controlReadyReceived))
            return RemoteSignalLossAction::rebuildSession;
        return RemoteSignalLossAction::preserveEstablishedPeer;
    }
};

}  // namespace lumorra::protocol
