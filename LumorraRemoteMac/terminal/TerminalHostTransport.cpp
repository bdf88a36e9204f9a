/*
 * Runs the host end of one remote terminal session over WebRTC data channels, from signalling
 * offer to teardown. Starting opens the signalling socket, creates two channels and sends an
 * offer; the controller's first frame must then be an admission whose ticket the cloud consumes
 * and the manager accepts. Later controller frames go to the manager, manager frames go out
 * through an output pump, and password answers are checked on this host. State lives on the
 * actor's strand: context_ is set exactly while admitted, and closed_ is read again after awaits
 * because other work runs meanwhile. Background failures become a close reason, and teardown runs
 * once.
 */
#include "LumorraRemoteMac/terminal/TerminalHostTransport.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Call.h"
#include "LumorraCore/async/Shielded.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/crypto/SecretMemory.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/net/LoopbackHost.h"
#include "LumorraCore/net/UrlParse.h"
#include "LumorraCore/text/Base64.h"
#include "LumorraPlatform/system/SyslogSystemLog.h"
#include "LumorraRemoteMac/terminal/TerminalHostControlPlane.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalCodec.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalPingOperation.h"
#include "LumorraRemoteProtocol/signalling/RemoteWebSocketSignalSocket.h"
#include "LumorraRemoteProtocol/terminal/TerminalWireCodec.h"
#include "LumorraRemoteProtocol/terminal/TerminalWireError.h"
#include "LumorraRemoteWebRTC/datachannel/NativeDataChannelEngine.h"
#include "terminal/TerminalHostOutputPump.h"

#include <boost/url/url.hpp>

#include <array>
#include <exception>
#include <set>
#include <utility>

namespace lumorra::host {

namespace asio = core::asio;
using protocol::RemoteSignalMessage;
using protocol::TerminalFrame;
using protocol::TerminalJSON;
using protocol::TerminalWireCodec;
using protocol::TerminalWireError;
using protocol::TerminalWireFault;
using Reason = TerminalHostTransport::CloseReason;

namespace {

// Position is what links a name to its reason, because rawValue indexes this array by the
// enumerator's number. Adding, removing or moving a CloseReason needs the same change here, or the
// log names the wrong cause.
constexpr std::array<std::string_view, 27> kReasonNames{
    "hostStopped",          "osObservationFailed",     "credentialsRevoked",      "startupFailed",
    "signalReadFailed",     "signalWriteFailed",       "signalPingFailed",        "signalRejected",
    "remoteClose",          "remoteRestart",           "channelClosed",           "peerDisconnected",
    "peerFailed",           "peerClosed",              "heartbeatFailed",         "admissionExpired",
    "admissionFailed",      "controllerFrameRejected", "verificationFailed",      "managerOutputRejected",
    "outputQueueFull",      "outputDrainBackpressure", "outputSendFailed",        "managerSendFailed",
    "managerReplyRejected", "managerReplyTimedOut",    "managerUnavailable",
};

// Returns the error instead of throwing it, so call sites keep a visible throw.
TerminalWireError refused(const char* detail) { return TerminalWireError(TerminalWireFault::contextMismatch, detail); }

// The result points into the object, so it must be copied before that entry is erased or the
// object goes away. Null covers a missing key, which lets callers chain the lookup with a
// comparison.
const std::string* stringAt(const TerminalJSON::Object& object, std::string_view key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : found->second.stringValue();
}

// A missing key compares as false, so the admission checks built on this refuse an absent field
// just as they refuse a wrong one.
bool stringIs(const TerminalJSON::Object& object, std::string_view key, std::string_view expected) {
    const std::string* value = stringAt(object, key);
    return value && *value == expected;
}

// Comparing with an optional that holds true makes an empty optional unequal, so a value that is
// not a boolean does not pass as true.
bool isTrue(const TerminalJSON::Object& object, std::string_view key) {
    const auto found = object.find(key);
    return found != object.end() && found->second.boolValue() == std::optional<bool>(true);
}

// Needs a non-null pointer, since rethrow_exception has no defined result for null. An error of
// another type yields nullopt, which compares unequal to each fault and so lands in the caller's
// fallback reason.
std::optional<TerminalWireFault> wireFault(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const TerminalWireError& wire) {
        return wire.kind();
    } catch (...) {
    }
    return std::nullopt;
}

// Returns a copy, so the error can travel on to the closing task after the exception itself is
// gone. The pointer must be non-null here too.
std::optional<TerminalManagerIPCError> managerFault(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const TerminalManagerIPCError& manager) {
        return manager;
    } catch (...) {
    }
    return std::nullopt;
}

// Accepts null and answers false, so callers can ask this before they test whether there was a
// failure at all.
bool cancelled(const std::exception_ptr& error) { return error && core::isCancellation(error); }

}  // namespace

// The bound check covers values past the table: 0 gives "hostStopped", 26 gives
// "managerUnavailable", and 27 or more gives "unknown". A negative value turns into a huge index
// and also ends as "unknown".
std::string_view TerminalHostTransport::rawValue(CloseReason reason) noexcept {
    const auto index = static_cast<std::size_t>(reason);
    return index < kReasonNames.size() ? kReasonNames[index] : "unknown";
}

webrtc::DataChannelEngineOptions TerminalHostTransport::engineOptions() {
    webrtc::DataChannelEngineOptions options(false, false, "LumorraTerminal");
    // These are the same two labels that startHere creates; a further channel has to be added in
    // both places.
    options.allowedChannelLabels =
        std::set<std::string>{std::string(TerminalWireCodec::control), std::string(TerminalWireCodec::output)};
    options.maximumMessageBytes = 16'384;
    // The buffer limit equals 64 messages of the largest size, as 64 times 16,384 is 1,048,576.
    options.maximumBufferedBytes = 1'048'576;
    return options;
}

