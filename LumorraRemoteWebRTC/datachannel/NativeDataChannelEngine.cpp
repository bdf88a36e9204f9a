/*
 * Runs a peer connection that carries data channels, from ICE setup and descriptions to sending
 * and closing. The asynchronous operations run on the actor's strand; configure() must come first,
 * as operations such as send() throw without a connection, and remote candidates wait until
 * setRemoteDescription() has succeeded. Framework callbacks complete a promise that the coroutine
 * awaits, and the engine may close during such a wait. Reports travel the other way, from the
 * delegate through the relay to the event handler. Once closed, an engine cannot be configured
 * again.
 */
#include "LumorraRemoteWebRTC/datachannel/NativeDataChannelEngine.h"

#include "datachannel/NativeDataChannelDelegate.h"
#include "engine/NativeWebRTCEngineClock.h"

#include "LumorraCore/async/Promise.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraPlatform/system/PlatformPaths.h"
#include "LumorraRemoteProtocol/nat/RemoteLocalCandidatePolicy.h"
#include "LumorraRemoteProtocol/terminal/TerminalWireError.h"
#include "LumorraRemoteProtocol/wire/RemoteWireError.h"
#include "LumorraRemoteWebRTC/datachannel/DataChannelEngineError.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCIceDiagnostics.h"
#include "LumorraRemoteWebRTC/engine/NativeWebRTCRuntime.h"
#include "LumorraRemoteWebRTC/rtc/WebrtcbinPeerConnectionFactory.h"

#include <boost/asio/strand.hpp>

#include <limits>
#include <stdexcept>
#include <utility>

