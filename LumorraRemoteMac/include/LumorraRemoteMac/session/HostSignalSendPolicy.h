#pragma once

#include "LumorraCore/async/Asio.h"

#include <functional>
#include <optional>

namespace lumorra::host {

// What becomes of one outgoing signalling message.
enum class HostSignalSendDisposition {
    send,                      // sent (or to be sent) on the captured socket
    failAttempt,               // cannot be delivered; the session attempt fails
    ignoreForEstablishedPeer,  // cannot be delivered or its failure does not matter; treated as done
};

enum class HostSignalDeliveryResult { sent, ignored };

// send → sent; anything else → ignored.
constexpr HostSignalDeliveryResult hostSignalDeliveryResult(HostSignalSendDisposition disposition) {
    return disposition == HostSignalSendDisposition::send ? HostSignalDeliveryResult::sent
                                                          : HostSignalDeliveryResult::ignored;
}

// What losing the signalling socket means: the end of the attempt until the transport is
// established, afterwards a wait for the established peer to complete.
enum class HostSignalLossDisposition { endAttempt, awaitPeerCompletion };

struct HostSignalSendPolicy {
    HostSignalSendPolicy() = delete;

    static constexpr HostSignalSendDisposition decide(bool capturedTransportAvailable,
                                                      std::optional<HostSignalSendDisposition> unavailableDisposition) {
        if (capturedTransportAvailable) return HostSignalSendDisposition::send;
        if (unavailableDisposition == HostSignalSendDisposition::ignoreForEstablishedPeer)
            return HostSignalSendDisposition::ignoreForEstablishedPeer;
        return HostSignalSendDisposition::failAttempt;
    }
};

// Sends the control-ready signal (when the controller can send input) and marks the transport
// established once it went out. An ignored signal throws the transport's "remote_transport_closed".
struct HostControlReadySignalOperation {
    HostControlReadySignalOperation() = delete;

    static core::asio::awaitable<void> run(bool inputCapable,
                                           std::function<core::asio::awaitable<HostSignalDeliveryResult>()> sendControlReady,
                                           std::function<core::asio::awaitable<void>()> markTransportEstablished);
};

// Whether a failure of a signalling socket is still the session's business: not while stopping, and
// only for the current socket of the current connection generation.
struct HostSignalTransportFailurePolicy {
    HostSignalTransportFailurePolicy() = delete;

    template <class Identity, class Generation>
    static bool shouldHandle(const Identity& failedIdentity, const std::optional<Identity>& currentIdentity,
                             const Generation& failedGeneration, const Generation& currentGeneration, bool stopped) {
        return !stopped && currentIdentity && *currentIdentity == failedIdentity && failedGeneration == currentGeneration;
    }
};

}  // namespace lumorra::host