// Turns the service's base URL into the WebSocket address for this session. For "host:8443/base/"
// the first parse takes "host" as a scheme and finds no authority, so the text is parsed again
// with "//" in front; the path then becomes "/base/api/v1/remote/signal" and the scheme wss.
// Throws invalidFrame when no host can be found.
std::string TerminalHostTransport::signalURL(const std::string& base, const std::string& transportID) {
    auto parsed = core::parseURIReference(base);
    if (!parsed) throw TerminalWireError(TerminalWireFault::invalidFrame, "the base URL does not parse");
    boost::urls::url url = *parsed;
    if (!url.has_authority()) {
        // A bare "host[:port][/path]" names its host first ("host:port" reads as a scheme otherwise).
        const std::string authorityFirst = "//" + base;
        auto withAuthority = core::parseURIReference(authorityFirst);
        if (!withAuthority) throw TerminalWireError(TerminalWireFault::invalidFrame, "the base URL has no host");
        url = *withAuthority;
    }
    if (url.host().empty()) throw TerminalWireError(TerminalWireFault::invalidFrame, "the base URL has no host");
    // The bearer token goes in clear only to this machine.
    const bool plain = url.has_scheme() && url.scheme() == "http" && core::isLoopbackHost(url.host());
    // Plain ws needs both an explicit http scheme and a loopback host. An http base on another
    // machine is raised to wss, and so is a bare "localhost:8080", because it carries no scheme.
    url.set_scheme(plain ? "ws" : "wss");
    // Trailing slashes are dropped so that the appended path does not start with a double slash;
    // "/base//" and "/base" give the same result.
    std::string path = url.path();
    while (!path.empty() && path.back() == '/') path.pop_back();
    url.set_path(path + "/api/v1/remote/signal");
    // A query or fragment in the base is dropped, which leaves the three parameters below as the
    // whole query.
    url.remove_query();
    url.remove_fragment();
    // The transport ID serves as both sessionId and generation, so the two parameters agree for
    // the life of this object.
    url.params().append({"sessionId", transportID});
    url.params().append({"role", "host"});
    url.params().append({"generation", transportID});
    return std::string(url.buffer());
}

// Empty parts of the environment fall back to the native engine, the default clock and the shared
// system log. The password functions and the blocking executor have no fallback: if one is left
// out, checksPasswords answers false and password answers are refused. The task holders are built
// on the actor's strand, which lets their coroutines read members such as context_ directly.
TerminalHostTransport::TerminalHostTransport(asio::any_io_executor pool, std::string accountID, std::string hostID,
                                             std::string controllerID, std::string transportID,
                                             std::string managerEpoch, std::shared_ptr<TerminalManagerRequests> manager,
                                             std::shared_ptr<TerminalHostControlPlane> cloud,
                                             std::shared_ptr<core::WebSocketClient> session,
                                             std::shared_ptr<protocol::RemoteControlPlaneEndpoints> endpoints,
                                             PolicyCheck applyPolicy, ClosedHandler onClosed, Environment environment)
    : core::Actor(pool),
      pool_(pool),
      transportID_(std::move(transportID)),
      accountID_(std::move(accountID)),
      hostID_(std::move(hostID)),
      controllerID_(std::move(controllerID)),
      managerEpoch_(std::move(managerEpoch)),
      manager_(std::move(manager)),
      cloud_(std::move(cloud)),
      engine_(environment.engine ? std::move(environment.engine)
                                 : std::make_shared<webrtc::NativeDataChannelEngine>(
                                       pool, engineOptions(),
                                       webrtc::NativeDataChannelEngine::Environment{{}, environment.clock})),
      session_(std::move(session)),
      endpoints_(std::move(endpoints)),
      applyPolicy_(std::move(applyPolicy)),
      onClosed_(std::move(onClosed)),
      clock_(environment.clock ? *environment.clock : core::defaultClock()),
      log_(environment.log ? std::move(environment.log) : platform::SyslogSystemLog::shared()),
      openSignalSocket_(std::move(environment.openSignalSocket)),
      observe_(std::move(environment.observe)),
      verifyPassword_(std::move(environment.verifyPassword)),
      blocking_(std::move(environment.blocking)),
      signalReader_(strand()),
      signalKeepaliveTask_(strand()),
      admissionDeadline_(strand()),
      heartbeatTask_(strand()),
      closers_(strand()),
      frames_(strand()),
      verificationTask_(strand()) {}

TerminalHostTransport::~TerminalHostTransport() = default;

// Each context field must be in the header with an equal value; extra header fields are ignored.
// Before admission and after closing there is no context, so nothing matches. A frame with the
// right IDs but an older policyVersion fails.
bool TerminalHostTransport::matchesContext(const Object& header) const {
    if (!context_) return false;
    for (const auto& [key, value] : *context_) {
        const auto found = header.find(key);
        if (found == header.end() || !(found->second == value)) return false;
    }
    return true;
}

// Starts a close without waiting for it. Callers often run inside a task that closeHere cancels,
// such as the signal reader, and awaiting the close there would let it cancel itself halfway. The
// closers_ holder is not cancelled by closeHere, and the captured strong pointer keeps the object
// alive until teardown ends. Repeated calls do no harm, since the first close to run sets closed_
// and the others return.
void TerminalHostTransport::closeFrom(Weak weak, CloseReason reason, std::optional<std::string> managerFrameType,
                                      std::optional<TerminalManagerIPCError> managerError) {
    const auto me = weak.lock();
    if (!me) return;
    me->closers_.spawn([me, reason, managerFrameType = std::move(managerFrameType),
                        managerError = std::move(managerError)]() -> asio::awaitable<void> {
        co_await me->closeHere(reason, managerFrameType, managerError);
    });
}

// ---- start and signalling

asio::awaitable<void> TerminalHostTransport::start(std::string signalToken,
                                                   std::vector<protocol::RemoteICEServer> iceServers) {
    // The arguments are moved into the closure because the work runs later on the strand, when the
    // caller's own values may be gone.
    return onStrand([self = shared_from_this(), signalToken = std::move(signalToken),
                     iceServers = std::move(iceServers)]() mutable -> asio::awaitable<void> {
        co_await self->startHere(std::move(signalToken), std::move(iceServers));
    });
}

