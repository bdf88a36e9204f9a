#include "tests/session/MacRemoteSessionFixture.h"

#include "LumorraRemoteProtocol/wire/RemoteWireError.h"

#include <nlohmann/json.hpp>

namespace lumorra::host {
namespace {

using namespace std::chrono_literals;
using namespace sessiontest;
using Probe = MacRemoteSessionProbe;
using protocol::RemoteSignalMessage;
using Result = HostSignalDeliveryResult;

const std::string kSdp = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";

RemoteSignalMessage offer(std::string sdp = kSdp) {
    return {RemoteSignalMessage::Description{{protocol::RemoteSDPType::offer(), std::move(sdp)}}};
}
RemoteSignalMessage candidate() {
    return {RemoteSignalMessage::Candidate{{"candidate:1 1 UDP 2122252543 192.168.1.2 50000 typ host", "0", 0}}};
}
std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }
nlohmann::json jsonOf(const std::vector<std::uint8_t>& bytes) { return nlohmann::json::parse(bytes); }

class MacRemoteSessionSignalsTest : public MacRemoteSessionTest {
protected:
    bool logged(std::string_view line) const {
        const auto lines = diag->lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // A running session on the room's socket, reading it.
    std::shared_ptr<MacRemoteSession> running() {
        auto claim = claimWith({"view"});
        claim.signalTokenExpiresAt = std::chrono::duration_cast<std::chrono::milliseconds>(
                                         clock.wall().time_since_epoch())
                                         .count() +
                                     3'600'000;
        auto session = make(claim, std::nullopt, nullptr, nullptr, room);
        runTask.emplace(runtime.workers(), session->run());
        clock.runUntilIdle();
        return session;
    }
    std::shared_ptr<FakeSocket> room = std::make_shared<FakeSocket>(clock);
    std::optional<lumorra::testing::TestTask<void>> runTask;
};

TEST_F(MacRemoteSessionSignalsTest, ASendWithoutASocketIsDeferredWhileRunningAndRefusedOnceStopped) {
    auto session = make(claimWith({"view"}));
    auto sent = run(session->sendSignal(candidate(), std::nullopt));
    EXPECT_EQ(sent.value(), Result::ignored);
    EXPECT_EQ(journalRecords({{"signalEvent", "deferred"}, {"signalReason", "transport_closed"}}), 1u);
    EXPECT_TRUE(logged("deferring signaling send while preserving the direct peer"));

    // The deferred send started a recovery that holds the session; the end cancels it.
    run(session->finish("done", false, false));
    const auto recordsBefore = journalRecords({{"signalDirection", "host"}});
    auto refused = run(session->sendSignal(candidate(), std::nullopt));
    EXPECT_EQ(lumorra::testing::errorCode(refused.error()), "remote_transport_closed");
    EXPECT_EQ(journalRecords({{"signalDirection", "host"}}), recordsBefore);
}

TEST_F(MacRemoteSessionSignalsTest, OnlyADescriptionCarriesTheDeliveryIdOfItsReceipt) {
    auto session = make(claimWith({"view"}));
    auto socket = std::make_shared<FakeSocket>(clock);
    Probe::setSocket(*session, socket);
    EXPECT_EQ(run(session->sendSignal(offer(), std::nullopt)).value(), Result::sent);
    ASSERT_TRUE(Probe::offerReceipt(*session));
    const auto first = Probe::offerReceipt(*session)->first;
    ASSERT_EQ(socket->sent.size(), 1u);
    EXPECT_EQ(jsonOf(socket->sent[0]).at("deliveryId"), first.upperText());
    EXPECT_EQ(journalRecords({{"stage", "host.offerSent"}}), 1u);

    EXPECT_EQ(run(session->sendSignal(offer(), std::nullopt)).value(), Result::sent);
    EXPECT_NE(Probe::offerReceipt(*session)->first, first);  // the newer offer's receipt is awaited

    EXPECT_EQ(run(session->sendSignal(candidate(), std::nullopt)).value(), Result::sent);
    ASSERT_EQ(socket->sent.size(), 3u);
    EXPECT_FALSE(jsonOf(socket->sent[2]).contains("deliveryId"));

    // A message over the codec's limit is refused before anything is written.
    auto tooLarge = run(session->sendSignal(offer(std::string(1'048'577, 'a')), std::nullopt));
    EXPECT_EQ(lumorra::testing::errorCode(tooLarge.error()), "wire_message_too_large");
    EXPECT_EQ(socket->sent.size(), 3u);
}

TEST_F(MacRemoteSessionSignalsTest, AFailedWriteRetiresOnlyTheSocketItWasMadeOn) {
    auto session = make(claimWith({"view"}));
    const auto failure = std::make_exception_ptr(protocol::RemoteTransportError::closed());

    // The live socket fails: it is closed as going away and the message deferred.
    auto live = std::make_shared<FakeSocket>(clock);
    live->sendFailure = failure;
    Probe::setSocket(*session, live);
    session->startSignalKeepalive(live, Probe::generation(*session), false);
    EXPECT_EQ(run(session->sendSignal(candidate(), std::nullopt)).value(), Result::ignored);
    EXPECT_EQ(live->cancels, (std::vector<int>{1001}));
    EXPECT_FALSE(Probe::socket(*session));
    EXPECT_FALSE(Probe::hasKeepalive(*session));

    // A socket replaced while its write hung: the new one is left alone.
    auto old = std::make_shared<FakeSocket>(clock);
    old->hangSends = true;
    old->sendFailure = failure;
    Probe::setSocket(*session, old);
    auto pending = run(session->sendSignal(candidate(), std::nullopt));
    auto replacement = std::make_shared<FakeSocket>(clock);
    Probe::setSocket(*session, replacement);
    clock.advance(std::chrono::hours(1));
    EXPECT_EQ(pending.value(), Result::ignored);
    EXPECT_TRUE(old->cancels.empty());
    EXPECT_TRUE(replacement->cancels.empty());
    EXPECT_EQ(Probe::socket(*session), replacement);

    // Once the session has ended meanwhile, the write error itself comes back.
    auto last = std::make_shared<FakeSocket>(clock);
    last->hangSends = true;
    last->sendFailure = failure;
    Probe::setSocket(*session, last);
    auto late = run(session->sendSignal(candidate(), std::nullopt));
    EXPECT_TRUE(run(session->finish("done", false, false)).succeeded());
    clock.advance(std::chrono::hours(1));
    EXPECT_EQ(lumorra::testing::errorCode(late.error()), "remote_transport_closed");
}

TEST_F(MacRemoteSessionSignalsTest, AFencedRetryIsWrittenOnlyWhileItsFenceHolds) {
    auto session = make(claimWith({"view"}));
    auto socket = std::make_shared<FakeSocket>(clock);
    Probe::setSocket(*session, socket);
    const RemoteSignalMessage ready{RemoteSignalMessage::ControlReady{3}};
    const MacControlReadyRetryFence fence{{0, 0}, 3, 3};
    EXPECT_EQ(run(session->sendSignal(ready, fence)).value(), Result::sent);
    ASSERT_EQ(socket->sent.size(), 1u);

    const MacControlReadyRetryFence epochMoved{{0, 0}, 3, 4};
    EXPECT_EQ(run(session->sendSignal(ready, epochMoved)).value(), Result::ignored);
    Probe::setOutage(*session, false, 0, 1, false);  // the recovery attempt moved on
    EXPECT_EQ(run(session->sendSignal(ready, fence)).value(), Result::ignored);
    EXPECT_EQ(socket->sent.size(), 1u);
    EXPECT_TRUE(socket->cancels.empty());  // a superseded retry retires nothing
}

TEST_F(MacRemoteSessionSignalsTest, TheOffersReceiptIsMatchedOnceAndOtherFramesAreRouted) {
    auto session = running();
    EXPECT_EQ(run(session->sendSignal(offer(), std::nullopt)).value(), Result::sent);
    const auto id = Probe::offerReceipt(*session)->first.upperText();
    const auto receipt = bytesOf(R"({"type":"signalDeliveryReceipt","protocolVersion":{"major":1,"minor":0},"deliveryId":")" + id +
                                 R"(","serverQueueMs":3})");
    clock.advance(40ms);
    room->deliver(receipt);
    clock.runUntilIdle();
    EXPECT_FALSE(Probe::offerReceipt(*session));
    EXPECT_EQ(journalRecords({{"stage", "host.offerAccepted"}, {"serverQueueMs", "3"}, {"signalReceiptMs", "40.0"}}), 1u);

