/*
 * Runs a RemoteClipboardSession against a scripted channel, a recording clipboard and a clock that
 * moves when the test says so. The fixture's callbacks record send attempts, completed sends,
 * applied contents and events, and the tests drive the session with local clipboard changes and
 * encoded peer frames. Sending needs a peer hello first, so most tests begin with ready(), which
 * also forgets what the setup recorded. Transfers that need clock time are started with begin()
 * and moved on with clock.advance(); the others are simply awaited.
 */
#include "LumorraRemoteProtocol/clipboard/RemoteClipboardSession.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/crypto/SeededRandom.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraRemoteProtocol/clipboard/RemoteClipboardCodec.h"
#include "LumorraRemoteProtocol/clipboard/RemoteClipboardPolicy.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportError.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::protocol {
namespace {

using namespace std::chrono_literals;
using lumorra::testing::ManualClock;
using lumorra::testing::TestTask;
namespace asio = core::asio;
using Role = RemoteClipboardSession::Role;
using Event = RemoteClipboardEvent;
using Frame = RemoteClipboardFrame;

// The bytes are filler, not a real image; the session goes by the declared type. Different fill
// values give different digests, so two payloads aren't taken for the same clipboard.
RemoteClipboardContent png(std::size_t size, std::uint8_t fill = 7) {
    return RemoteClipboardContent(std::string(RemoteClipboardPolicy::pngType), std::vector<std::uint8_t>(size, fill));
}

Event sendFailed(std::optional<std::string> id, std::string reason, bool explicit_) {
    return Event{Event::SendFailed{std::move(id), RemoteClipboardReason(std::move(reason)), explicit_}};
}
Event availability(bool available) { return Event{Event::Availability{available}}; }

// A session on the manual clock over a scripted channel: every send attempt is decoded and kept;
// `refuse` may throw to refuse it, and each accepted send takes `sendTakes` of clock time.
class RemoteClipboardSessionTest : public ::testing::Test {
protected:
    // The session pauses 40 ms between retries under back-pressure and waits 20 s for a result;
    // the tests below count on both. The callbacks capture the fixture. A second call replaces the
    // session but keeps the recorded lists, so a test that calls it in a loop clears what it
    // compares.
    std::shared_ptr<RemoteClipboardSession> make(Role role = Role::host, bool localEnabled = true) {
        session = RemoteClipboardSession::create(
            runtime.workers(), role, localEnabled, 40ms, 20s,
            [this](std::vector<std::uint8_t> bytes) -> asio::awaitable<void> {
                // Decoding here means that whatever the session sends must also pass the decoder's
                // rules.
                Frame frame = RemoteClipboardCodec::decode(bytes);
                // Recorded before the refusal, so attempts holds refused frames as well, while
                // sent gets a frame once its send has completed.
                attempts.push_back(frame);
                attemptTimes.push_back(clock.continuous());
                if (refuse) refuse(frame);
                // The wait is on the manual clock: the send stays open until the test advances
                // time, which lets other calls arrive in the middle of a transfer.
                if (sendTakes > 0s) co_await core::sleep(clock, sendTakes);
                sent.push_back(frame);
                log.push_back("frame");
            },
            [this](RemoteClipboardContent content) -> asio::awaitable<bool> {
                // Recorded whatever the answer, so applied also shows contents whose write is then
                // reported as failed.
                applied.push_back(content);
                co_return applyResult;
            },
            [this](Event event) -> asio::awaitable<void> {
                events.push_back(event);
                // Events and frames share this one list, which makes their relative order visible.
                log.push_back("event");
                co_return;
            },
            clock, random);
        return session;
    }

    template <class T>
    T await(asio::awaitable<T> op) {
        TestTask<T> task(runtime.main(), std::move(op));
        // Runs what is ready without moving the clock. An operation that has to wait for time is
        // not done here and fails the check; use begin() for it.
        clock.runUntilIdle();
        EXPECT_TRUE(task.done());
        if constexpr (!std::is_void_v<T>) return task.value();
    }
    template <class T>
    std::unique_ptr<TestTask<T>> begin(asio::awaitable<T> op) {
        // The caller keeps the task while it advances the clock, then asks it for success and its
        // value.
        auto task = std::make_unique<TestTask<T>>(runtime.main(), std::move(op));
        clock.runUntilIdle();
        return task;
    }