asio::awaitable<void> TerminalHostTransport::startHere(std::string signalToken,
                                                      std::vector<protocol::RemoteICEServer> iceServers) {
    // One object starts once. socket_ stays set when a later step of the start throws, so a second
    // attempt on the same object is refused and a new transport is needed.
    if (closed_ || socket_) throw TerminalWireError(TerminalWireFault::closed, "closed or started before");
    // The WebSocket session is needed just for the built-in socket; with openSignalSocket_
    // supplied it may be null. The endpoints are needed in both cases, because the URL is built
    // from them.
    if (!endpoints_ || (!session_ && !openSignalSocket_)) {
        throw TerminalWireError(TerminalWireFault::closed, "no signalling service");
    }

    core::WebSocketRequest request;
    request.url = signalURL(endpoints_->baseURL(), transportID_);
    request.headers = {{"Authorization", "Bearer " + signalToken}};
    request.timeout = kOpeningTimeout;
    request.maxMessageBytes = kSignalMessageLimit;
    socket_ = openSignalSocket_ ? openSignalSocket_(std::move(request))
                                : std::make_shared<protocol::RemoteWebSocketSignalSocket>(session_, std::move(request), pool_);
    if (!socket_) throw TerminalWireError(TerminalWireFault::closed, "no signalling socket");
    socket_->resume();

    // The background loops and the engine's handler capture this weak pointer, so they do not keep
    // the transport alive by themselves.
    const Weak weak = weak_from_this();
    const auto socket = socket_;
    // This lambda is not itself a coroutine: it passes its captures by value into readSignals,
    // whose frame then owns its own copies.
    signalReader_.spawn([weak, socket] { return readSignals(weak, socket); });
    signalKeepaliveTask_.spawn([weak, socket, clock = &clock_] { return keepSignalAlive(weak, socket, *clock); });

    // The handler may run outside this actor, so it moves each event onto the strand before
    // touching state, and waits for the handling to finish. Events that come after the transport
    // is gone are dropped.
    webrtc::DataChannelEngine::EventHandler handler = [weak](webrtc::DataChannelEngineEvent event) -> asio::awaitable<void> {
        const auto me = weak.lock();
        if (!me) co_return;
        auto handling = core::call(me->strand(), [me, event = std::move(event)]() mutable {
            return me->event(std::move(event));
        });
        co_await std::move(handling);
    };
    const auto engine = engine_;
    // The handler goes in before configuring and describing, as those steps can already produce
    // local candidates that must reach the controller.
    auto handing = engine->setEventHandler(std::move(handler));
    co_await std::move(handing);
    auto configuring = engine->configure(std::move(iceServers));
    co_await std::move(configuring);
    // Both channels must exist before the offer is made: a WebRTC offer describes data channels
    // only if one was created beforehand.
    auto control = engine->createChannel(std::string(TerminalWireCodec::control));
    co_await std::move(control);
    auto output = engine->createChannel(std::string(TerminalWireCodec::output));
    co_await std::move(output);
    auto describing = engine->makeDescription(protocol::RemoteSDPType::offer());
    protocol::RemoteSessionDescription offer = co_await std::move(describing);
    RemoteSignalMessage message{RemoteSignalMessage::Description{std::move(offer)}};
    // An error up to this point goes to the caller of start and does not close the transport here;
    // the caller has to call close to release the socket and the loops already running.
    co_await sendSignal(std::move(message));
    // A close may have run during one of the awaits above. It has already cancelled both timers,
    // so starting them now would set work going for a session that is torn down.
    if (closed_) co_return;

    heartbeatTask_.spawn([weak, clock = &clock_] { return beatHeart(weak, *clock); });
    admissionDeadline_.spawn([weak, clock = &clock_] { return expireAdmission(weak, *clock); });
}

// Encodes and sends one message, throwing if the transport is closed or not started. The socket is
// copied to a local first, because closeHere sets socket_ to null while the send is suspended.
asio::awaitable<void> TerminalHostTransport::sendSignal(RemoteSignalMessage message) {
    if (closed_ || !socket_) throw TerminalWireError(TerminalWireFault::closed, "no signalling socket");
    const auto socket = socket_;
    protocol::RemoteSignalSocket::Message bytes = protocol::RemoteSignalCodec::encode(message);
    auto sending = socket->send(std::move(bytes));
    co_await std::move(sending);
}

// Reads until cancelled or until the first failure. An error thrown while decoding counts like a
// socket error, so one malformed message ends the session with signalReadFailed. The transport is
// locked after a message has come in and released at the end of the pass, so waiting for the next
// message does not hold it.
asio::awaitable<void> TerminalHostTransport::readSignals(Weak weak, std::shared_ptr<protocol::RemoteSignalSocket> socket) {
    for (;;) {
        std::optional<RemoteSignalMessage> message;
        std::exception_ptr failure;
        try {
            auto receiving = socket->receive();
            const protocol::RemoteSignalSocket::Message received = co_await std::move(receiving);
            if (const auto* text = std::get_if<std::string>(&received)) {
                message = protocol::RemoteSignalCodec::decode(
                    std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()));
            } else if (const auto* binary = std::get_if<std::vector<std::uint8_t>>(&received)) {
                message = protocol::RemoteSignalCodec::decode(*binary);
            } else {
                throw TerminalWireError(TerminalWireFault::invalidFrame, "a signalling message of another form");
            }
        } catch (...) {
            failure = std::current_exception();
        }
        // Cancellation comes from teardown, so the loop ends without asking for another close.
        if (cancelled(failure)) co_return;
        const auto me = weak.lock();
        if (failure) {
            if (me) closeFrom(me, Reason::signalReadFailed);
            co_return;
        }
        if (!me) continue;  // dropped; the loop ends at the socket's first failure
        // The message is handled to its end before the next read, which keeps an answer ahead of
        // the candidates that follow it.
        auto handling = me->signalMessage(std::move(*message));
        co_await std::move(handling);
    }
}

