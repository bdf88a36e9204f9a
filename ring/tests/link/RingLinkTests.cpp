/*
 * Drives a RingLink against a scripted central and a fake ring on a manually advanced clock, and
 * checks what comes out as text: delegate reports, write results and calls made to the central. A
 * test sets the power state, adds a ring and connects, then uses run() or a clock advance to let
 * queued work happen before it reads any of these. Tests that loop over cases call restart()
 * first, so that counts and session names such as S1 begin afresh for each case. Deadlines are
 * checked both just before and exactly when they expire.
 */
#include "ring/link/RingLink.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/crypto/SeededRandom.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/text/Hex.h"
#include "LumorraPlatform/testing/bluetooth/FakeRing.h"
#include "ring/protocol/RingChecksum.h"
#include "ring/testing/link/RingLinkFixtures.h"

#include <gtest/gtest.h>

namespace lumorra::ring {
namespace {

using namespace std::chrono_literals;
using platform::BleError;
using platform::BleManagerState;
using testing::FakeRing;
using linktest::manifestItem;
using linktest::pairingValue;
using linktest::recording;

// Adds nothing to the rig. GoogleTest builds a new fixture object for each test, so no link, clock
// or result carries over between tests.
class RingLinkTest : public ::testing::Test, public linktest::RingLinkRig {};

TEST_F(RingLinkTest, AConnectWhileOffIsRetriedWithAFreshDeadlineWhenPowerComes) {
    start(BleManagerState::poweredOff);
    auto ring = addRing(3);
    central().setConnectAnswer(testing::ScriptedBleCentral::ConnectAnswer::hold);
    link->connect(ring->peripheral()->identifier());
    run();
    // With the power off the request must be kept, not passed on: the central sees a connect only
    // after poweredOn below.
    EXPECT_FALSE(called("connect "));

    // Uses up half of the first attempt's time before power returns. The retry starts at 30 s with
    // a full 60 s of its own, so the loss is due at 90 s, not at 60 s.
    clock.advance(30s);
    central().setState(BleManagerState::poweredOn);
    run();
    EXPECT_TRUE(called("connect " + ring->peripheral()->identifier().upperText()));

    clock.advance(30s);  // the first attempt's 60 s
    EXPECT_EQ(delegate->count("lost"), 0u) << delegate->joined();
    clock.advance(30s);  // the second attempt's
    EXPECT_EQ(delegate->lines.back(), "lost S1 final") << delegate->joined();
    EXPECT_TRUE(called("cancelConnection " + ring->peripheral()->identifier().upperText()));
}

// An identifier the central cannot resolve raises no immediate error; the attempt simply runs into
// the same 60 s deadline, and its loss is marked final.
TEST_F(RingLinkTest, AnUnknownRingEndsWithATimeoutThatDoesNotReconnect) {
    start();
    const core::Uuid unknown = core::Uuid::random(random);
    link->connect(unknown);
    run();
    // Comparing the whole list also shows that nothing, in particular no connect, followed the
    // lookup.
    EXPECT_EQ(central().calls(), (std::vector<std::string>{"retrieve " + unknown.upperText()}));
    clock.advance(59s);
    EXPECT_EQ(delegate->count("lost"), 0u);
    clock.advance(1s);
    EXPECT_EQ(delegate->count("lost"), 1u);
    EXPECT_TRUE(delegate->lines.back().ends_with(" final"));
}

// Readiness by protocol level and the health characteristic.
TEST_F(RingLinkTest, ReadinessTable) {
    struct Row {
        int proto;
        bool health;
        bool ready;
    } rows[] = {{1, false, true}, {2, false, false}, {2, true, true}, {3, false, true}, {3, true, true}};
    // Protocol 2 is the only level that depends on the health characteristic: without it the
    // connection ends, with it readiness waits for the subscription. Levels 1 and 3 become ready
    // without it.
    for (const auto& row : rows) {
        SCOPED_TRACE("proto " + std::to_string(row.proto) + (row.health ? " with health" : " without health"));
        restart();
        auto ring = addRing(row.proto, row.health);
        // Holding back the subscription answer makes the moment before readiness observable;
        // otherwise the ready report would already be there when connectTo returns.
        if (row.proto == 2 && row.health) ring->holdNotify(FakeRing::kHealth);
        connectTo(ring);
        if (row.proto == 2 && row.health) {
            EXPECT_EQ(delegate->count("ready"), 0u) << "ready before the health subscription";
            ring->peripheral()->answerNotify(FakeRing::kHealth, true);
            run();
        }
        EXPECT_EQ(delegate->count("ready"), row.ready ? 1u : 0u) << delegate->joined();
        if (!row.ready) {
            EXPECT_EQ(delegate->lines.back(), "lost S1 final");
        }
    }
}

TEST_F(RingLinkTest, ABadPairingValueEndsTheConnectionWithoutAPairingReport) {
    std::vector<std::vector<std::uint8_t>> values = {pairingValue(), pairingValue(), pairingValue(), pairingValue()};
    // Each value is spoiled in one way: a byte short, a byte long, and a first byte of 0 or 2.
    // Length and first byte must therefore both be checked exactly.
    values[0].pop_back();
    values[1].push_back(0);
    values[2][0] = 0;
    values[3][0] = 2;
    for (const auto& value : values) {
        SCOPED_TRACE(core::hexEncode(value));
        restart();
        auto ring = addRing(3);
        ring->setPairing(value);
        connectTo(ring);
        EXPECT_EQ(delegate->count("ready"), 0u);
        EXPECT_EQ(delegate->count("pairingFailed"), 0u);
        EXPECT_EQ(delegate->lines.back(), "lost S1 final");
        // A final loss must not be followed by a second connect after the one connectTo caused.
        EXPECT_FALSE(called("connect ", 1));
    }
}

TEST_F(RingLinkTest, AValueErrorFailsQueuedWritesAndOnlyPairingErrorsAreReported) {
    struct Row {
        int att;
        bool pairing;
    } rows[] = {{5, true}, {15, true}, {3, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE("ATT " + std::to_string(row.att));
        restart();
        auto ring = addRing(3);
        connectTo(ring);
        ASSERT_EQ(delegate->count("ready"), 1u);
        // With no answers from the ring, both writes are still pending when the error arrives, so
        // the test can see how each is completed.
        ring->setWriteAnswer(FakeRing::WriteAnswer::silent());
        send({0x06});
        send({0x05, 0x01});
        run();
        ring->peripheral()->updateValue(FakeRing::kEvt, std::nullopt, BleError::att(row.att));
        run();
        EXPECT_EQ(delegate->count("pairingFailed"), row.pairing ? 1u : 0u);
        const std::string error = "att:" + std::to_string(row.att);
        // The writes fail with the error that ended the connection, not with a general
        // disconnected error.
        EXPECT_EQ(results, (std::vector<std::string>{error, error}));
        EXPECT_EQ(delegate->lines.back(), "lost " + delegate->lastReadySession + " final");
        EXPECT_FALSE(called("connect ", 1));
    }
}

TEST_F(RingLinkTest, TooShortWritesWithoutResponseNeverMakeTheLinkReady) {
    start();
    auto ring = addRing(3);
    // The second length is the limit for writes without response. It alone prevents readiness
    // here, as the 512 for writes with response is ample.
    ring->peripheral()->setWriteLengths(512, 50);
    connectTo(ring);
    EXPECT_EQ(delegate->count("ready"), 0u);
    EXPECT_TRUE(called("cancelConnection "));
    EXPECT_EQ(delegate->lines.back(), "lost S1 final");
}

TEST_F(RingLinkTest, TheWriteQueueAdmitsOneWriteAtATimeAndBoundsItsLengthAndSize) {
    start();
    auto ring = addRing(3);
    ring->peripheral()->setWriteLengths(100, 182);
    connectTo(ring);
    ring->setWriteAnswer(FakeRing::WriteAnswer::silent());

    // One byte over the limit of 100 set above. The next send fits but names a session that is not
    // the current one, so it fails as notReady.
    send(std::vector<std::uint8_t>(101, 1));
    send({0x01}, core::Uuid::random(random));
    run();
    EXPECT_EQ(results, (std::vector<std::string>{"RingLinkError.payloadTooLarge", "RingLinkError.notReady"}));
    results.clear();

    // These 64 writes fill the queue, and the one already with the ring still counts. The 65th is
    // refused at once, while the others stay pending.
    for (int i = 0; i < 64; ++i) send(std::vector<std::uint8_t>(100, static_cast<std::uint8_t>(i)));
    send({0xFF});
    run();
    EXPECT_EQ(results, (std::vector<std::string>{"RingLinkError.queueFull"}));
    ASSERT_EQ(ring->written().size(), 1u) << "a second write before the first was answered";
    // Each answer completes the write in flight and releases the next, so written() grows by one
    // per answer, even when the answer is a refusal.
    ring->peripheral()->answerWrite();
    run();
    EXPECT_EQ(ring->written().size(), 2u);
    EXPECT_EQ(results.back(), "ok");
    ring->peripheral()->answerWrite(BleError::att(3));
    run();
    EXPECT_EQ(results.back(), "att:3") << "a write the ring refuses fails alone";
    EXPECT_EQ(ring->written().size(), 3u);
    EXPECT_EQ(delegate->count("lost"), 0u);
}

// The write deadline is 10 s. The second write never reached the ring, yet it fails with the same
// timeout, because the whole connection is given up.
TEST_F(RingLinkTest, AnUnansweredWriteTimesOutEveryQueuedWriteInOrderAndTearsDown) {
    start();
    auto ring = addRing(3);
    connectTo(ring);
    ring->setWriteAnswer(FakeRing::WriteAnswer::silent());
    sendTagged({0x06}, "first");
    sendTagged({0x20, 0x00}, "second");
    run();
    clock.advance(9s);
    EXPECT_TRUE(results.empty());
    clock.advance(1s);
    EXPECT_EQ(results, (std::vector<std::string>{"first RingLinkError.timeout", "second RingLinkError.timeout"}));
    EXPECT_TRUE(called("cancelConnection "));
    EXPECT_EQ(delegate->lines.back(), "lost " + delegate->lastReadySession + " final");
    EXPECT_FALSE(called("connect ", 1));
}

TEST_F(RingLinkTest, AResetCompletesEveryQueuedWriteOnceInQueueOrder) {
    start();
    auto ring = addRing(3);
    connectTo(ring);
    ring->setWriteAnswer(FakeRing::WriteAnswer::silent());
    sendTagged({0x01}, "a");
    sendTagged({0x02}, "b");
    sendTagged({0x03}, "c");
    link->disconnect();
    run();
    // Goes well past the 10 s write deadline: a timer left running after the disconnect would add
    // further results to the list.
    clock.advance(20s);
    EXPECT_EQ(results, (std::vector<std::string>{"a RingLinkError.disconnected", "b RingLinkError.disconnected",
                                                 "c RingLinkError.disconnected"}));
    EXPECT_EQ(delegate->lines.back(), "lost " + delegate->lastReadySession + " final");
}

TEST_F(RingLinkTest, NotificationsCountOnlyOnceReadyAndHealthOnlyAtProtocolTwo) {
    for (const int proto : {2, 3}) {
        SCOPED_TRACE("proto " + std::to_string(proto));
        restart();
        auto ring = addRing(proto, true);
        ring->holdNotify(FakeRing::kHealth);
        connectTo(ring);
        const auto id = recording();
        const std::vector<std::uint8_t> data(40, 7);
        if (proto == 2) {
            // Not ready while the health subscription is outstanding.
            ring->sendEvent(manifestItem(0x81));
            ring->sendAudio(id, 0, 0, data, RingProtocol::crc32(data));
            run();
            EXPECT_EQ(delegate->count("event") + delegate->count("audio"), 0u);
        }
        ring->peripheral()->answerNotify(FakeRing::kHealth, true);
        run();
        ASSERT_EQ(delegate->count("ready"), 1u);
        // Drops the reports from connecting, so the comparison below covers just the four sends
        // that follow.
        delegate->lines.clear();
        ring->sendEvent(manifestItem(0x81));
        ring->sendEvent(manifestItem(0x91));
        // The 40 bytes travel in fragments of at most 16, that is 16, 16 and 8, sent in the order
        // 2, 0, 1. A single audio report is expected, so the link must reassemble them whatever
        // their order.
        ring->sendAudioFragments(id, 1, 40, data, RingProtocol::crc32(data), 16, {2, 0, 1});
        ring->sendAudio(id, 0, 0, data, RingProtocol::crc32(data), FakeRing::kHealth);
        run();
        // Protocol 2 yields event, healthEvent, audio 1 and healthAudio 0; protocol 3 drops both
        // health reports and keeps the other two. Health reports carry no session.
        std::vector<std::string> expected = {"event " + delegate->lastReadySession};
        if (proto == 2) expected.push_back("healthEvent");
        expected.push_back("audio 1 " + delegate->lastReadySession);
        if (proto == 2) expected.push_back("healthAudio 0");
        EXPECT_EQ(delegate->lines, expected);
    }
}

TEST_F(RingLinkTest, AnUnplannedLossReconnectsAtOnceUnderANewSession) {
    start();
    auto ring = addRing(3);
    connectTo(ring);
    const std::string first = delegate->lastReadySession;
    // Forgets the first connect, so that the front of the list is the link's first reaction to the
    // loss.
    central().clearCalls();
    central().dropConnection(ring->peripheral());
    run();
    EXPECT_EQ(delegate->count("lost " + first + " reconnecting"), 1u);
    EXPECT_EQ(central().calls().front(), "connect " + ring->peripheral()->identifier().upperText());
    EXPECT_EQ(delegate->count("ready"), 2u);
    EXPECT_NE(delegate->lastReadySession, first);
}

TEST_F(RingLinkTest, BluetoothOffReportsTheStateThenTheLossAndReconnectsWhenItReturns) {
    start();
    auto ring = addRing(3);
    connectTo(ring);
    const std::string first = delegate->lastReadySession;
    ring->setWriteAnswer(FakeRing::WriteAnswer::silent());
    send({0x06});
    run();
    // Cleared so the next comparison shows just the order of state and loss, and the later ready
    // count of 1 means the new session alone.
    delegate->lines.clear();
    central().setState(BleManagerState::poweredOff);
    run();
    EXPECT_EQ(delegate->lines, (std::vector<std::string>{"state poweredOff", "lost " + first + " reconnecting"}));
    EXPECT_EQ(results, (std::vector<std::string>{"RingLinkError.disconnected"}));
    // The test does not call connect again; the link itself remembers the ring across the power
    // loss.
    central().setState(BleManagerState::poweredOn);
    run();
    EXPECT_EQ(delegate->count("ready"), 1u);
    EXPECT_NE(delegate->lastReadySession, first);
}

TEST_F(RingLinkTest, ARestoredConnectedRingBecomesReadyWithoutAConnect) {
    start();
    auto ring = addRing(3);
    // The ring must already count as connected before it is restored, as the link then goes
    // straight on to making it ready.
    central().markConnected(ring->peripheral());
    central().restore({ring->peripheral()});
    run();
    EXPECT_EQ(delegate->count("ready"), 1u);
    EXPECT_FALSE(called("connect "));
}

TEST_F(RingLinkTest, DiscoveryThatStallsIsCancelledAtItsDeadlineAndNotRetried) {
    start();
    auto ring = addRing(3);
    // The event subscription is never confirmed, so setup stalls after the connection is made.
    // This phase has its own deadline of 15 s, shorter than the 60 s for connecting.
    ring->holdNotify(FakeRing::kEvt);
    connectTo(ring);
    clock.advance(14s);
    EXPECT_EQ(delegate->count("lost"), 0u);
    clock.advance(1s);
    EXPECT_EQ(delegate->lines.back(), "lost S1 final");
    EXPECT_FALSE(called("connect ", 1));
}

TEST_F(RingLinkTest, ScanningReportsFoundRingsByTheirAdvertisedOrOwnNameAndResumesWithPower) {
    start(BleManagerState::poweredOff);
    link->startScan();
    run();
    EXPECT_FALSE(central().scanning());
    central().setState(BleManagerState::poweredOn);
    run();
    ASSERT_TRUE(central().scanning());
    auto ring = addRing(3);
    // The first advertisement carries a name, which wins; the second has none, so the peripheral's
    // own name is reported. Both reports appear although the ring is the same.
    central().advertise(ring->peripheral(), "Ring Ad");
    central().advertise(ring->peripheral());
    run();
    const std::string id = ring->peripheral()->identifier().upperText();
    EXPECT_EQ(delegate->count("found " + id + " Ring Ad"), 1u);
    EXPECT_EQ(delegate->count("found " + id + " Lumorra Ring"), 1u);
    link->stopScan();
    run();
    EXPECT_FALSE(central().scanning());
}

TEST_F(RingLinkTest, AGoneDelegateHearsNothingWhileTheLinkStillWorks) {
    start();
    auto ring = addRing(3);
    // Drops the test's reference before connecting. The write result still arrives, since it goes
    // through the completion passed to send and not through the delegate.
    delegate.reset();
    connectTo(ring);
    send({0x06});
    run();
    EXPECT_EQ(results, (std::vector<std::string>{"ok"}));
}

TEST_F(RingLinkTest, ConnectingToAnotherRingEndsTheFirstWithoutALossReport) {
    start();
    auto first = addRing(3);
    connectTo(first);
    first->setWriteAnswer(FakeRing::WriteAnswer::silent());
    send({0x06});
    run();
    // A separate identifier is needed, as the link tells rings apart by it.
    auto second = addRing(3, true, core::Uuid::random(random));
    delegate->lines.clear();
    connectTo(second);
    EXPECT_EQ(results, (std::vector<std::string>{"RingLinkError.disconnected"}));
    EXPECT_TRUE(called("cancelConnection " + first->peripheral()->identifier().upperText()));
    // The owner chose to switch, so the first ring's end shows only in its failed write and the
    // cancelled connection.
    EXPECT_EQ(delegate->count("lost"), 0u) << delegate->joined();
    EXPECT_EQ(delegate->count("ready"), 1u);
}

}  // namespace
}  // namespace lumorra::ring
