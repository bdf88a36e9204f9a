/*
 * Feeds a scripted peer the messages of the other side and checks what it does in return: the
 * signals it sends, the events it reports, the calls it makes on its engine and the phase it
 * reaches. The cases hold to one order: a proven identity first, then a description that carries
 * the same fingerprint, with a source answering an offer and a target making one. A message that
 * fails these checks ends the session with a closed event and a close signal of the same reason.
 * Most comparisons take the whole list, so an extra signal or event fails a test just as a missing
 * one does.
 */
#include "LumorraNetwork/peer/NetworkPeer.h"

#include "LumorraNetwork/identity/NetworkIdentityProof.h"
#include "tests/support/ScriptedPeerSide.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace lumorra::network {
namespace {

using namespace std::chrono_literals;
using testing::PeerWorld;
using testing::ScriptedPeerSide;
using Message = protocol::RemoteSignalMessage;
using Phase = NetworkPeer::Phase;
using Event = webrtc::DataChannelEngineEvent;
using Strings = std::vector<std::string>;

// The line given here comes back in the engine's call list, so "candidate:early" is found again as
// "addRemoteCandidate(candidate:early)".
Message candidate(const std::string& line) { return {Message::Candidate{{line, "0", 0}}}; }
// The opposite direction: the engine reports a candidate of its own through emit, and the peer has
// to turn it into an outgoing signal.
Event localCandidate(const std::string& line) { return {Event::LocalCandidate{{line, "0", 0}}}; }

class NetworkPeerSignallingTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so no clock time carries over; sides made
    // within one test share this world.
    PeerWorld world;
};

TEST_F(NetworkPeerSignallingTest, AnOfferBeforeAnyIdentityEndsTheSessionAndTellsTheOtherSide) {
    ScriptedPeerSide source(world, NetworkRole::source);
    world.run(source.peer->start());
    source.receive(source.remoteDescription("offer"));
    EXPECT_EQ(source.signalTexts(), Strings{"close(identity_required)"});
    EXPECT_EQ(source.eventTexts(), Strings{"closed(identity_required)"});
    // The refusal has to come before the engine sees the description, as nothing vouches for its
    // fingerprint yet.
    EXPECT_TRUE(source.engineCalls("setRemoteDescription").empty());
}

TEST_F(NetworkPeerSignallingTest, AnIdentityThatTheExpectedKeyDidNotMakeForThisSessionAndRoleIsInvalid) {
    struct Case {
        const char* name;
        // A function rather than a ready message, because the identity is made from the side under
        // test, which exists only inside the loop.
        std::function<Message(ScriptedPeerSide&)> identity;
        std::function<void(ScriptedPeerSide::Options&)> setUp = [](ScriptedPeerSide::Options&) {};
    };
    const std::string fingerprint = NetworkIdentityProof::certificateFingerprint(testing::Bytes{0x30, 0x03, 0x02, 0x54});
    // A source accepts a statement for session-1 and the target role. The first two cases change
    // one of these each; the other two alter a good message after it was made.
    const std::vector<Case> cases = {
        {"another session", [&](ScriptedPeerSide& s) { return s.remoteIdentity(fingerprint, "session-2", NetworkRole::target); }},
        {"the receiver's role signed", [&](ScriptedPeerSide& s) { return s.remoteIdentity(fingerprint, "session-1", NetworkRole::source); }},
        {"another key id",
         [&](ScriptedPeerSide& s) {
             Message message = s.remoteIdentity();
             std::get<Message::Identity>(message.value).identity.keyId = "nk_AAAAAAAAAAAAAAAAAAAAAA";
             return message;
         }},
        {"a signature of another text",
         [&](ScriptedPeerSide& s) {
             Message message = s.remoteIdentity();
             // The added space comes after signing, so the signature covers a text other than the
             // one the message now carries.
             std::get<Message::Identity>(message.value).identity.fingerprint = fingerprint + " ";
             return message;
         }},
    };
    // Each case needs its own side, since the first invalid identity closes the peer and a closed
    // peer ignores later signals.
    for (const Case& c : cases) {
        ScriptedPeerSide source(world, NetworkRole::source);
        world.run(source.peer->start());
        source.receive(c.identity(source));
        EXPECT_EQ(source.eventTexts(), Strings{"closed(identity_invalid)"}) << c.name;
        EXPECT_EQ(source.signalTexts(), Strings{"close(identity_invalid)"}) << c.name;
    }

    // A configured public key that does not hash to the configured key id proves nothing either.
    ScriptedPeerSide::Options options;
    options.peerKeyId = "nk_AAAAAAAAAAAAAAAAAAAAAA";
    ScriptedPeerSide source(world, NetworkRole::source, options);
    world.run(source.peer->start());
    Message message = source.remoteIdentity();
    // The message names the configured key id, so comparing the two ids finds no difference and
    // only the hash of the public key can give the case away.
    std::get<Message::Identity>(message.value).identity.keyId = *options.peerKeyId;
    source.receive(std::move(message));
    EXPECT_EQ(source.eventTexts(), Strings{"closed(identity_invalid)"});
}