// Applies one controller signal to the engine or turns it into a close. Message kinds not named
// here are ignored.
asio::awaitable<void> TerminalHostTransport::signalMessage(RemoteSignalMessage message) {
    if (closed_) co_return;
    bool rejected = false;
    try {
        if (auto* description = std::get_if<RemoteSignalMessage::Description>(&message.value)) {
            // This side makes the offer, so an answer is the one description it can accept; an
            // offer from the controller closes the session.
            if (description->description.type != protocol::RemoteSDPType::answer()) {
                rejected = true;
            } else {
                const auto engine = engine_;
                auto applying = engine->setRemoteDescription(std::move(description->description));
                co_await std::move(applying);
            }
        } else if (auto* candidate = std::get_if<RemoteSignalMessage::Candidate>(&message.value)) {
            const auto engine = engine_;
            auto adding = engine->addRemoteCandidate(std::move(candidate->candidate));
            co_await std::move(adding);
        } else if (std::holds_alternative<RemoteSignalMessage::Close>(message.value)) {
            closeFrom(weak_from_this(), Reason::remoteClose);
        } else if (std::holds_alternative<RemoteSignalMessage::RestartRequest>(message.value)) {
            closeFrom(weak_from_this(), Reason::remoteRestart);
        }
    } catch (const std::exception& error) {
        // Cancellation is passed on so that a teardown in progress is not reported as
        // signalRejected.
        if (core::isCancellation(error)) throw;
        rejected = true;
    }
    if (rejected) closeFrom(weak_from_this(), Reason::signalRejected);
}

// Waits first and pings afterwards, so the first ping goes out one interval after the start. A
// single failed ping closes the transport; there is no retry. The loop owns the socket but not the
// transport.
asio::awaitable<void> TerminalHostTransport::keepSignalAlive(Weak weak, std::shared_ptr<protocol::RemoteSignalSocket> socket,
                                                             core::Clock& clock) {
    const core::Timer timer(clock, core::TimeBase::continuous);
    const protocol::RemoteSignalPingOperation ping(protocol::RemoteSignalPingOperation::defaultTimeout, clock);
    for (;;) {
        std::exception_ptr failure;
        try {
            auto waiting = timer.wait(kKeepaliveInterval);
            co_await std::move(waiting);
            protocol::RemoteSignalPingOperation::Operation operation =
                [socket](protocol::RemoteSignalPingOperation::Callback done) { socket->sendPing(std::move(done)); };
            auto pinging = ping.run(operation);
            co_await std::move(pinging);
        } catch (...) {
            failure = std::current_exception();
        }
        if (cancelled(failure)) co_return;
        if (failure) {
            closeFrom(weak, Reason::signalPingFailed);
            co_return;
        }
    }
}

// Reports to the control plane once per interval, the first time after one full interval. One
// failed report closes the transport. The wait stands outside the try block, so cancelling it
// simply ends the coroutine.
asio::awaitable<void> TerminalHostTransport::beatHeart(Weak weak, core::Clock& clock) {
    const core::Timer timer(clock, core::TimeBase::continuous);
    for (;;) {
        auto waiting = timer.wait(kHeartbeatInterval);
        co_await std::move(waiting);
        std::shared_ptr<TerminalHostControlPlane> cloud;
        std::string transportID;
        {
            // The strong pointer lives just in this block. What the call needs is copied out, so a
            // slow heartbeat does not keep the transport alive.
            const auto me = weak.lock();
            if (!me || me->closed_) co_return;
            cloud = me->cloud_;
            transportID = me->transportID_;
        }
        std::exception_ptr failure;
        try {
            // A missing control plane is treated as a failed heartbeat and closes the session with
            // the same reason.
            if (!cloud) throw TerminalWireError(TerminalWireFault::closed, "no control plane");
            auto beating = cloud->heartbeat(std::move(transportID));
            co_await std::move(beating);
        } catch (...) {
            failure = std::current_exception();
        }
        if (cancelled(failure)) co_return;
        if (failure) {
            closeFrom(weak, Reason::heartbeatFailed);
            co_return;
        }
    }
}

// Limits the whole admission, not just the arrival of the ticket: context_ is set only after the
// cloud, the policy check and the manager have agreed. If the timer fires after that but before
// admit cancels it, the context_ test makes it do nothing.
asio::awaitable<void> TerminalHostTransport::expireAdmission(Weak weak, core::Clock& clock) {
    const core::Timer timer(clock, core::TimeBase::continuous);
    auto waiting = timer.wait(kAdmissionTimeout);
    co_await std::move(waiting);
    const auto me = weak.lock();
    if (me && !me->context_) closeFrom(me, Reason::admissionExpired);
}

// ---- engine events and controller frames

asio::awaitable<void> TerminalHostTransport::event(webrtc::DataChannelEngineEvent event) {
    if (closed_) co_return;
    using Event = webrtc::DataChannelEngineEvent;
    if (auto* candidate = std::get_if<Event::LocalCandidate>(&event.value)) {
        std::exception_ptr failure;
        try {
            RemoteSignalMessage message{RemoteSignalMessage::Candidate{std::move(candidate->candidate)}};
            co_await sendSignal(std::move(message));
        } catch (...) {
            failure = std::current_exception();
        }
        // The error is rethrown here, outside the catch block, so cancellation reaches the
        // awaiting handler and other errors become a close.
        if (cancelled(failure)) std::rethrow_exception(failure);
        if (failure) closeFrom(weak_from_this(), Reason::signalWriteFailed);
    } else if (const auto* state = std::get_if<Event::State>(&event.value)) {
        switch (state->state) {
            // A disconnected peer closes the session at once, without waiting to see whether the
            // connection recovers.
            case webrtc::DataChannelPeerState::disconnected: closeFrom(weak_from_this(), Reason::peerDisconnected); break;
            case webrtc::DataChannelPeerState::failed: closeFrom(weak_from_this(), Reason::peerFailed); break;
            case webrtc::DataChannelPeerState::closed: closeFrom(weak_from_this(), Reason::peerClosed); break;
            default: break;
        }
    } else if (std::holds_alternative<Event::ChannelClosed>(event.value)) {
        // The label is not looked at, so losing either channel ends the session.
        closeFrom(weak_from_this(), Reason::channelClosed);
    } else if (auto* message = std::get_if<Event::Message>(&event.value)) {
        co_await controllerMessage(std::move(message->label), std::move(message->data));
    }
}