    // The same receipt again, an unknown type and a room frame are discarded; the loop goes on.
    room->deliver(receipt);
    room->deliver(bytesOf(R"({"type":"somethingNew","protocolVersion":{"major":1,"minor":0}})"));
    // A text frame and a binary frame are the same message.
    const auto encoded = protocol::RemoteSignalCodec::encode(candidate());
    room->deliver(std::string(encoded.begin(), encoded.end()));
    room->deliver(encoded);
    room->deliver(protocol::RemoteSignalCodec::encode({RemoteSignalMessage::ControlReadyRequest{}}));
    const RemoteSignalMessage answer{RemoteSignalMessage::Description{{protocol::RemoteSDPType::answer(), kSdp}}};
    room->deliver(protocol::RemoteSignalCodec::encode(answer));
    clock.runUntilIdle();
    EXPECT_EQ(peer->received(), (std::vector<RemoteSignalMessage>{candidate(), candidate(), answer}));
    EXPECT_TRUE(logged("controlReady requested by controller"));
    EXPECT_EQ(journalRecords({{"stage", "host.answerReceived"}}), 1u);
    EXPECT_EQ(journalRecords({{"stage", "host.answerApplied"}}), 1u);
    EXPECT_FALSE(runTask->done());
    EXPECT_FALSE(session->stopped());