    // Takes the same path as real traffic, encoded bytes into receive(). Frames that can't be
    // decoded have to be handed to receive() directly.
    void deliver(const Frame& frame) { await(session->receive(RemoteClipboardCodec::encode(frame))); }
    void peerHello(bool enabled = true, std::int64_t maxText = RemoteClipboardPolicy::maxTextBytes) {
        deliver(Frame{RemoteClipboardHello(enabled, 1, maxText)});
    }
    // A live host session whose peer said hello; the frames and events so far are forgotten.
    void ready() {
        make();
        peerHello();
        // attemptTimes is not cleared, yet its indices still match attempts: a host that was never
        // started has sent nothing by now.
        attempts.clear();
        sent.clear();
        events.clear();
        log.clear();
    }

    template <class T>
    std::vector<T> sentOf() const {
        // Keeps the order of sending and leaves out frames that were refused or are still under
        // way.
        std::vector<T> out;
        for (const Frame& frame : sent) {
            if (const auto* value = std::get_if<T>(&frame.value)) out.push_back(*value);
        }
        return out;
    }
    // The session picks the change ids itself, so tests read them from the offers in order to
    // answer with a matching result.
    std::vector<std::string> offerIds() const {
        std::vector<std::string> ids;
        for (const auto& offer : sentOf<Frame::Offer>()) ids.push_back(offer.metadata.changeId);
        return ids;
    }

    core::Runtime runtime{0, 0};
    ManualClock clock{runtime};
    // A fixed seed keeps random values the same from run to run.
    core::SeededRandom random{98};
    std::shared_ptr<RemoteClipboardSession> session;
    // Empty means that the channel accepts everything.
    std::function<void(const Frame&)> refuse;
    core::Duration sendTakes = 0s;
    bool applyResult = true;
    std::vector<Frame> attempts;
    std::vector<core::ContinuousPoint> attemptTimes;
    std::vector<Frame> sent;
    std::vector<RemoteClipboardContent> applied;
    std::vector<Event> events;
    std::vector<std::string> log;
};

// The two ways to refuse: a closed channel ends a transfer at once, back-pressure makes the
// session try the same frame again.
const auto refuseAll = [](const Frame&) { throw RemoteTransportError::closed(); };
const auto pushBack = [](const Frame&) { throw RemoteTransportError::dataChannelBackpressure(); };

// Hellos

TEST_F(RemoteClipboardSessionTest, HostHellosRepeatWhileRefusedThenStop) {
    make();
    refuse = refuseAll;
    auto start = begin(session->start(40, 250ms));
    // 60 steps are 15 s. Forty attempts need 39 pauses, or 9.75 s, so a 41st would have time to
    // appear.
    for (int i = 0; i < 60; ++i) clock.advance(250ms);
    EXPECT_TRUE(start->succeeded());
    ASSERT_EQ(attempts.size(), 40u);
    for (std::size_t i = 1; i < attemptTimes.size(); ++i) EXPECT_EQ(attemptTimes[i] - attemptTimes[i - 1], 250ms);
    EXPECT_EQ(attempts[0], Frame{RemoteClipboardHello(true)});
    // Refused hellos are not transfers and leave the failure counter at 0.
    EXPECT_EQ(await(session->counters()), RemoteClipboardCounters{});
}

TEST_F(RemoteClipboardSessionTest, APeerHelloStopsTheHostsHellos) {
    make();
    refuse = refuseAll;
    auto start = begin(session->start(40, 250ms));
    clock.advance(250ms);
    clock.advance(250ms);
    // Attempts at 0, 250 and 500 ms.
    ASSERT_EQ(attempts.size(), 3u);
    peerHello();
    // Long enough for the 37 attempts still allowed, so their absence is due to the peer's hello.
    clock.advance(20s);
    EXPECT_EQ(attempts.size(), 3u);
    EXPECT_TRUE(start->succeeded());
}

TEST_F(RemoteClipboardSessionTest, CancellingTheHelloTaskOnlySkipsThePauses) {
    make();
    refuse = refuseAll;
    auto start = begin(session->start(5, 250ms));
    // All five attempts happen without the clock moving: cancelling cuts the pauses short but
    // doesn't drop the remaining hellos.
    start->cancel();
    clock.runUntilIdle();
    EXPECT_TRUE(start->done());
    EXPECT_EQ(attempts.size(), 5u);
}

TEST_F(RemoteClipboardSessionTest, TheControllerAnswersOnlyTheFirstHello) {
    make(Role::controller);
    // A controller doesn't speak first, so start() returns without a pause and can be awaited.
    await(session->start(40, 250ms));
    EXPECT_TRUE(attempts.empty());
    peerHello();
    peerHello();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], Frame{RemoteClipboardHello(true)});
}