// Checks one controller message and routes it: to admission while context_ is empty, to the
// password check for nativeAuthSubmit, and otherwise to the manager. A frame that fails a check
// closes the transport, with admissionFailed before admission and controllerFrameRejected after
// it.
asio::awaitable<void> TerminalHostTransport::controllerMessage(std::string label, std::vector<std::uint8_t> data) {
    std::optional<std::string> type;
    std::exception_ptr failure;
    try {
        TerminalFrame frame = TerminalWireCodec::decode(data, label, true);
        TerminalWireCodec::assertDirection(frame, true);
        type = frame.type();
        if (!context_) {
            // Admission waits on the cloud and the manager; later frames are read meanwhile, so a second
            // admission meets the first one's mark.
            if (admissionAttempted_) throw refused("a second admission");
            // The ticket only has to be present here; its value is judged by the cloud in admit,
            // which relies on this test when it dereferences the field.
            if (type != std::optional<std::string>("terminalAdmission") || !stringIs(frame.header, "hostId", hostID_) ||
                !stringIs(frame.header, "transportId", transportID_) || !stringAt(frame.header, "ticket")) {
                throw refused("not this session's admission");
            }
            // Set before the task is spawned, so no frame can slip in between. It is not cleared
            // on failure: one transport gets one admission attempt.
            admissionAttempted_ = true;
            // Runs as its own task so that this handler returns and the engine's next events are
            // not held up by the cloud and manager calls. The strong pointer keeps the transport
            // alive for the attempt.
            frames_.spawn([self = shared_from_this(), frame = std::move(frame)]() mutable -> asio::awaitable<void> {
                std::exception_ptr error;
                try {
                    co_await self->admit(std::move(frame));
                } catch (...) {
                    error = std::current_exception();
                }
                if (!error || cancelled(error)) co_return;
                // admit sets context_ before it sends the hello. A failed send therefore reports
                // controllerFrameRejected, while an earlier refusal reports admissionFailed.
                closeFrom(self, self->context_ ? Reason::controllerFrameRejected : Reason::admissionFailed);
            });
            co_return;
        }
        if (type == std::optional<std::string>("terminalAdmission")) throw refused("admitted before");
        if (!matchesContext(frame.header)) throw refused("outside the admitted context");
        // Password answers are checked here and never forwarded.
        if (type == std::optional<std::string>("nativeAuthSubmit")) {
            // The decoded frame carries its own copy of the payload, which beginVerification
            // wipes; this one clears the raw message, also when the call below throws.
            core::WipedAtScopeEnd<std::vector<std::uint8_t>> wiped{data};  // the message holds the password
            beginVerification(std::move(frame));
            co_return;
        }
        // The encoded result is thrown away, because the bytes sent on to the manager are the ones
        // received.
        static_cast<void>(TerminalWireCodec::encode(frame, false));  // refuses native-only content
    } catch (...) {
        failure = std::current_exception();
    }
    if (cancelled(failure)) std::rethrow_exception(failure);
    if (failure) {
        closeFrom(weak_from_this(), context_ ? Reason::controllerFrameRejected : Reason::admissionFailed);
        co_return;
    }

    // The raw bytes travel as base64 inside JSON, which makes them about a third longer.
    Object request{{"kind", TerminalJSON("frame")},
                   {"transportId", TerminalJSON(transportID_)},
                   {"channel", TerminalJSON(label)},
                   {"bytes", TerminalJSON(core::base64Encode(data))}};
    const std::string frameType = type.value_or(std::string());
    // Runs when the manager answers, which can be long after this coroutine has ended; the weak
    // pointer means a pending reply does not hold the transport. A successful outcome is ignored,
    // and an error closes with the reason that fits its kind.
    TerminalManagerRequests::Completion completion = [weak = weak_from_this(), frameType](TerminalManagerIPC::Outcome outcome) {
        const auto* error = std::get_if<TerminalManagerIPCError>(&outcome);
        if (!error) return;
        const Reason reason = error->kind() == TerminalManagerIPCFault::rejected  ? Reason::managerReplyRejected
                              : error->kind() == TerminalManagerIPCFault::timeout ? Reason::managerReplyTimedOut
                                                                                  : Reason::managerUnavailable;
        closeFrom(weak, reason, frameType, *error);
    };
    try {
        const auto manager = manager_;
        auto queueing = manager->enqueue(std::move(request), std::move(completion));
        // Waits until the request is queued, not until it is answered, so typing is not slowed to
        // one round trip per frame. A failure to queue is reported as managerSendFailed, apart
        // from the reply errors above.
        co_await std::move(queueing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (cancelled(failure)) std::rethrow_exception(failure);
    if (failure) closeFrom(weak_from_this(), Reason::managerSendFailed, frameType, managerFault(failure));
}

// Turns a ticket into an admitted session in a fixed order: consume the ticket, compare the result
// with this transport, apply the policy, connect the manager, set context_, send the hello. A
// throw before context_ is set leaves the transport unadmitted, and the spawning task closes it.
asio::awaitable<void> TerminalHostTransport::admit(TerminalFrame frame) {
    const std::string ticket = *stringAt(frame.header, "ticket");
    const std::string* requestIDText = stringAt(frame.header, "requestId");
    const TerminalJSON requestID = requestIDText ? TerminalJSON(*requestIDText) : TerminalJSON();
    // The ticket was copied above, since stringAt points into this header.
    frame.header.erase("ticket");

    const auto cloud = cloud_;
    if (!cloud) throw TerminalWireError(TerminalWireFault::closed, "no control plane");
    auto consuming = cloud->consume(ticket);
    const TerminalJSON consumed = co_await std::move(consuming);
    // closeHere does not cancel the frames_ holder, so a running admission is stopped by these
    // closed_ tests. Without them a closed transport could get a context again.
    if (closed_) throw refused("closed while the ticket was consumed");

    static const std::set<std::string, std::less<>> liveStates{"authorized", "signaling", "connected", "reconnecting"};
    const TerminalJSON* sessionValue = consumed.find("session");
    const TerminalJSON* policyValue = consumed.find("policy");
    const Object* session = sessionValue ? sessionValue->objectValue() : nullptr;
    const Object* policy = policyValue ? policyValue->objectValue() : nullptr;
    if (!session || !policy) throw refused("the consumed ticket lacks its session or policy");
    const std::string* state = stringAt(*session, "state");
    const auto scopes = session->find("scopes");
    // The scopes must be exactly one entry, "terminal". An empty list or one with a second scope
    // is refused, and the size is tested before front() because front() on an empty array is
    // undefined.
    const bool terminalScopeOnly = scopes != session->end() && scopes->second.arrayValue() &&
                                   scopes->second.arrayValue()->size() == 1 &&
                                   scopes->second.arrayValue()->front() == TerminalJSON("terminal");
    const std::string* policyVersion = stringAt(*policy, "policyVersion");
    const std::string* stopGeneration = stringAt(*policy, "stopGeneration");
    // The session must name this transport, host, account and controller, and the policy must
    // carry the manager epoch given at construction. policyVersion and stopGeneration have nothing
    // to be compared with yet; they only need to exist and become part of the context below.
    if (!stringIs(*session, "id", transportID_) || !stringIs(*session, "hostId", hostID_) ||
        !stringIs(*session, "userId", accountID_) || !stringIs(*session, "controllerDeviceId", controllerID_) ||
        !stringIs(*session, "purpose", "terminal") || !state || !liveStates.contains(*state) || !terminalScopeOnly ||
        !stringIs(*policy, "managerEpoch", managerEpoch_) || !isTrue(*policy, "enabled") ||
        !isTrue(*policy, "accessAllowed") || !policyVersion || !stopGeneration) {
        throw refused("the consumed ticket is not this session's");
    }
    const std::string version = *policyVersion;
    const std::string generation = *stopGeneration;

    if (applyPolicy_) {
        auto checking = applyPolicy_(*policyValue);
        // A policy check that throws refuses the admission before the manager hears of the
        // session.
        co_await std::move(checking);
    }
    if (closed_) throw TerminalWireError(TerminalWireFault::closed, "closed during the policy check");

    // The manager gets account, controller and scope as well; the context that later frames must
    // repeat leaves these out.
    Object connectContext{{"accountId", TerminalJSON(accountID_)},     {"controllerId", TerminalJSON(controllerID_)},
                          {"hostId", TerminalJSON(hostID_)},           {"transportId", TerminalJSON(transportID_)},
                          {"managerEpoch", TerminalJSON(managerEpoch_)}, {"scope", TerminalJSON("terminal")},
                          {"policyVersion", TerminalJSON(version)},    {"stopGeneration", TerminalJSON(generation)}};
    Object connect{{"kind", TerminalJSON("connect")}, {"context", TerminalJSON(std::move(connectContext))}};
    const auto manager = manager_;
    auto connecting = manager->request(std::move(connect));
    // Unlike the queued frames, this waits for the manager's reply, so no controller frame is
    // forwarded before the manager has accepted the session.
    co_await std::move(connecting);
    if (closed_) throw TerminalWireError(TerminalWireFault::closed, "closed while the manager connected");

    // This assignment is the moment of admission: controllerMessage starts forwarding and
    // managerFrameHere stops dropping frames. There is no await between the closed_ test and this
    // line, so a close cannot come between them. Later frames must repeat these six fields.
    context_ = Object{{"hostId", TerminalJSON(hostID_)},           {"transportId", TerminalJSON(transportID_)},
                      {"managerEpoch", TerminalJSON(managerEpoch_)}, {"policyVersion", TerminalJSON(version)},
                      {"stopGeneration", TerminalJSON(generation)},  {"v", TerminalJSON(1)}};

    TerminalFrame hello;
    hello.header = *context_;
    hello.header.insert_or_assign("type", TerminalJSON("hello"));
    // Echoes the controller's requestId so it can pair the hello with its admission; without one
    // the field is null.
    hello.header.insert_or_assign("requestId", requestID);
    TerminalJSON::Array capabilities;
    for (const std::string_view capability : TerminalWireCodec::capabilities) capabilities.emplace_back(capability);
    hello.header.insert_or_assign("capabilities", TerminalJSON(std::move(capabilities)));
    std::vector<std::uint8_t> encoded = TerminalWireCodec::encode(hello, false);
    const auto engine = engine_;
    // The hello goes straight to the engine, as the output pump is not created until the first
    // manager frame needs it.
    auto sending = engine->send(std::move(encoded), std::string(TerminalWireCodec::control));
    co_await std::move(sending);
    admissionDeadline_.cancel();

    try {
        // Reporting the state is best effort: a failure leaves the admitted session running, and
        // only cancellation is passed on.
        auto reporting = cloud->setState(transportID_, "connected");
        co_await std::move(reporting);
    } catch (const std::exception& error) {
        if (core::isCancellation(error)) throw;
    }
}

// ---- the password challenge

bool TerminalHostTransport::checksPasswords() const noexcept {
    // All three parts are needed, since observe and verify dereference blocking_ without a test of
    // their own.
    return observe_ && verifyPassword_ && blocking_.has_value();
}

// Runs the observation on the blocking executor so the strand stays free. Call it only when
// checksPasswords is true.
asio::awaitable<TerminalOSObservation> TerminalHostTransport::observe() {
    auto observing = core::blockingCall(*blocking_, observe_);
    co_return co_await std::move(observing);
}

// Tests a password answer against the pending challenge and starts the check in the background. It
// runs without suspending, so the tests and the state changes below happen as one step. A refusal
// throws to controllerMessage, which closes the transport.
void TerminalHostTransport::beginVerification(TerminalFrame frame) {
    core::WipedAtScopeEnd<std::vector<std::uint8_t>> wiped{frame.payload};  // left empty once handed on
    if (!checksPasswords()) throw refused("passwords are not checked here");
    if (verifying_) throw refused("a verification is running");
    if (!challenge_) throw refused("no challenge is pending");
    for (const std::string_view key : {"challengeId", "lockEpoch"}) {
        const TerminalJSON* asked = challenge_->frame.header.contains(key) ? &challenge_->frame.header.at(std::string(key)) : nullptr;
        const TerminalJSON* answered = frame.header.contains(key) ? &frame.header.at(std::string(key)) : nullptr;
        // Both sides must agree on whether the field is there and on its value. If the challenge
        // had no lockEpoch, an answer with one is refused; if both lack it, the field passes.
        if (bool(asked) != bool(answered) || (asked && !(*asked == *answered))) throw refused("another challenge");
    }
    const double now = std::chrono::duration<double>(clock_.uptime().time_since_epoch()).count();
    // An age equal to the lifetime already counts as too old.
    if (now - challenge_->at >= kChallengeLifetimeSeconds) throw refused("the challenge is too old");

    TerminalOSObservation expected = std::move(challenge_->observed);
    // The challenge is spent before the password is tried, so it allows one answer. A second
    // answer is refused, during the check by verifying_ and afterwards because no challenge is
    // pending.
    challenge_.reset();
    verifying_ = true;
    verificationTask_.spawn([self = shared_from_this(), frame = std::move(frame),
                             expected = std::move(expected)]() mutable -> asio::awaitable<void> {
        std::exception_ptr error;
        try {
            co_await self->verify(std::move(frame), std::move(expected));
        } catch (...) {
            error = std::current_exception();
        }
        // Teardown cancels this task and clears verifying_ itself, so there is nothing left to do
        // here.
        if (cancelled(error)) co_return;
        self->verifying_ = false;
        if (error) closeFrom(self, Reason::verificationFailed);
    });
}

// Checks the password on the blocking executor, then tells the manager the outcome. A wrong
// password is a normal result and leaves the session open; an error or a close on the way throws.
asio::awaitable<void> TerminalHostTransport::verify(TerminalFrame frame, TerminalOSObservation expected) {
    core::WipedAtScopeEnd<std::vector<std::uint8_t>> wiped{frame.payload};
    auto checker = verifyPassword_;
    // The closure owns copies of what it uses, so the worker thread touches no member of the
    // transport. Its password copy is separate from the frame's and needs its own wipe, which also
    // runs if the checker throws.
    std::function<TerminalPasswordOutcome()> check = [checker, password = frame.payload, expected]() mutable {
        core::WipedAtScopeEnd<std::vector<std::uint8_t>> wipedCopy{password};
        return checker(password, expected);
    };
    auto checking = core::blockingCall(*blocking_, std::move(check));
    const TerminalPasswordOutcome outcome = co_await std::move(checking);
    if (closed_) throw TerminalWireError(TerminalWireFault::closed, "closed during the password check");

    // The system is observed again after the check, because the screen or user session may have
    // changed while the password was being tried.
    const TerminalOSObservation now = co_await observe();
    if (closed_) throw TerminalWireError(TerminalWireFault::closed, "closed during the observation");
    const bool unchanged = now.available && now.owner == expected.owner && now.session == expected.session &&
                           now.lock == expected.lock;
    // A right password with a changed owner, session or lock is reported as "invalid".
    // "unsupported" is reported whether or not anything changed.
    const char* result = outcome == TerminalPasswordOutcome::success && unchanged ? "success"
                         : outcome == TerminalPasswordOutcome::unsupported       ? "unsupported"
                                                                                 : "invalid";
    const std::string* challengeID = stringAt(frame.header, "challengeId");
    // The report carries the challenge ID and the outcome, not the password.
    Object report{{"kind", TerminalJSON("nativeAuthResult")},
                  {"transportId", TerminalJSON(transportID_)},
                  {"challengeId", challengeID ? TerminalJSON(*challengeID) : TerminalJSON()},
                  {"outcome", TerminalJSON(result)}};
    const auto manager = manager_;
    auto reporting = manager->request(std::move(report));
    co_await std::move(reporting);
}

// ---- manager frames

asio::awaitable<void> TerminalHostTransport::managerFrame(TerminalFrame frame) {
    return onStrand([self = shared_from_this(), frame = std::move(frame)]() mutable -> asio::awaitable<void> {
        co_await self->managerFrameHere(std::move(frame));
    });
}

// Sends one manager frame to the controller. Frames that come before admission or after closing
// are dropped silently, while a frame from another context closes the transport.
asio::awaitable<void> TerminalHostTransport::managerFrameHere(TerminalFrame frame) {
    if (closed_ || !context_) co_return;
    if (!matchesContext(frame.header)) {
        closeFrom(weak_from_this(), Reason::managerOutputRejected);
        co_return;
    }
    const std::string type = frame.type().value_or(std::string());
    std::exception_ptr failure;
    try {
        if (type == "authChallenge") {
            // The time is taken before the observation, so the time spent observing counts against
            // the challenge's lifetime.
            const double at = std::chrono::duration<double>(clock_.uptime().time_since_epoch()).count();
            TerminalOSObservation observed;
            if (checksPasswords()) observed = co_await observe();
            // closeHere may have cleared the challenge during the observation; going on would
            // store it again.
            if (closed_) co_return;
            // A newer challenge replaces the pending one, so only the latest can be answered. The
            // frame is copied because it is still encoded and sent below.
            challenge_ = Challenge{frame, std::move(observed), at};
        } else if (type == "authResult" || type == "accessSuspended") {
            // Either frame ends the pending challenge, and a password sent afterwards is refused.
            challenge_.reset();
        }
        if (type == "accessSuspended" && outputPump_) {
            const auto pump = outputPump_;
            // Old output is discarded before the suspension frame is queued; the other way round,
            // the notice itself would be thrown away. The pump is used on its own strand, and the
            // local copy keeps it alive while closeHere may take outputPump_.
            auto discarding = core::call(pump->strand(), [pump]() -> asio::awaitable<void> {
                pump->discardOutput();
                co_return;
            });
            co_await std::move(discarding);
        }
        std::vector<std::uint8_t> encoded = TerminalWireCodec::encode(frame, false);
        // Without this test a close during the discard would be followed by a new pump that no
        // teardown would close.
        if (closed_) co_return;
        if (!outputPump_) {
            // The pump reports failures that happen after queueing. The weak pointer avoids a
            // cycle, as the transport owns the pump and the pump owns this handler.
            TerminalHostOutputPump::FailureHandler onFailure = [weak = weak_from_this()](std::exception_ptr error) {
                closeFrom(weak, wireFault(error) == TerminalWireFault::backpressure ? Reason::outputDrainBackpressure
                                                                                    : Reason::outputSendFailed);
            };
            outputPump_ = std::make_shared<TerminalHostOutputPump>(engine_, std::move(onFailure), pool_, clock_);
        }
        const auto pump = outputPump_;
        const std::string label(TerminalWireCodec::channel(type));
        auto queueing = core::call(pump->strand(), [pump, encoded = std::move(encoded), label]() mutable -> asio::awaitable<void> {
            pump->enqueue(std::move(encoded), label);
            co_return;
        });
        // Waiting for the enqueue brings its exception back here. Backpressure at this point is
        // outputQueueFull, while backpressure found later in the pump is outputDrainBackpressure.
        co_await std::move(queueing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (cancelled(failure)) std::rethrow_exception(failure);
    if (failure) {
        closeFrom(weak_from_this(), wireFault(failure) == TerminalWireFault::backpressure ? Reason::outputQueueFull
                                                                                          : Reason::managerOutputRejected);
    }
}

// ---- close

asio::awaitable<void> TerminalHostTransport::close() { return close(Reason::hostStopped); }

asio::awaitable<void> TerminalHostTransport::close(CloseReason reason, std::optional<std::string> managerFrameType,
                                                   std::optional<TerminalManagerIPCError> managerError) {
    return onStrand([self = shared_from_this(), reason, managerFrameType = std::move(managerFrameType),
                     managerError = std::move(managerError)]() -> asio::awaitable<void> {
        // Must finish even when the caller is cancelled.
        auto closing = core::shielded(self->strand(), [](std::shared_ptr<TerminalHostTransport> me, CloseReason why,
                                                         std::optional<std::string> type,
                                                         std::optional<TerminalManagerIPCError> error) -> asio::awaitable<void> {
            // The values come in as parameters, not captures: parameters are copied into the
            // coroutine frame, while captures would die with this temporary lambda before the
            // shielded work has finished.
            co_await me->closeHere(why, std::move(type), std::move(error));
        }(self, reason, managerFrameType, managerError));
        co_await std::move(closing);
    });
}

// Tears the session down in order: local state, pump, timers and signalling, engine, then the
// manager, the cloud and the owner. The remote steps are separate, so one failing does not skip
// the next.
asio::awaitable<void> TerminalHostTransport::closeHere(CloseReason reason, std::optional<std::string> managerFrameType,
                                                      std::optional<TerminalManagerIPCError> managerError) {
    if (closed_) co_return;
    // Set before the first await, so a second close returns at once, possibly while the first is
    // still tearing down. Coroutines suspended elsewhere see it when they resume.
    closed_ = true;

    const std::optional<core::Uuid> session = core::Uuid::fromText(transportID_);
    std::string line = "Remote terminal closing sessionId=";
    // The ID is logged in its parsed form; text that is not a UUID appears as "invalid" and does
    // not reach the log.
    line.append(session ? session->lowerText() : "invalid").append(" reason=").append(rawValue(reason));
    if (managerFrameType) {
        line.append(" managerFrameType=").append(*managerFrameType).append(" managerError=");
        // "other" marks a send failure that was not a manager IPC error.
        line.append(managerError ? managerError->description() : "other");
    }
    log_->log(platform::SystemLog::Level::info, kLogCategory, line);

    challenge_.reset();
    context_.reset();
    verificationTask_.cancel();
    verifying_ = false;
    // The pump is taken out of the member and closed before the engine, so it stops sending while
    // the engine still exists.
    if (const auto pump = std::exchange(outputPump_, nullptr)) {
        auto closing = core::call(pump->strand(), [pump]() -> asio::awaitable<void> {
            pump->close();
            co_return;
        });
        co_await std::move(closing);
    }
    // These loops may be what asked for the close. Cancelling them here is possible because
    // closeFrom runs the teardown in a different holder.
    signalKeepaliveTask_.cancel();
    admissionDeadline_.cancel();
    heartbeatTask_.cancel();
    signalReader_.cancel();
    if (const auto socket = std::exchange(socket_, nullptr)) {
        socket->cancel(protocol::RemoteSignalCloseCode::goingAway);
    }

    const auto engine = engine_;
    // Errors from here on are swallowed, so that the manager, the cloud and the owner still hear
    // of the close.
    try {
        auto closing = engine->close();
        co_await std::move(closing);
    } catch (...) {
    }
    try {
        // Sent whether or not admission got as far as connecting the manager.
        Object disconnect{{"kind", TerminalJSON("disconnect")}, {"transportId", TerminalJSON(transportID_)}};
        const auto manager = manager_;
        auto telling = manager->request(std::move(disconnect));
        co_await std::move(telling);
    } catch (...) {
    }
    try {
        if (const auto cloud = cloud_) {
            auto reporting = cloud->setState(transportID_, "closed");
            co_await std::move(reporting);
        }
    } catch (...) {
    }
    if (onClosed_) {
        try {
            // The owner is told last, once the engine is closed and the manager and cloud have
            // been tried.
            auto telling = onClosed_(transportID_);
            co_await std::move(telling);
        } catch (...) {
        }
    }
}

}  // namespace lumorra::host
