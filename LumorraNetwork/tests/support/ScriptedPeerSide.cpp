/*
 * Runs a real NetworkPeer over a scripted data channel engine and plays everything around it: the
 * far side's signals, the engine's events and the relay answer. The peer's signals and events come
 * back through its ports into lists that tests read as short texts. A side works alone, with the
 * test feeding it remote messages, or is joined to another by wireTo(), after which a pump task
 * for each direction also carries the signals across. The helpers that feed a peer drive the
 * world's context, so their effects can be checked once they return.
 */
#include "tests/support/ScriptedPeerSide.h"

#include "LumorraCore/crypto/P256.h"
#include "LumorraCore/errors/Error.h"
#include "LumorraNetwork/identity/NetworkIdentityProof.h"
#include "LumorraNetwork/identity/SoftwareNetworkSigner.h"
#include "LumorraNetwork/peer/NetworkStreamLabel.h"

namespace lumorra::network::testing {

namespace asio = core::asio;
using Message = protocol::RemoteSignalMessage;
using Event = webrtc::DataChannelEngineEvent;

std::shared_ptr<const NetworkSigner> makeSigner() {
    return std::make_shared<SoftwareNetworkSigner>(core::P256PrivateKey::generate());
}

// A minimal description whose point is the fingerprint line: it agrees with an identity message
// only when both are built from the same certificate.
std::string sdpFor(const Bytes& certificate) {
    return "v=0\r\ns=-\r\na=fingerprint:" + NetworkIdentityProof::certificateFingerprint(certificate) +
           "\r\na=setup:actpass\r\n";
}

// State shared by a peer's signal callback and the pump task; both hold it by shared pointer. side
// is a plain pointer and must not be used after the side is destroyed.
struct ScriptedPeerSide::Link {
    ScriptedPeerSide* side = nullptr;
    core::Mailbox<Message> outbox;
    // Weak, because each peer's callback holds its link: strong pointers in two wired links would
    // keep both peers alive in a cycle.
    std::weak_ptr<NetworkPeer> to;
    bool wired = false;
};

namespace {

asio::awaitable<void> sendSignal(std::shared_ptr<ScriptedPeerSide::Link> link, Message message) {
    // Recorded as a copy first, since the send below moves the message away. An unwired side
    // queues nothing, so signals sent before wireTo() never reach the other peer.
    link->side->signals.push_back(message);
    if (link->wired) link->outbox.send(std::move(message));
    co_return;
}

asio::awaitable<void> recordEvent(ScriptedPeerSide* side, NetworkPeerEvent event) {
    side->events.push_back(std::move(event));
    co_return;
}

asio::awaitable<std::vector<protocol::RemoteICEServer>> answerRelay(ScriptedPeerSide* side) {
    // Counted before the failure, so refused requests show up too.
    ++side->relayRequests;
    if (side->relayFails) throw core::Error("relay_failed");
    co_return side->relays;
}

// Hands the signals of one side to the other, in order, each receive awaited before the next.
asio::awaitable<void> pump(std::shared_ptr<ScriptedPeerSide::Link> link) {
    for (;;) {
        Message message = co_await link->outbox.receive();
        // Locked anew for each message, so the pump does not own the other peer while it waits.
        // Signals for a peer that is gone are dropped.
        const std::shared_ptr<NetworkPeer> to = link->to.lock();
        if (to) co_await to->receive(std::move(message));
    }
}

}  // namespace

ScriptedPeerSide::ScriptedPeerSide(PeerWorld& world, NetworkRole role, Options options)
    : world(world),
      role(role),
      options(std::move(options)),
      ownCertificate{0x30, 0x03, 0x01, static_cast<std::uint8_t>(role == NetworkRole::target ? 0x54 : 0x53)},
      peerCertificate{0x30, 0x03, 0x02, static_cast<std::uint8_t>(role == NetworkRole::target ? 0x53 : 0x54)},
      engine(std::make_shared<webrtc::testing::ScriptedDataChannelEngine>(world.io.get_executor())),
      link_(std::make_shared<Link>()),
      pumps_(std::make_shared<core::TaskGroup>(world.io.get_executor())) {
    // The parameter of the same name was moved from in the initializer list, so the member must be
    // named through this.
    if (!this->options.local) this->options.local = makeSigner();
    if (!this->options.remote) this->options.remote = makeSigner();
    link_->side = this;
    // Offer and answer carry the same fingerprint, so the engine serves either role. Its
    // certificate is the one remoteIdentity() signs for, which lets an unwired side pass as
    // talking to a matching peer.
    engine->offer.sdp = sdpFor(ownCertificate);
    engine->answer.sdp = sdpFor(ownCertificate);
    engine->certificate = peerCertificate;

    // peerKeyId replaces only the key id while the public key stays that of options.remote, so a
    // test can set up an id and a key that do not belong together.
    NetworkPeerConfig config{this->options.sessionId,
                             role,
                             this->options.local,
                             this->options.peerKeyId.value_or(this->options.remote->keyId()),
                             this->options.remote->publicKey(),
                             this->options.iceServers,
                             this->options.relayFirst,
                             this->options.timing};
    NetworkPeerPorts ports;
    // This callback shares the link, while the two below capture the side itself, which must
    // therefore outlive their use.
    ports.sendSignal = [link = link_](Message message) { return sendSignal(link, std::move(message)); };
    ports.requestRelay = [this] { return answerRelay(this); };
    ports.event = [this](NetworkPeerEvent event) { return recordEvent(this, std::move(event)); };
    peer = std::make_shared<NetworkPeer>(std::move(config), engine, std::move(ports), world.io.get_executor(),
                                         world.clock);
}

ScriptedPeerSide::~ScriptedPeerSide() {
    // Waits on the peer's strand (opens, streams, timers) end only when the peer closes and the context runs.
    // Started, not run: a destructor must not throw what the close may end with.
    if (peer) {
        auto closing = world.start(peer->close("test_end"));
    }
    // The pumps loop without an end of their own, so they have to be cancelled. The run after it
    // lets the remaining work finish while the side that links and callbacks point to still
    // exists.
    pumps_->cancel();
    world.clock.runUntilIdle();
}

// Joins both directions in one call. Call it once per pair, because each call spawns another pump
// on the same outboxes, and before either peer starts, because earlier signals are not queued.
// Keys are not exchanged here: the options of the two sides must already name each other's
// signers.
void ScriptedPeerSide::wireTo(ScriptedPeerSide& other) {
    for (auto [from, to] : {std::pair{this, &other}, std::pair{&other, this}}) {
        from->link_->to = to->peer;
        from->link_->wired = true;
        // The made-up peerCertificate differs from the other side's ownCertificate. The engine
        // must now report the latter, since the other side's descriptions carry its fingerprint.
        from->engine->certificate = to->ownCertificate;
        // pump() takes the link by value, so the coroutine owns it and does not depend on the
        // lambda's lifetime.
        from->pumps_->spawn([link = from->link_] { return pump(link); });
    }
    world.clock.runUntilIdle();
}

// Signs with options.remote whatever is passed, so a test can make an identity that is properly
// signed but for another session, fingerprint or role.
Message ScriptedPeerSide::remoteIdentity(const std::string& fingerprint, const std::string& sessionId,
                                         NetworkRole signedRole) const {
    const auto statement = NetworkIdentityProof::dtlsMessage(sessionId, signedRole, fingerprint);
    return {Message::Identity{{options.remote->keyId(), fingerprint, options.remote->sign(statement)}}};
}

// The matching identity: the far side signs its own role, which is the opposite of this one.
Message ScriptedPeerSide::remoteIdentity() const {
    return remoteIdentity(NetworkIdentityProof::certificateFingerprint(peerCertificate), options.sessionId,
                          opposite(role));
}

Message ScriptedPeerSide::remoteDescription(const std::string& type, const std::string& sdp) const {
    return {Message::Description{{protocol::RemoteSDPType(type), sdp}}};
}

// Uses the same certificate as remoteIdentity(), so fingerprint and identity agree.
Message ScriptedPeerSide::remoteDescription(const std::string& type) const {
    return remoteDescription(type, sdpFor(peerCertificate));
}

void ScriptedPeerSide::receive(Message message) { world.run(peer->receive(std::move(message))); }

void ScriptedPeerSide::emit(Event event) {
    engine->emit(std::move(event));
    // Lets the peer handle the event before the caller checks anything.
    world.clock.runUntilIdle();
}

void ScriptedPeerSide::emitState(webrtc::DataChannelPeerState state) { emit({Event::State{state}}); }
void ScriptedPeerSide::emitOpened(const std::string& label) { emit({Event::ChannelOpened{label}}); }
void ScriptedPeerSide::emitClosed(const std::string& label) { emit({Event::ChannelClosed{label}}); }
void ScriptedPeerSide::emitMessage(const std::string& label, Bytes data) {
    emit({Event::Message{label, std::move(data)}});
}

void ScriptedPeerSide::emitPair(const std::string& localType, const std::string& remoteType,
                                const std::string& localAddress, const std::string& remoteAddress) {
    emit({Event::SelectedPair{{localType, remoteType, localAddress, remoteAddress}}});
}

// For a side that is not wired, as the far side's messages are made here. The identity is
// delivered before the description. A target has made the offer itself and is given an answer; the
// other role is given an offer.
void ScriptedPeerSide::negotiate() {
    world.run(peer->start());
    receive(remoteIdentity());
    receive(remoteDescription(role == NetworkRole::target ? "answer" : "offer"));
}

// Adds to the negotiation the engine events of a direct connection, in order: connected, control
// channel open, selected pair. Both candidates are of type host, so the path uses no relay.
void ScriptedPeerSide::becomeReady() {
    negotiate();
    emitState(webrtc::DataChannelPeerState::connected);
    emitOpened(std::string(NetworkStreamLabel::control));
    emitPair("host", "host", "192.168.1.10", "192.168.1.20");
}

std::vector<std::string> ScriptedPeerSide::signalTexts() const {
    std::vector<std::string> texts;
    for (const Message& message : signals) {
        if (std::holds_alternative<Message::Identity>(message.value)) {
            texts.push_back("identity");
        } else if (const auto* description = std::get_if<Message::Description>(&message.value)) {
            texts.push_back("description(" + description->description.type.rawValue + ")");
        } else if (const auto* candidate = std::get_if<Message::Candidate>(&message.value)) {
            texts.push_back("candidate(" + candidate->candidate.candidate + ")");
        } else if (const auto* close = std::get_if<Message::Close>(&message.value)) {
            texts.push_back("close(" + close->reason + ")");
        } else if (const auto* restart = std::get_if<Message::RestartRequest>(&message.value)) {
            // A request without a reason reads "restartRequest()".
            texts.push_back("restartRequest(" + restart->reason.value_or("") + ")");
        } else {
            // Kinds without a text of their own still get an entry, so positions match those in
            // signals.
            texts.push_back("other");
        }
    }
    return texts;
}

std::vector<std::string> ScriptedPeerSide::eventTexts() const {
    std::vector<std::string> texts;
    for (const NetworkPeerEvent& event : events) {
        if (const auto* ready = std::get_if<NetworkPeerEvent::Ready>(&event.value)) {
            texts.push_back("ready(" + std::string(wireText(ready->path)) + ")");
        } else if (const auto* changed = std::get_if<NetworkPeerEvent::PathChanged>(&event.value)) {
            texts.push_back("pathChanged(" + std::string(wireText(changed->path)) + ")");
        } else if (std::holds_alternative<NetworkPeerEvent::Incoming>(event.value)) {
            texts.push_back("incoming");
        } else if (const auto* closed = std::get_if<NetworkPeerEvent::Closed>(&event.value)) {
            texts.push_back("closed(" + closed->reason + ")");
        } else {
            // Taken for whatever the branches above do not match, so a new event kind needs its
            // own branch before this one.
            texts.push_back("relayGranted");
        }
    }
    return texts;
}

// Keeps the order of the calls; an empty prefix returns them all.
std::vector<std::string> ScriptedPeerSide::engineCalls(const std::string& prefix) const {
    std::vector<std::string> calls;
    for (const std::string& call : engine->calls) {
        if (call.starts_with(prefix)) calls.push_back(call);
    }
    return calls;
}

// Asking the peer runs the context, so work that was waiting there may go on as well.
NetworkPeer::Phase ScriptedPeerSide::phase() { return world.run(peer->phase()); }
std::size_t ScriptedPeerSide::streamCount() { return world.run(peer->streamCount()); }

}  // namespace lumorra::network::testing