TEST_F(RemoteClipboardSessionTest, EveryChangeOfAvailabilityIsReportedOnce) {
    make();
    peerHello(true);
    peerHello(false);
    // The repeated hello changes nothing and adds no event: four hellos, three reports.
    peerHello(false);
    EXPECT_FALSE(await(session->isAvailable()));
    peerHello(true);
    EXPECT_EQ(events, (std::vector<Event>{availability(true), availability(false), availability(true)}));
    EXPECT_TRUE(sent.empty());  // a host answers no hello
}

TEST_F(RemoteClipboardSessionTest, TheLocalSwitchSendsAHelloOnlyWhenItChanges) {
    ready();
    // ready() left the switch on, so this call changes nothing and stays silent.
    await(session->setLocalEnabled(true));
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(events.empty());
    await(session->setLocalEnabled(false));
    // The peer is told through a new hello, and the local side gets an availability event.
    EXPECT_EQ(sent, std::vector<Frame>{Frame{RemoteClipboardHello(false)}});
    EXPECT_EQ(events, std::vector<Event>{availability(false)});
    await(session->close());
    await(session->setLocalEnabled(true));
    EXPECT_EQ(events.size(), 1u);  // closed: still unavailable
}

// Sending

TEST_F(RemoteClipboardSessionTest, AChangeGoesOutOnceAndAReceivedOneNotAtAll) {
    ready();
    const auto text = RemoteClipboardContent::text("hi");
    await(session->localClipboardChanged(text));
    // Same digest as the call before, so no second offer goes out.
    await(session->localClipboardChanged(text));
    ASSERT_EQ(offerIds().size(), 1u);
    EXPECT_EQ(sentOf<Frame::Chunk>().size(), 1u);
    deliver(Frame{Frame::Result{offerIds()[0], true}});
    EXPECT_EQ(events, (std::vector<Event>{Event{Event::Delivered{offerIds()[0], false}}}));

    const auto incoming = RemoteClipboardContent::text("from the peer");
    // The payload arrives from the peer and is applied. Reporting it as a local change afterwards
    // must not send it back, or the two devices would echo it to each other.
    for (const Frame& frame : RemoteClipboardCodec::frames(incoming, "peer-1")) deliver(frame);
    ASSERT_EQ(applied.size(), 1u);
    await(session->localClipboardChanged(incoming));
    EXPECT_EQ(offerIds().size(), 1u);

    const auto counters = await(session->counters());
    EXPECT_EQ(counters.sent, 1);
    // Two bytes for "hi"; the suppressed calls add nothing.
    EXPECT_EQ(counters.sentBytes, 2);
    EXPECT_EQ(counters.received, 1);
}