    EXPECT_TRUE(run(session->finish("done", false, false)).succeeded());
    EXPECT_TRUE(runTask->succeeded());
}

TEST_F(MacRemoteSessionSignalsTest, TheControllersCloseEndsTheSessionWithItsReason) {
    auto session = running();
    room->deliver(protocol::RemoteSignalCodec::encode({RemoteSignalMessage::Close{"controller_left"}}));
    room->deliver(protocol::RemoteSignalCodec::encode(candidate()));
    clock.runUntilIdle();
    EXPECT_TRUE(runTask->succeeded());
    EXPECT_EQ(session->finishCode(), "controller_left");
    EXPECT_TRUE(room->closeReasons().empty());  // the controller is not told what it said
    EXPECT_TRUE(peer->received().empty());      // nothing read after the close
    EXPECT_EQ(journalRecords({{"signalEvent", "handled"}, {"signalReason", "close_notification"}}), 1u);
}

TEST_F(MacRemoteSessionSignalsTest, AFrameThatCannotBeUsedEndsTheSocketsLoop) {
    struct Case {
        std::string name;
        std::exception_ptr applyFailure;
        std::vector<std::uint8_t> frame;
        std::string reason, code;
    };
    const std::vector<Case> cases{
        {"invalid JSON", nullptr, bytesOf("{not json"), "invalid_wire_value", "remote_host_session_failed"},
        {"peer refuses it", std::make_exception_ptr(protocol::RemoteWireError::invalidValue("sdp")),
         protocol::RemoteSignalCodec::encode(candidate()), "peer_apply_failed", "invalid_wire_value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        room = std::make_shared<FakeSocket>(clock);
        auto session = running();
        peer->failReceivesWith(c.applyFailure);
        const auto before = journalRecords({{"signalReason", c.reason}});
        room->deliver(c.frame);
        clock.runUntilIdle();
        EXPECT_EQ(journalRecords({{"signalReason", c.reason}}), before + 1);
        // The failed socket is retired and signalling recovery takes over; the session goes on.
        EXPECT_FALSE(session->stopped());
        EXPECT_EQ(room->cancels, (std::vector<int>{1001}));
        EXPECT_TRUE(run(session->finish("done", false, false)).succeeded());
        EXPECT_TRUE(runTask->succeeded());
    }
}

}  // namespace
}  // namespace lumorra::host