TEST_F(NetworkPeerSignallingTest, AFingerprintInUpperCaseAlgorithmAndLowerCasePairsIsStoredInNormalForm) {
    ScriptedPeerSide source(world, NetworkRole::source);
    world.run(source.peer->start());
    const std::string normal = NetworkIdentityProof::certificateFingerprint(source.peerCertificate);
    // The algorithm name and the space after it take 8 characters, so substr(8) leaves just the
    // pairs.
    std::string written = "SHA-256 " + normal.substr(8);
    // Lowers only A to F behind the algorithm name: "3A" becomes "3a", while digits and separators
    // stay as they are.
    for (std::size_t i = 8; i < written.size(); ++i) {
        if (written[i] >= 'A' && written[i] <= 'F') written[i] = static_cast<char>(written[i] - 'A' + 'a');
    }
    // If both spellings were equal, the rest would pass without testing any conversion.
    ASSERT_NE(written, normal);
    source.receive(source.remoteIdentity(written, "session-1", NetworkRole::target));
    EXPECT_TRUE(source.events.empty());
    // The offer's line gives the same pairs: accepted.
    source.receive(source.remoteDescription("offer"));
    EXPECT_EQ(source.signalTexts(), (Strings{"identity", "description(answer)"}));
    EXPECT_EQ(source.phase(), Phase::negotiating);
}

TEST_F(NetworkPeerSignallingTest, TheSameIdentityTwiceIsFineAnotherFingerprintIsAMismatch) {
    ScriptedPeerSide source(world, NetworkRole::source);
    world.run(source.peer->start());
    source.receive(source.remoteIdentity());
    // A repeat with the same fingerprint must be harmless: it neither closes the session nor
    // reports anything.
    source.receive(source.remoteIdentity());
    EXPECT_TRUE(source.events.empty());
    const std::string other = NetworkIdentityProof::certificateFingerprint(testing::Bytes{1, 2, 3});
    // Made for the right session and role, so it is a valid identity in itself; it fails only
    // because it differs from the fingerprint already proven, hence a mismatch and not
    // identity_invalid.
    source.receive(source.remoteIdentity(other, "session-1", NetworkRole::target));
    EXPECT_EQ(source.eventTexts(), Strings{"closed(fingerprint_mismatch)"});
    EXPECT_EQ(source.signalTexts(), Strings{"close(fingerprint_mismatch)"});
}

TEST_F(NetworkPeerSignallingTest, ADescriptionWithoutTheProvenFingerprintIsAMismatchWhateverItsType) {
    // Another certificate's fingerprint and no fingerprint at all are treated alike.
    const std::vector<std::pair<std::string, std::string>> descriptions = {
        {"offer", testing::sdpFor({7, 7})},
        {"offer", "v=0\r\n"},
        {"answer", testing::sdpFor({7, 7})},  // of the wrong type, still checked first
    };
    for (const auto& [type, sdp] : descriptions) {
        ScriptedPeerSide source(world, NetworkRole::source);
        world.run(source.peer->start());
        source.receive(source.remoteIdentity());
        source.receive(source.remoteDescription(type, sdp));
        EXPECT_EQ(source.eventTexts(), Strings{"closed(fingerprint_mismatch)"}) << type;
        // The fingerprint is compared before the description reaches the engine, so a mismatch
        // leaves no remote description set.
        EXPECT_TRUE(source.engineCalls("setRemoteDescription").empty());
    }
}