namespace lumorra::webrtc {

namespace asio = core::asio;
using Error = DataChannelEngineError;
using protocol::TerminalWireError;
using protocol::TerminalWireFault;

namespace {

using Outcome = std::optional<std::string>;
using DescriptionOutcome = std::pair<std::optional<rtc::RtcSessionDescription>, Outcome>;

// The framework's own failure, passed on with its message.
[[noreturn]] void throwFrameworkError(const std::string& message) { throw std::runtime_error(message); }

// Guards the cast to int in applyCandidate(): an index of 3,000,000,000 would not fit in 32 bits.
// A missing index passes, and so does a negative one.
bool fitsMediaLineIndex(const std::optional<std::int64_t>& index) {
    return !index || (*index >= std::numeric_limits<std::int32_t>::min() && *index <= std::numeric_limits<std::int32_t>::max());
}

}  // namespace

std::filesystem::path NativeDataChannelEngine::diagnosticsFolder(const std::string& diagnosticsDirectory) {
    // An absolute path is used as it is; "logs" becomes a folder inside the application support
    // directory.
    if (diagnosticsDirectory.starts_with('/')) return diagnosticsDirectory;
    return platform::PlatformPaths::fromEnvironment().applicationSupport() / diagnosticsDirectory;
}

// journal_ is built from options_, not from the parameter that was moved away, so options_ must
// stay declared before it in the class.
NativeDataChannelEngine::NativeDataChannelEngine(asio::any_io_executor pool, DataChannelEngineOptions options,
                                                 Environment environment)
    : core::Actor(pool),
      options_(std::move(options)),
      clock_(environment.clock ? *environment.clock : core::defaultClock()),
      diagnosticPeer_(core::Uuid::random().lowerText()),
      journal_(diagnosticsFolder(options_.diagnosticsDirectory) / kJournalFileName, kJournalMaximumBytes, std::nullopt) {
    NativeWebRTCRuntime::initializeOnce();
    // Only a message limit bounds what may wait for the handler.
    const bool bounded = options_.maximumMessageBytes.has_value();
    // The relay gets a strand of its own, so handler calls run apart from the engine's own work.
    relay_ = std::make_shared<DataChannelEventRelay>(
        asio::make_strand(pool), bounded ? std::optional<std::size_t>(kRelayEventBound) : std::nullopt,
        bounded ? std::optional<std::uint64_t>(kRelayByteBound) : std::nullopt);
    rtc::RtcPeerConnectionFactoryOptions factoryOptions;
    factoryOptions.ignoreVpnAdapters = !options_.allowsVPNAdapters;
    factoryOptions.clock = &clock_;
    if (environment.makeFactory) factory_ = environment.makeFactory(factoryOptions);
    // Covers both a missing makeFactory and one that returned null.
    if (!factory_) factory_ = std::make_shared<rtc::WebrtcbinPeerConnectionFactory>(factoryOptions);
}

NativeDataChannelEngine::~NativeDataChannelEngine() { closeNow(); }

// closed_ is tested first because closeNow() also resets the pointers; the other order would
// report a closed engine as not configured.
void NativeDataChannelEngine::checkUsable() const {
    if (closed_) throw Error::closed();
    if (!peerConnection_ || !delegate_) throw Error::notConfigured();
}

void NativeDataChannelEngine::journalRecord(const WebRTCIceDiagnosticRecord& record) const {
    journal_.append(record, diagnosticPeer_, diagnosticPeer_, engine_time::wallSeconds(clock_),
                    engine_time::uptimeSeconds(clock_));
}

// Runs from close() and from the destructor, and the flag makes a second call do nothing.
void NativeDataChannelEngine::closeNow() {
    if (closed_) return;
    closed_ = true;
    // The channels go first, with their observers detached, so closing them gives no events.
    // relay_->end() stays last, so that an event raised while the connection closes can still be
    // queued.
    if (delegate_) delegate_->closeAll();
    if (peerConnection_) peerConnection_->close();
    peerConnection_.reset();
    delegate_.reset();
    pendingRemoteCandidates_.clear();
    // What already waits is still delivered.
    relay_->end();
}

asio::awaitable<void> NativeDataChannelEngine::setEventHandler(EventHandler handler) {
    return onStrand([this, handler = std::move(handler)]() mutable -> asio::awaitable<void> {
        relay_->setHandler(std::move(handler));
        co_return;
    });
}

asio::awaitable<void> NativeDataChannelEngine::configure(std::vector<protocol::RemoteICEServer> iceServers) {
    return onStrand([this, iceServers = std::move(iceServers)]() -> asio::awaitable<void> {
        if (closed_) throw Error::closed();
        // A repeated call keeps the present connection and ignores the given servers;
        // updateIceServers() is the way to change them.
        if (peerConnection_) co_return;
        const WebRTCIceConfiguration configuration = WebRTCIceConfiguration::make(iceServers, options_.relayOnly);
        NativeDataChannelDelegate::Configuration delegateConfiguration;
        delegateConfiguration.relay = relay_;
        delegateConfiguration.relayOnly = options_.relayOnly;
        delegateConfiguration.allowedLabels = options_.allowedChannelLabels;
        delegateConfiguration.maximumMessageBytes = options_.maximumMessageBytes;
        // A copy of the journal, so the delegate never reaches back into the engine.
        delegateConfiguration.diagnostic = [journal = journal_, peer = diagnosticPeer_,
                                            &clock = clock_](const WebRTCIceDiagnosticRecord& record) {
            journal.append(record, peer, peer, engine_time::wallSeconds(clock), engine_time::uptimeSeconds(clock));
        };
        auto delegate = NativeDataChannelDelegate::create(std::move(delegateConfiguration));
        // DTLS is always on in webrtcbin: there is no key-agreement constraint to give.
        auto connection = factory_->create(configuration, delegate, strand());
        if (!connection || !connection->start()) {
            if (connection) connection->close();
            throw Error::notConfigured();
        }
        // Stored only after a successful start, so a failed configure() leaves the engine
        // unconfigured and may be tried again.
        delegate_ = std::move(delegate);
        peerConnection_ = std::move(connection);
        configuration_ = configuration;
        co_return;
    });
}

asio::awaitable<void> NativeDataChannelEngine::createChannel(std::string label) {
    return onStrand([this, label = std::move(label)]() -> asio::awaitable<void> {
        checkUsable();
        // Refused here, before a channel exists, because registerChannel() would answer the same
        // fault with a failed state event.
        if (options_.allowedChannelLabels && !options_.allowedChannelLabels->contains(label)) {
            throw TerminalWireError(TerminalWireFault::invalidFrame, "a label outside the allowed set");
        }
        // A label in use throws as well; the registry would otherwise close the second channel
        // without telling the caller.
        if (delegate_->isRegistered(label)) throw Error::unknownChannel(label);
        auto observer = delegate_->makeObserver();
        auto channel = peerConnection_->createDataChannel(label, rtc::RtcDataChannelInit(true), observer);
        if (!channel) throw Error::notConfigured();
        delegate_->adopt(std::move(channel), std::move(observer));
        co_return;
    });
}

asio::awaitable<protocol::RemoteSessionDescription> NativeDataChannelEngine::makeDescription(protocol::RemoteSDPType type) {
    return onStrand([this, type = std::move(type)]() -> asio::awaitable<protocol::RemoteSessionDescription> {
        checkUsable();
        const bool offer = type == protocol::RemoteSDPType::offer();
        if (!offer && type != protocol::RemoteSDPType::answer()) {
            throw protocol::RemoteWireError::invalidValue("description type");
        }
        // A copy of the pointer keeps the connection alive across the waits below, where
        // closeNow() may reset the member.
        const auto connection = peerConnection_;
        // The promise is shared with the callback, so a late answer still finds it after this
        // coroutine has ended.
        auto made = std::make_shared<core::Promise<DescriptionOutcome>>();
        auto done = [made](std::optional<rtc::RtcSessionDescription> description, Outcome error) {
            made->setValue({std::move(description), std::move(error)});
        };
        if (offer) {
            connection->createOffer(done);
        } else {
            connection->createAnswer(done);
        }
        const DescriptionOutcome outcome = co_await made->get();
        // Other work on the strand can run during the wait, so the engine may have closed since
        // the check at the top.
        if (closed_) throw Error::closed();
        // A framework message is passed on when there is one; no description and no message
        // becomes notConfigured.
        if (!outcome.first) {
            if (outcome.second) throwFrameworkError(*outcome.second);
            throw Error::notConfigured();
        }
        auto applied = std::make_shared<core::Promise<Outcome>>();
        // The description is returned only after the connection has accepted it, so a refused one
        // never reaches the caller.
        connection->setLocalDescription(*outcome.first, [applied](Outcome error) { applied->setValue(std::move(error)); });
        const Outcome error = co_await applied->get();
        if (closed_) throw Error::closed();
        if (error) throwFrameworkError(*error);
        // The connection keeps its whole description; only what is signalled is filtered.
        std::string sdp = protocol::RemoteLocalCandidatePolicy::filteringDescription(outcome.first->sdp, options_.relayOnly);
        co_return protocol::RemoteSessionDescription{type, std::move(sdp)};
    });
}

asio::awaitable<void> NativeDataChannelEngine::setRemoteDescription(protocol::RemoteSessionDescription description) {
    return onStrand([this, description = std::move(description)]() -> asio::awaitable<void> {
        checkUsable();
        const bool offer = description.type == protocol::RemoteSDPType::offer();
        if (!offer && description.type != protocol::RemoteSDPType::answer()) {
            throw protocol::RemoteWireError::invalidValue("description type");
        }
        const auto connection = peerConnection_;
        auto applied = std::make_shared<core::Promise<Outcome>>();
        const rtc::RtcSessionDescription remote{offer ? rtc::RtcSdpType::offer : rtc::RtcSdpType::answer,
                                                description.sdp};
        connection->setRemoteDescription(remote, [applied](Outcome error) { applied->setValue(std::move(error)); });
        const Outcome error = co_await applied->get();
        if (closed_) throw Error::closed();
        if (error) throwFrameworkError(*error);
        // Set before the queue is drained, so a candidate arriving during the waits below is
        // applied directly instead of joining a queue that this call has already taken.
        hasRemoteDescription_ = true;
        // Taking the whole queue out leaves the loop its own vector, which closeNow() cannot clear
        // during a wait.
        std::vector<protocol::RemoteICECandidate> pending = std::exchange(pendingRemoteCandidates_, {});
        for (auto& candidate : pending) {
            try {
                co_await applyCandidate(std::move(candidate));
            } catch (const std::exception&) {
                // One bad early candidate does not stop the others.
            }
            if (closed_) co_return;
        }
    });
}

asio::awaitable<void> NativeDataChannelEngine::addRemoteCandidate(protocol::RemoteICECandidate candidate) {
    return onStrand([this, candidate = std::move(candidate)]() mutable -> asio::awaitable<void> {
        checkUsable();
        // Dropped without an error, like a candidate beyond the queue limit below.
        if (!fitsMediaLineIndex(candidate.sdpMLineIndex)) co_return;
        if (hasRemoteDescription_) {
            co_await applyCandidate(std::move(candidate));
            co_return;
        }
        if (pendingRemoteCandidates_.size() < kPendingCandidateLimit) pendingRemoteCandidates_.push_back(std::move(candidate));
    });
}

asio::awaitable<void> NativeDataChannelEngine::applyCandidate(protocol::RemoteICECandidate candidate) {
    // The record needs the candidate text, which is moved out below. A candidate that waited in
    // the queue is logged when it is applied, not when it arrived.
    if (auto record = WebRTCIceDiagnostics::candidate(candidate.candidate, "remoteReceived")) journalRecord(*record);
    const auto connection = peerConnection_;
    if (!connection) throw Error::closed();
    rtc::RtcIceCandidate remote;
    remote.sdp = std::move(candidate.candidate);
    remote.sdpMid = std::move(candidate.sdpMid);
    // The range was checked before queueing or applying; a missing index becomes 0, the first
    // media line.
    remote.sdpMLineIndex = static_cast<int>(candidate.sdpMLineIndex.value_or(0));
    auto added = std::make_shared<core::Promise<Outcome>>();
    connection->addIceCandidateCompleting(remote, [added](Outcome error) { added->setValue(std::move(error)); });
    const Outcome error = co_await added->get();
    if (error) throwFrameworkError(*error);
}

asio::awaitable<void> NativeDataChannelEngine::updateIceServers(std::vector<protocol::RemoteICEServer> iceServers) {
    return onStrand([this, iceServers = std::move(iceServers)]() -> asio::awaitable<void> {
        checkUsable();
        // configuration_ is set together with the connection, so checkUsable() makes the
        // dereference valid. Only the server list is replaced; the other settings stay as
        // configured.
        WebRTCIceConfiguration next = *configuration_;
        next.iceServers = WebRTCIceConfiguration::make(iceServers, options_.relayOnly).iceServers;
        if (!peerConnection_->setConfiguration(next)) throw Error::notConfigured();
        // Kept only after the connection accepted it, so a refusal leaves the stored copy as it
        // was.
        configuration_ = std::move(next);
        journalRecord({"connection", {{"iceServersReconfigured", "1"}, {"servers", std::to_string(iceServers.size())}}});
        co_return;
    });
}

asio::awaitable<void> NativeDataChannelEngine::restartIce() {
    return onStrand([this]() -> asio::awaitable<void> {
        checkUsable();
        // The seam restarts on the same element with fresh credentials in the next offer.
        peerConnection_->restartIce();
        journalRecord({"iceRestart", {}});
        co_return;
    });
}

asio::awaitable<void> NativeDataChannelEngine::send(std::vector<std::uint8_t> data, std::string label) {
    return onStrand([this, data = std::move(data), label = std::move(label)]() -> asio::awaitable<void> {
        checkUsable();
        const auto channel = delegate_->channel(label);
        if (!channel) throw Error::unknownChannel(label);
        // A negative limit counts as 0, so only empty messages pass, as on the receiving side.
        if (options_.maximumMessageBytes &&
            data.size() > static_cast<std::uint64_t>(std::max<std::int64_t>(*options_.maximumMessageBytes, 0))) {
            throw TerminalWireError(TerminalWireFault::invalidFrame, "a message beyond the limit");
        }
        if (options_.maximumBufferedBytes) {
            const std::uint64_t buffered = channel->bufferedAmount();
            // The size is compared first, so the unsigned subtraction cannot wrap. With a limit of
            // 1000 and 300 new bytes, 700 already waiting are accepted and 701 are refused.
            if (data.size() > *options_.maximumBufferedBytes || buffered > *options_.maximumBufferedBytes - data.size()) {
                throw TerminalWireError(TerminalWireFault::backpressure, "the channel's queue is full");
            }
        }
        if (channel->readyState() != rtc::RtcDataChannelState::open) throw Error::channelNotOpen(label);
        // A refused send gives the same error as a channel that is not open.
        if (!channel->sendData(data)) throw Error::channelNotOpen(label);
        // The seam signals only a fall to the mark; a rise is seen here.
        delegate_->observeBufferedAmount(channel, channel->bufferedAmount());
        co_return;
    });
}

asio::awaitable<std::uint64_t> NativeDataChannelEngine::bufferedAmount(std::string label) {
    return onStrand([this, label = std::move(label)]() -> asio::awaitable<std::uint64_t> {
        // An unknown label, an unconfigured engine and a closed one give 0 rather than an error.
        if (!delegate_) co_return 0;
        const auto channel = delegate_->channel(label);
        co_return channel ? channel->bufferedAmount() : 0;
    });
}

asio::awaitable<std::optional<std::vector<std::uint8_t>>> NativeDataChannelEngine::remoteCertificate() {
    return onStrand([this]() -> asio::awaitable<std::optional<std::vector<std::uint8_t>>> {
        // Before configure() and after closing the answer is empty, not an error.
        if (closed_ || !peerConnection_) co_return std::nullopt;
        co_return peerConnection_->remoteCertificate();
    });
}

asio::awaitable<void> NativeDataChannelEngine::closeChannel(std::string label) {
    return onStrand([this, label = std::move(label)]() -> asio::awaitable<void> {
        // Asks nothing of the engine's state: without a delegate there is no channel to close.
        if (delegate_) delegate_->closeChannel(label);
        co_return;
    });
}

asio::awaitable<void> NativeDataChannelEngine::close() {
    return onStrand([this]() -> asio::awaitable<void> {
        closeNow();
        co_return;
    });
}

}  // namespace lumorra::webrtc
