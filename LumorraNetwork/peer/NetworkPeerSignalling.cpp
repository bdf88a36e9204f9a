// The signalling exchange of NetworkPeer and the binding of each side's DTLS fingerprint to its device key.
#include "LumorraNetwork/peer/NetworkPeer.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraNetwork/identity/NetworkIdentityProof.h"

#include <utility>
#include <variant>

namespace lumorra::network {

namespace asio = core::asio;
using Message = protocol::RemoteSignalMessage;

namespace {

// Upper case throughout (ASCII only: a character outside it never matches a description's fingerprint),
// then the algorithm name back in the form the description reader gives.
std::string normalisedFingerprint(std::string text) {
    // "sha-256 ab:cd" becomes "SHA-256 AB:CD" in this loop and "sha-256 AB:CD" after the next one.
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    constexpr std::string_view upper = "SHA-256 ";
    constexpr std::string_view lower = "sha-256 ";
    // Both spellings have the same length, so the replacement shifts nothing and the search goes
    // on right behind it.
    for (std::size_t at = text.find(upper); at != std::string::npos; at = text.find(upper, at + lower.size())) {
        text.replace(at, upper.size(), lower);
    }
    return text;
}

}  // namespace

asio::awaitable<void> NetworkPeer::receiveHere(Message message) {
    if (closed()) co_return;
    co_await runOverdueTimers();
    // An overdue timer may just have closed the peer, and then the message is dropped.
    if (closed()) co_return;
    if (auto* identity = std::get_if<Message::Identity>(&message.value)) {
        co_await receiveIdentity(std::move(identity->identity));
    } else if (auto* description = std::get_if<Message::Description>(&message.value)) {
        co_await receiveDescription(std::move(description->description));
    } else if (auto* candidate = std::get_if<Message::Candidate>(&message.value)) {
        const std::shared_ptr<webrtc::DataChannelEngine> engine = engine_;
        try {
            // A candidate the engine rejects is skipped and the session goes on.
            co_await engine->addRemoteCandidate(std::move(candidate->candidate));
        } catch (const std::exception& error) {
            if (core::isCancellation(error)) throw;
        }
    } else if (auto* close = std::get_if<Message::Close>(&message.value)) {
        // The remote side's own close: nothing goes back.
        co_await closeHere(std::move(close->reason), false);
    } else if (std::holds_alternative<Message::RestartRequest>(message.value)) {
        // Only the target makes offers, so a source ignores the request. The restart counts
        // towards the limit in recover like any other.
        if (config_.role == NetworkRole::target) co_await recover();
    }
}

asio::awaitable<void> NetworkPeer::receiveIdentity(protocol::RemoteNetworkIdentity identity) {
    // The message must name the expected key, and the configured public key must itself yield that
    // id.
    const bool keyMatches = identity.keyId == config_.peerKeyId &&
                            NetworkIdentityProof::keyId(config_.peerPublicKey) == config_.peerKeyId;
    // The signed statement covers the session, the sender's role, which is the opposite of ours,
    // and the fingerprint exactly as received. Normalising it earlier could change what the
    // signature is checked against.
    const std::vector<std::uint8_t> statement =
        NetworkIdentityProof::dtlsMessage(config_.sessionId, opposite(config_.role), identity.fingerprint);
    if (!keyMatches || !NetworkIdentityProof::verify(config_.peerPublicKey, statement, identity.signature)) {
        std::string reason = "identity_invalid";
        co_await closeHere(std::move(reason), true);
        co_return;
    }
    std::string fingerprint = normalisedFingerprint(std::move(identity.fingerprint));
    // The same identity may arrive again, but a different fingerprint ends the session, even with
    // a valid signature.
    if (peerFingerprint_ && *peerFingerprint_ != fingerprint) {
        std::string reason = "fingerprint_mismatch";
        co_await closeHere(std::move(reason), true);
        co_return;
    }
    peerFingerprint_ = std::move(fingerprint);
}

asio::awaitable<void> NetworkPeer::receiveDescription(protocol::RemoteSessionDescription description) {
    // Without a proven fingerprint there is nothing to compare the description with, so the
    // identity has to come first.
    if (!peerFingerprint_) {
        std::string reason = "identity_required";
        co_await closeHere(std::move(reason), true);
        co_return;
    }
    // Before the type check: a description of either type must carry the proven fingerprint.
    const std::optional<std::string> fingerprint = NetworkIdentityProof::fingerprint(description.sdp);
    if (!fingerprint || *fingerprint != *peerFingerprint_) {
        std::string reason = "fingerprint_mismatch";
        co_await closeHere(std::move(reason), true);
        co_return;
    }
    const bool offer = description.type == protocol::RemoteSDPType::offer();
    const bool answer = description.type == protocol::RemoteSDPType::answer();
    // The source takes only offers and the target only answers; a description of another type is
    // ignored without closing.
    if (config_.role == NetworkRole::source ? !offer : !answer) co_return;

    const std::shared_ptr<webrtc::DataChannelEngine> engine = engine_;
    // The flag carries the failure out of the catch block, where C++ allows no co_await, so that
    // the close can follow.
    bool failed = false;
    try {
        co_await engine->setRemoteDescription(std::move(description));
    } catch (const std::exception& error) {
        if (core::isCancellation(error)) throw;
        failed = true;
    }
    if (failed) {
        std::string reason = "network_lost";
        co_await closeHere(std::move(reason), true);
        co_return;
    }
    if (closed()) co_return;
    // For the target the exchange is complete here. The rest makes the source's answer.
    if (answer) {
        phase_ = Phase::negotiating;
        co_return;
    }

    protocol::RemoteSessionDescription local;
    try {
        protocol::RemoteSDPType type = protocol::RemoteSDPType::answer();
        local = co_await engine->makeDescription(std::move(type));
    } catch (const std::exception& error) {
        if (core::isCancellation(error)) throw;
        failed = true;
    }
    if (failed) {
        std::string reason = "network_lost";
        co_await closeHere(std::move(reason), true);
        co_return;
    }
    // Closed while the answer was made: the other side has been told already.
    if (closed()) co_return;
    if (localFingerprint_) {
        // Our fingerprint was proven once; every later answer must carry the same.
        if (NetworkIdentityProof::fingerprint(local.sdp) != localFingerprint_) {
            std::string reason = "fingerprint_mismatch";
            co_await closeHere(std::move(reason), true);
            co_return;
        }
    } else {
        // The first answer carries the identity with it and thereby sets localFingerprint_.
        // sendIdentity throws when the description has no fingerprint.
        try {
            co_await sendIdentity(local);
        } catch (const std::exception& error) {
            if (core::isCancellation(error)) throw;
            failed = true;
        }
        if (failed) {
            std::string reason = "network_lost";
            co_await closeHere(std::move(reason), true);
            co_return;
        }
    }
    co_await sendDescription(std::move(local));
    // A peer closed during the send must neither arm a timer nor go back to negotiating.
    if (closed()) co_return;
    // An answer to a restart after ready needs no escalation timer.
    if (!readyAnnounced_) arm(TimerKind::escalation, config_.timing.relayEscalation);
    phase_ = Phase::negotiating;
}

asio::awaitable<void> NetworkPeer::sendIdentity(const protocol::RemoteSessionDescription& description) {
    std::optional<std::string> fingerprint = NetworkIdentityProof::fingerprint(description.sdp);
    if (!fingerprint) throw NetworkPeerError::closed("fingerprint_missing");
    // Kept as a copy, because the local value is moved into the message below. Later offers and
    // answers are compared with it.
    localFingerprint_ = fingerprint;
    const std::vector<std::uint8_t> statement =
        NetworkIdentityProof::dtlsMessage(config_.sessionId, config_.role, *fingerprint);
    std::string signature = config_.signer->sign(statement);
    Message identity{Message::Identity{{config_.signer->keyId(), std::move(*fingerprint), std::move(signature)}}};
    co_await signal(std::move(identity));
}

// Candidates held back so far follow the description. With A and B held and C found while A is
// being sent, C joins the queue and they leave as A, B, C.
asio::awaitable<void> NetworkPeer::sendDescription(protocol::RemoteSessionDescription description) {
    Message message{Message::Description{std::move(description)}};
    co_await signal(std::move(message));
    // Candidates found while these go out join the queue, so all leave in the order found.
    while (!heldCandidates_.empty()) {
        Message next{Message::Candidate{std::move(heldCandidates_.front())}};
        // The entry is removed before the await, since localCandidate may add to the vector while
        // the signal is on its way.
        heldCandidates_.erase(heldCandidates_.begin());
        co_await signal(std::move(next));
    }
    // Set only when the queue is empty; set earlier, a new candidate could overtake those still
    // held.
    descriptionSent_ = true;
}

asio::awaitable<void> NetworkPeer::localCandidate(protocol::RemoteICECandidate candidate) {
    // Until the first description and the held candidates are out, new ones are queued for
    // sendDescription to send.
    if (!descriptionSent_) {
        heldCandidates_.push_back(std::move(candidate));
        co_return;
    }
    Message message{Message::Candidate{std::move(candidate)}};
    co_await signal(std::move(message));
}

}  // namespace lumorra::network