TEST_F(NetworkPeerSignallingTest, ADescriptionOfTheWrongTypeIsIgnored) {
    ScriptedPeerSide target(world, NetworkRole::target);
    world.run(target.peer->start());
    target.receive(target.remoteIdentity());
    // This offer carries the proven fingerprint, so only its type is wrong for a target. That is
    // ignored, whereas a wrong fingerprint would close the session.
    target.receive(target.remoteDescription("offer"));
    EXPECT_EQ(target.phase(), Phase::awaitingPeerIdentity);

    ScriptedPeerSide source(world, NetworkRole::source);
    world.run(source.peer->start());
    source.receive(source.remoteIdentity());
    source.receive(source.remoteDescription("answer"));
    EXPECT_EQ(source.phase(), Phase::awaitingPeerIdentity);
    for (ScriptedPeerSide* side : {&target, &source}) {
        EXPECT_TRUE(side->engineCalls("setRemoteDescription").empty());
        EXPECT_TRUE(side->events.empty());
    }

    // The right type is applied: the target negotiates.
    target.receive(target.remoteDescription("answer"));
    // Still accepted on the earlier identity, so the ignored offer did not disturb what was
    // proven.
    EXPECT_EQ(target.engineCalls("setRemoteDescription"), Strings{"setRemoteDescription(answer)"});
    EXPECT_EQ(target.phase(), Phase::negotiating);
}

TEST_F(NetworkPeerSignallingTest, CandidatesFoundBeforeTheFirstDescriptionFollowItInTheOrderFound) {
    ScriptedPeerSide target(world, NetworkRole::target);
    // Holding the offer keeps start suspended, which opens the gap in which candidates turn up too
    // early.
    target.engine->hold("makeDescription(offer)");
    auto starting = world.start(target.peer->start());
    target.emit(localCandidate("candidate:1"));
    target.emit(localCandidate("candidate:2"));
    // Not even the identity has gone out: it states the fingerprint of the offer, which is still
    // being made.
    EXPECT_TRUE(target.signals.empty());
    target.engine->release("makeDescription(offer)");
    world.clock.runUntilIdle();
    EXPECT_TRUE(starting.succeeded());
    // Found after the offer was sent, so it no longer has to wait and goes out behind the two that
    // were kept.
    target.emit(localCandidate("candidate:3"));
    EXPECT_EQ(target.signalTexts(), (Strings{"identity", "description(offer)", "candidate(candidate:1)",
                                             "candidate(candidate:2)", "candidate(candidate:3)"}));
}

TEST_F(NetworkPeerSignallingTest, TheSourceAnswersWithItsIdentityFirstAndRemoteCandidatesGoToTheEngine) {
    ScriptedPeerSide source(world, NetworkRole::source);
    world.run(source.peer->start());
    // Comes before both identity and offer and must not be lost. The call lists below are filtered
    // by name, so they show that it reached the engine, not when.
    source.receive(candidate("candidate:early"));
    source.receive(source.remoteIdentity());
    source.receive(source.remoteDescription("offer"));
    EXPECT_EQ(source.engineCalls("setRemoteDescription"), Strings{"setRemoteDescription(offer)"});
    EXPECT_EQ(source.engineCalls("addRemoteCandidate"), Strings{"addRemoteCandidate(candidate:early)"});
    EXPECT_EQ(source.signalTexts(), (Strings{"identity", "description(answer)"}));
    const auto& identity = std::get<Message::Identity>(source.signals[0].value).identity;
    const std::string own = NetworkIdentityProof::certificateFingerprint(source.ownCertificate);
    // The signed text names the source role, so the answering side proves its own certificate for
    // its own role and session.
    EXPECT_TRUE(NetworkIdentityProof::verify(source.options.local->publicKey(),
                                             NetworkIdentityProof::dtlsMessage("session-1", NetworkRole::source, own),
                                             identity.signature));
    EXPECT_EQ(source.phase(), Phase::negotiating);

    // A rejected candidate changes nothing.
    source.engine->failNext("addRemoteCandidate(candidate:bad)");
    source.receive(candidate("candidate:bad"));
    EXPECT_TRUE(source.events.empty());
}

TEST_F(NetworkPeerSignallingTest, ARestartOfferIsAnsweredWithoutIdentityAndItsAnswerMustKeepTheFingerprint) {
    ScriptedPeerSide source(world, NetworkRole::source);
    // Getting ready has already sent one identity and one answer; the restart offer may add only a
    // second answer.
    source.becomeReady();
    source.receive(source.remoteDescription("offer"));
    EXPECT_EQ(source.signalTexts(), (Strings{"identity", "description(answer)", "description(answer)"}));

    // From here the engine answers with another certificate's fingerprint. The other side holds
    // the identity sent earlier, which does not cover it, so the peer closes instead of sending
    // that answer.
    source.engine->answer.sdp = testing::sdpFor({5, 5});
    source.receive(source.remoteDescription("offer"));
    EXPECT_EQ(source.signalTexts().back(), "close(fingerprint_mismatch)");
    EXPECT_EQ(source.eventTexts(), (Strings{"ready(lan)", "closed(fingerprint_mismatch)"}));
}