TEST_F(RemoteClipboardSessionTest, ANewerAutomaticChangeStopsTheOlderSilently) {
    ready();
    sendTakes = 10ms;
    auto a = begin(session->localClipboardChanged(png(40'000, 1)));  // offer and three chunks
    // By now the first chunk has also been handed to the channel, where it takes another 10 ms. It
    // can't be called back, hence the allowance of one chunk below.
    clock.advance(10ms);                                              // the offer is out
    auto b = begin(session->localClipboardChanged(png(100, 2)));
    clock.advance(1s);
    EXPECT_TRUE(a->succeeded());
    EXPECT_TRUE(b->succeeded());
    const auto ids = offerIds();
    ASSERT_EQ(ids.size(), 2u);
    std::size_t chunksOfA = 0;
    for (const auto& chunk : sentOf<Frame::Chunk>()) chunksOfA += chunk.changeId == ids[0];
    EXPECT_LE(chunksOfA, 1u);  // at most the chunk already handed over
    EXPECT_TRUE(events.empty());
    // A result for the dropped transfer is ignored: no event and no count.
    deliver(Frame{Frame::Result{ids[0], true}});
    EXPECT_TRUE(events.empty());
    deliver(Frame{Frame::Result{ids[1], true}});
    EXPECT_EQ(events, (std::vector<Event>{Event{Event::Delivered{ids[1], false}}}));
    EXPECT_EQ(await(session->counters()).sent, 1);
}

// An automatic transfer still waiting for its result is forgotten when the next change goes out.
// An explicit one stays open, because the user asked for it and is owed an outcome.
TEST_F(RemoteClipboardSessionTest, AFinishedAutomaticChangeIsDroppedByTheNextButAnExplicitOneIsKept) {
    ready();
    auto explicitId = await(session->sendExplicit(RemoteClipboardContent::text("asked")));
    ASSERT_TRUE(explicitId);
    await(session->localClipboardChanged(RemoteClipboardContent::text("a")));
    await(session->localClipboardChanged(RemoteClipboardContent::text("b")));
    const auto ids = offerIds();
    ASSERT_EQ(ids.size(), 3u);
    deliver(Frame{Frame::Result{ids[1], true}});  // dropped by "b"
    deliver(Frame{Frame::Result{*explicitId, false, RemoteClipboardReason::writeFailed()}});
    // A rejection without a reason is reported as "invalid".
    deliver(Frame{Frame::Result{ids[2], false}});
    EXPECT_EQ(events, (std::vector<Event>{sendFailed(*explicitId, "write_failed", true),
                                          sendFailed(ids[2], "invalid", false)}));
    // The explicit one and "b"; the dropped "a" counts as neither sent nor failed.
    EXPECT_EQ(await(session->counters()).failed, 2);
}

TEST_F(RemoteClipboardSessionTest, AnExplicitSendOvertakenWhileSendingIsSuperseded) {
    ready();
    sendTakes = 10ms;
    auto a = begin(session->sendExplicit(png(40'000, 1)));
    clock.advance(10ms);
    auto b = begin(session->localClipboardChanged(png(100, 2)));
    clock.advance(1s);
    ASSERT_TRUE(a->succeeded());
    // Unlike an automatic transfer, the explicit one reports its end with an event, and the caller
    // gets no id.
    EXPECT_EQ(a->value(), std::nullopt);
    const auto ids = offerIds();
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(events, std::vector<Event>{sendFailed(ids[0], "superseded", true)});
    // The outcome has been reported already, so a late result adds nothing.
    deliver(Frame{Frame::Result{ids[0], true}});
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(RemoteClipboardSessionTest, ClosingWhileSendingStopsAnExplicitTransferAsUnavailable) {
    ready();
    sendTakes = 10ms;
    auto a = begin(session->sendExplicit(png(40'000, 1)));
    // The offer is still in the channel here. It completes, which is why one frame counts as sent,
    // but no chunk follows.
    await(session->close());
    clock.advance(1s);
    ASSERT_TRUE(a->succeeded());
    EXPECT_EQ(a->value(), std::nullopt);
    EXPECT_EQ(events, std::vector<Event>{sendFailed(offerIds()[0], "unavailable", true)});
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(RemoteClipboardSessionTest, PayloadsOutsideTheLimitsAreSkipped) {
    struct Case {
        const char* name;
        std::int64_t peerMaxText;
        RemoteClipboardContent content;
        const char* reason;
    };
    // The first two miss a limit by one: 4,194,305 bytes against 4,194,304, and 11 characters
    // against the peer's 10. The peer's limit applies even where the protocol would allow more.
    // Empty text counts as an unsupported type, not as a size problem.
    const std::vector<Case> cases{
        {"png above the protocol limit", RemoteClipboardPolicy::maxTextBytes, png(4'194'305), "too_large"},
        {"text above the peer's limit", 10, RemoteClipboardContent::text("eleven byte"), "too_large"},
        {"empty text", RemoteClipboardPolicy::maxTextBytes, RemoteClipboardContent::text(""), "unsupported_type"},
        {"another type", RemoteClipboardPolicy::maxTextBytes, RemoteClipboardContent("public.tiff", {1, 2}),
         "unsupported_type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new session per case starts its counters at zero, so skipped is 2 each time.
        make();
        peerHello(true, c.peerMaxText);
        events.clear();
        await(session->localClipboardChanged(c.content));
        EXPECT_EQ(await(session->sendExplicit(c.content)), std::nullopt);
        // No change id, since no transfer was begun. The automatic attempt doesn't keep the
        // explicit one from being judged and reported too.
        EXPECT_EQ(events, (std::vector<Event>{sendFailed(std::nullopt, c.reason, false),
                                              sendFailed(std::nullopt, c.reason, true)}));
        EXPECT_EQ(await(session->counters()).skipped, 2);
        EXPECT_TRUE(sent.empty());
    }
}

TEST_F(RemoteClipboardSessionTest, BackPressureIsRetriedTwoHundredFiftyTimes) {
    ready();
    refuse = pushBack;
    auto a = begin(session->localClipboardChanged(RemoteClipboardContent::text("x")));
    // 300 steps are 12 s. 250 attempts need 249 pauses of 40 ms, or 9.96 s, which ends before the
    // 20 s result timeout, so the reason is unavailable and not timeout.
    for (int i = 0; i < 300; ++i) clock.advance(40ms);
    EXPECT_TRUE(a->succeeded());
    EXPECT_EQ(attempts.size(), 250u);
    ASSERT_EQ(events.size(), 1u);
    const auto* failed = std::get_if<Event::SendFailed>(&events[0].value);
    ASSERT_NE(failed, nullptr);
    // The transfer had already been given its id when the channel gave up, unlike a payload that
    // is skipped.
    EXPECT_TRUE(failed->changeId.has_value());
    EXPECT_EQ(failed->reason, RemoteClipboardReason::unavailable());
    EXPECT_EQ(await(session->counters()).failed, 1);
}

TEST_F(RemoteClipboardSessionTest, BackPressureThatClearsSendsTheSameFrameAgain) {
    ready();
    int refusals = 3;
    refuse = [&](const Frame&) {
        // The count drops after the comparison: 3, 2 and 1 throw, and from 0 on frames pass.
        if (refusals-- > 0) throw RemoteTransportError::dataChannelBackpressure();
    };
    auto a = begin(session->sendExplicit(RemoteClipboardContent::text("x")));
    clock.advance(1s);
    ASSERT_TRUE(a->succeeded());
    EXPECT_TRUE(a->value().has_value());
    ASSERT_EQ(attempts.size(), 5u);  // the offer four times, then the chunk
    EXPECT_EQ(attempts[0], attempts[3]);
    // Three pauses of 40 ms between the first attempt and the fourth.
    EXPECT_EQ(attemptTimes[3] - attemptTimes[0], 120ms);
}

TEST_F(RemoteClipboardSessionTest, AnyOtherChannelErrorFailsAtOnce) {
    ready();
    refuse = refuseAll;
    EXPECT_EQ(await(session->sendExplicit(RemoteClipboardContent::text("x"))), std::nullopt);
    // No retry: back-pressure is the error worth waiting out.
    EXPECT_EQ(attempts.size(), 1u);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<Event::SendFailed>(events[0].value).reason, RemoteClipboardReason::unavailable());
}

TEST_F(RemoteClipboardSessionTest, NoResultInTimeIsOneTimeout) {
    ready();
    await(session->localClipboardChanged(RemoteClipboardContent::text("x")));
    const std::string id = offerIds().at(0);
    // Stops one millisecond short to pin the limit at exactly 20 s.
    clock.advance(20s - 1ms);
    EXPECT_TRUE(events.empty());
    clock.advance(1ms);
    EXPECT_EQ(events, std::vector<Event>{sendFailed(id, "timeout", false)});
    deliver(Frame{Frame::Result{id, true}});
    // Another 40 s would bring out a second timer for the same transfer.
    clock.advance(40s);
    EXPECT_EQ(events.size(), 1u);
    EXPECT_EQ(await(session->counters()).failed, 1);
}

TEST_F(RemoteClipboardSessionTest, TheTimeoutRunsFromTheStartOfTheTransfer) {
    ready();
    sendTakes = 15s;  // the offer and the chunk together take 30 s
    auto a = begin(session->sendExplicit(RemoteClipboardContent::text("slow")));
    // The offer took until 15 s, and the chunk is still under way when the timeout strikes at 20
    // s. Counting from the last frame would put it at 50 s.
    clock.advance(20s);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<Event::SendFailed>(events[0].value).reason, RemoteClipboardReason::timeout());
    clock.advance(10s);
    ASSERT_TRUE(a->succeeded());
    // The timeout doesn't stop the sending: the chunk finishes at 30 s and the caller still gets
    // the id.
    EXPECT_TRUE(a->value().has_value());
    deliver(Frame{Frame::Result{*a->value(), true}});
    EXPECT_EQ(events.size(), 1u);
    // Counted as sent although the timeout was reported; the late result brings no second event.
    EXPECT_EQ(await(session->counters()).sent, 1);
}

TEST_F(RemoteClipboardSessionTest, ClosingCancelsTheTimeouts) {
    ready();
    await(session->localClipboardChanged(RemoteClipboardContent::text("x")));
    await(session->close());
    clock.advance(1min);
    EXPECT_TRUE(events.empty());
    // The waits themselves are gone, not merely ignored when they fire.
    EXPECT_EQ(clock.pendingWaits(), 0u);
}

// Receiving

TEST_F(RemoteClipboardSessionTest, AnAppliedPayloadIsReportedBeforeItsResultGoesOut) {
    ready();
    const auto content = png(20'000);
    for (const Frame& frame : RemoteClipboardCodec::frames(content, "peer-1")) deliver(frame);
    ASSERT_EQ(applied, std::vector<RemoteClipboardContent>{content});
    // The local event comes before the result goes out to the peer.
    EXPECT_EQ(log, (std::vector<std::string>{"event", "frame"}));
    EXPECT_EQ(events, (std::vector<Event>{Event{Event::Received{"public.png", 20'000}}}));
    EXPECT_EQ(sent, (std::vector<Frame>{Frame{Frame::Result{"peer-1", true}}}));
    const auto counters = await(session->counters());
    EXPECT_EQ(counters.received, 1);
    EXPECT_EQ(counters.receivedBytes, 20'000);
}

TEST_F(RemoteClipboardSessionTest, AFailedApplyIsAWriteFailure) {
    ready();
    applyResult = false;
    for (const Frame& frame : RemoteClipboardCodec::frames(RemoteClipboardContent::text("x"), "peer-1")) deliver(frame);
    // The peer learns the same reason as the local side, and the failure is counted under failed.
    EXPECT_EQ(events, (std::vector<Event>{Event{Event::ReceiveFailed{RemoteClipboardReason::writeFailed()}}}));
    EXPECT_EQ(sent, (std::vector<Frame>{Frame{Frame::Result{"peer-1", false, RemoteClipboardReason::writeFailed()}}}));
    EXPECT_EQ(await(session->counters()).failed, 1);
}

TEST_F(RemoteClipboardSessionTest, RefusedTransfersAnswerRejectedAndDisabledOnesStayQuiet) {
    ready();
    auto frames = RemoteClipboardCodec::frames(RemoteClipboardContent::text("abc"), "peer-1");
    // Same length as "abc", so size and chunk count still fit the offer and the digest alone gives
    // it away.
    std::get<Frame::Chunk>(frames[1].value).data = {'a', 'b', 'd'};
    for (const Frame& frame : frames) deliver(frame);
    EXPECT_EQ(events, (std::vector<Event>{Event{Event::ReceiveFailed{RemoteClipboardReason::hashMismatch()}}}));
    EXPECT_EQ(sent, (std::vector<Frame>{Frame{Frame::Result{"peer-1", false, RemoteClipboardReason::hashMismatch()}}}));

    await(session->setLocalEnabled(false));
    // Switching off sent a hello and raised an availability event; both are cleared to leave the
    // answer to the next offer alone.
    events.clear();
    sent.clear();
    // The offer by itself is enough to be refused, before any chunk arrives. The peer gets an
    // answer, but there is no local event.
    deliver(RemoteClipboardCodec::frames(RemoteClipboardContent::text("abc"), "peer-2")[0]);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(sent, (std::vector<Frame>{Frame{Frame::Result{"peer-2", false, RemoteClipboardReason::disabled()}}}));
    // The hash mismatch and the disabled offer both count as rejected.
    EXPECT_EQ(await(session->counters()).rejected, 2);
}

TEST_F(RemoteClipboardSessionTest, UndecodableFramesAreDropped) {
    ready();
    // Valid JSON without a type, then text that isn't JSON: the decoder raises a different kind of
    // error for each, and neither may escape from receive() or be counted.
    await(session->receive({'{', '}'}));
    await(session->receive({'x'}));
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(await(session->counters()), RemoteClipboardCounters{});
}

TEST_F(RemoteClipboardSessionTest, AfterCloseNothingIsReceivedOrSent) {
    ready();
    await(session->close());
    for (const Frame& frame : RemoteClipboardCodec::frames(RemoteClipboardContent::text("x"), "peer-1")) deliver(frame);
    EXPECT_TRUE(applied.empty());
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(await(session->sendExplicit(RemoteClipboardContent::text("y"))), std::nullopt);
    // An explicit send after closing is still answered with an event, without an id because
    // nothing was started.
    EXPECT_EQ(events, std::vector<Event>{sendFailed(std::nullopt, "unavailable", true)});
    EXPECT_EQ(await(session->counters()).failed, 1);
}

TEST_F(RemoteClipboardSessionTest, TheSkippedNoticeIsSentOncePerClipboardWithoutRetries) {
    ready();
    refuse = pushBack;
    // The digest identifies the clipboard. The size is twice the text limit of 1,048,576.
    await(session->localClipboardSkipped("public.utf8-plain-text", 2'097'152, std::string(64, 'a')));
    EXPECT_EQ(attempts.size(), 1u);
    refuse = nullptr;
    // The channel accepts frames again, yet the same digest isn't announced a second time: the
    // refused attempt used up its one notice.
    await(session->localClipboardSkipped("public.utf8-plain-text", 2'097'152, std::string(64, 'a')));
    EXPECT_EQ(attempts.size(), 1u);
    await(session->localClipboardSkipped("public.utf8-plain-text", 2'097'153, std::string(64, 'b')));
    EXPECT_EQ(sent, (std::vector<Frame>{Frame{Frame::Skipped{"public.utf8-plain-text", 2'097'153,
                                                              RemoteClipboardReason::tooLarge()}}}));
    EXPECT_TRUE(events.empty());
    // Two clipboards from three calls, and the refused notice doesn't count as a failure.
    EXPECT_EQ(await(session->counters()).skipped, 2);
    EXPECT_EQ(await(session->counters()).failed, 0);
}

TEST_F(RemoteClipboardSessionTest, APeersSkippedNoticeIsReported) {
    ready();
    // The peer's notice becomes a local event with its type, size and reason unchanged.
    deliver(Frame{Frame::Skipped{"public.png", 5'000'000, RemoteClipboardReason::tooLarge()}});
    EXPECT_EQ(events, (std::vector<Event>{
                          Event{Event::PeerSkipped{"public.png", 5'000'000, RemoteClipboardReason::tooLarge()}}}));
}

TEST_F(RemoteClipboardSessionTest, TheBaselineIsNotSent) {
    ready();
    const auto content = RemoteClipboardContent::text("before");
    // Marks what was on the clipboard beforehand as already seen, so it isn't sent as if the user
    // had just copied it.
    await(session->setBaseline(content.sha256()));
    await(session->localClipboardChanged(content));
    EXPECT_TRUE(sent.empty());
    // Observing an empty clipboard forgets the baseline, so copying the same text again counts as
    // a change and is offered.
    await(session->observeWithoutSending(std::nullopt));
    await(session->localClipboardChanged(content));
    EXPECT_EQ(offerIds().size(), 1u);
}

}  // namespace
}  // namespace lumorra::protocol
