#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraRemoteProtocol/nat/RemoteICECandidate.h"
#include "LumorraRemoteProtocol/nat/RemoteICEServer.h"
#include "LumorraRemoteProtocol/nat/RemoteSDPType.h"
#include "LumorraRemoteProtocol/nat/RemoteSessionDescription.h"
#include "LumorraRemoteWebRTC/datachannel/DataChannelEngineEvent.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::webrtc {

// A media-less WebRTC peer: one peer connection carrying ordered, reliable byte channels named by label.
// It does no signalling of its own; its user carries descriptions and candidates to the other end and
// decides who offers and who opens the channels. Usual order: setEventHandler, configure, createChannel
// on the opening side, the offer/answer exchange with addRemoteCandidate for each arriving candidate,
// send, close.
//
// Errors: DataChannelEngineError (closed first, then notConfigured, then the operation's own);
// protocol::TerminalWireError invalidFrame (a label outside the allowed set is opened, a message beyond
// the message limit is sent) and backpressure (a send would pass the buffered limit);
// protocol::RemoteWireError invalid_wire_value (a description type other than offer or answer); the
// WebRTC layer's own errors, passed on. A failed operation changes nothing. An unusable connection is
// reported as the event state(failed), never thrown.
//
// An implementation is an actor: callers on any executor await its operations, which run one at a time
// on it but let others run while they wait for the WebRTC layer.
class DataChannelEngine {
public:
    // Runs on the engine's own delivery task, one event at a time in the order they occurred. An engine's
    // state(failed) may arrive while the handler is still busy with an earlier event: a handler forwards
    // each event to its owner's strand (holding the owner weakly) and is safe to be called concurrently.
    using EventHandler = std::function<core::asio::awaitable<void>(DataChannelEngineEvent)>;

    virtual ~DataChannelEngine() = default;

    // Replaces the handler; events that arrive while there is none are dropped. Install it before configure.
    virtual core::asio::awaitable<void> setEventHandler(EventHandler handler) = 0;
    // Makes the peer connection; a second call after success does nothing.
    virtual core::asio::awaitable<void> configure(std::vector<protocol::RemoteICEServer> iceServers) = 0;
    // An ordered, reliable channel from this side, reported with channelOpened once open.
    // DataChannelEngineError unknownChannel when the label is already registered.
    virtual core::asio::awaitable<void> createChannel(std::string label) = 0;
    // Makes an offer or answer, applies it locally and returns it (without non-relay candidates when
    // relay-only).
    virtual core::asio::awaitable<protocol::RemoteSessionDescription> makeDescription(protocol::RemoteSDPType type) = 0;
    // Applies the peer's description, then every candidate that arrived before it.
    virtual core::asio::awaitable<void> setRemoteDescription(protocol::RemoteSessionDescription description) = 0;
    // Applies the candidate, or keeps it until the remote description is set.
    virtual core::asio::awaitable<void> addRemoteCandidate(protocol::RemoteICECandidate candidate) = 0;
    // Replaces the ICE servers of the running connection (refreshed or added relays).
    virtual core::asio::awaitable<void> updateIceServers(std::vector<protocol::RemoteICEServer> iceServers) = 0;
    virtual core::asio::awaitable<void> restartIce() = 0;
    // One binary message on the channel of that label. Checks: unknownChannel, message limit, buffered
    // limit, channelNotOpen, in that order.
    virtual core::asio::awaitable<void> send(std::vector<std::uint8_t> data, std::string label) = 0;
    // Bytes queued for sending on the channel; 0 for an unknown label, before configure and after close.
    virtual core::asio::awaitable<std::uint64_t> bufferedAmount(std::string label) = 0;
    // The other side's DTLS certificate (DER) once the connection has one; none before. The WebRTC layer
    // may not check it against the remote description's fingerprint: a user that binds the fingerprint to
    // an identity compares it itself once connected.
    virtual core::asio::awaitable<std::optional<std::vector<std::uint8_t>>> remoteCertificate() = 0;
    // Closes and forgets the channel with no channelClosed; an unknown label does nothing.
    virtual core::asio::awaitable<void> closeChannel(std::string label) = 0;
    // Closes every channel and the connection and accepts no more events (those waiting are still
    // delivered). Idempotent; reports nothing.
    virtual core::asio::awaitable<void> close() = 0;
};

}  // namespace lumorra::webrtc