TEST_F(NetworkPeerSignallingTest, EngineFailuresWhileNegotiatingAreNetworkLost) {
    for (const std::string call : {"setRemoteDescription(offer)", "makeDescription(answer)"}) {
        ScriptedPeerSide source(world, NetworkRole::source);
        world.run(source.peer->start());
        source.engine->fail(call);
        source.receive(source.remoteIdentity());
        source.receive(source.remoteDescription("offer"));
        EXPECT_EQ(source.eventTexts(), Strings{"closed(network_lost)"}) << call;
        // The close is the only signal: the identity is held back until the answer has been made,
        // so a failure in either engine step leaks neither.
        EXPECT_EQ(source.signalTexts(), Strings{"close(network_lost)"}) << call;
    }
    ScriptedPeerSide source(world, NetworkRole::source);
    world.run(source.peer->start());
    source.engine->answer.sdp = "v=0\r\n";  // nothing to prove
    source.receive(source.remoteIdentity());
    source.receive(source.remoteDescription("offer"));
    EXPECT_EQ(source.eventTexts(), Strings{"closed(network_lost)"});
}

TEST_F(NetworkPeerSignallingTest, APeerClosedWhileItsAnswerIsMadeSendsNothingMoreAndArmsNoTimer) {
    ScriptedPeerSide source(world, NetworkRole::source);
    world.run(source.peer->start());
    source.receive(source.remoteIdentity());
    // Stops the peer in the middle of answering, so that the close below lands between the offer
    // and its answer.
    source.engine->hold("makeDescription(answer)");
    // Started, not run to its end, because receive cannot finish while the answer is held.
    auto answering = world.start(source.peer->receive(source.remoteDescription("offer")));
    world.run(source.peer->close("user_stop"));
    source.engine->release("makeDescription(answer)");
    world.clock.runUntilIdle();
    // The interrupted receive ends normally; being closed meanwhile is no error for its caller.
    EXPECT_TRUE(answering.succeeded());
    // Time moves on so that a timer armed after the close would show itself, for instance as a
    // relay request.
    world.clock.advance(10s);
    EXPECT_EQ(source.signalTexts(), Strings{"close(user_stop)"});
    EXPECT_EQ(source.relayRequests, 0);
    EXPECT_EQ(source.phase(), Phase::closed);
}

TEST_F(NetworkPeerSignallingTest, AReceivedCloseEndsThePeerWithItsReasonAndSendsNoneBack) {
    ScriptedPeerSide target(world, NetworkRole::target);
    target.becomeReady();
    target.receive({Message::Close{"idle"}});
    EXPECT_EQ(target.eventTexts(), (Strings{"ready(lan)", "closed(idle)"}));
    EXPECT_EQ(target.signalTexts(), (Strings{"identity", "description(offer)"}));
    // Once closed, signals are ignored.
    target.receive(target.remoteDescription("answer"));
    // The one call stems from becomeReady; had the late answer been applied, there would be two.
    EXPECT_EQ(target.engineCalls("setRemoteDescription").size(), 1u);
}

TEST_F(NetworkPeerSignallingTest, OnlyTheFiveKindsAreActedOn) {
    ScriptedPeerSide source(world, NetworkRole::source);
    source.becomeReady();
    // Counted after becomeReady, since getting ready makes engine calls of its own.
    const auto callsBefore = source.engine->calls.size();
    source.receive({Message::RestartRequest{"network_changed"}});  // a source ignores it
    source.receive({Message::ControlReady{1}});
    // Names this very session and is ignored all the same.
    source.receive({Message::Leave{"session-1"}});
    EXPECT_EQ(source.engine->calls.size(), callsBefore);
    EXPECT_EQ(source.signalTexts(), (Strings{"identity", "description(answer)"}));
    EXPECT_EQ(source.eventTexts(), Strings{"ready(lan)"});
}

}  // namespace
}  // namespace lumorra::network
