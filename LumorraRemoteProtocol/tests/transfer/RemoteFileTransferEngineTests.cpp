/*
 * Checks the engine one step at a time under a manual clock, so work and time move only when a
 * test runs them. Tests seed records through the access class, attach a recording link, feed
 * encoded frames to receive, run until idle, and then compare what reached the link with the
 * engine's states and notices. The fixture collects notices, diagnostics and revealed paths
 * through the engine's callbacks. The cases follow the life of a link: frames that wait for it,
 * sends that stall or fail, replies, peer requests, closing, and the release of the engine itself.
 */
#include "LumorraRemoteProtocol/transfer/RemoteFileTransferEngine.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/files/FileSystem.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraRemoteProtocol/files/RemoteFileFrameCodec.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportError.h"
#include "tests/transfer/RemoteFileTransferEngineTestAccess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::protocol {
namespace {

using namespace std::chrono_literals;
using lumorra::testing::ManualClock;
using lumorra::testing::TestTask;
using Access = RemoteFileTransferEngineTestAccess;
using Engine = RemoteFileTransferEngine;
using Reply = Access::Reply;
using M = RemoteFileMessage;
using State = RemoteFileTransferState;
namespace asio = core::asio;

// A link that records what it was handed; it can refuse with back-pressure a number of times, or fail.
struct Wire {
    // Holds only accepted frames, while calls also counts refused attempts. Three refusals
    // followed by a success leave calls at 4 and one frame here.
    std::vector<std::vector<std::uint8_t>> frames;
    int calls = 0;
    int backpressure = 0;  // the next this many calls throw back-pressure
    std::optional<std::string> failure;

    std::vector<RemoteFileMessage> messages() const {
        std::vector<RemoteFileMessage> decoded;
        for (const auto& frame : frames) decoded.push_back(std::get<RemoteFileMessage>(RemoteFileFrameCodec::decode(frame).value));
        return decoded;
    }
};

// The two kinds of refusal mean different things to the engine: back-pressure is retried over the
// same link, another error ends the binding. The wire is shared with the test, which can therefore
// switch its behaviour after attaching.
Engine::Sender senderOver(std::shared_ptr<Wire> wire) {
    return [wire](std::vector<std::uint8_t> frame) -> asio::awaitable<void> {
        ++wire->calls;
        if (wire->backpressure > 0) {
            --wire->backpressure;
            throw RemoteTransportError::dataChannelBackpressure();
        }
        if (wire->failure) throw RemoteTransportError(*wire->failure);
        wire->frames.push_back(std::move(frame));
        co_return;
    };
}

std::vector<std::uint8_t> frameOf(RemoteFileMessage message) { return RemoteFileFrameCodec::encode(message); }

core::Uuid uuid(std::uint8_t n) {
    std::array<std::uint8_t, 16> bytes{};
    bytes[15] = n;
    return core::Uuid(bytes);
}

// These two belong together: in these tests a request n is answered by the refusal with the same
// id, which makes it a cheap probe for whether a frame was handled and over which link.
RemoteFileMessage listRequest(std::uint8_t n) { return {M::List{uuid(n), RemoteFileRoot::downloads(), {}}}; }
RemoteFileMessage listRefusal(std::uint8_t n) { return {M::ListFailed{uuid(n), RemoteFileTransferFailure::unsupported()}}; }

// The size of 10 matches the ten digits that sourceFile writes, so an item and its file agree when
// the engine really offers it.
RemoteFileTransferItem itemOf(std::uint8_t n, RemoteFileTransferDirection direction, State state) {
    return {uuid(n), direction, "f" + std::to_string(n), 10, 0, state};
}

class RemoteFileTransferEngineTest : public ::testing::Test {
protected:
    // The engines a test dropped end every wait they started; running the contexts lets each coroutine
    // finish instead of being destroyed suspended with the runtime.
    void TearDown() override { clock.runUntilIdle(); }

    // The callbacks write into the fixture through this, so an engine must not call them after the
    // fixture is gone. The clock is the manual one, so none of the durations passes in real time.
    std::shared_ptr<Engine> make(RemoteFileTransferRole role) {
        RemoteFileTransferStorage storage{home.path() / "received", home.path() / "partials",
                                          [](const std::filesystem::path&) { return std::optional<std::uint64_t>(); }};
        return Engine::create({runtime.workers(), runtime.blocking(), clock, core::FileSystem::system()},
                              std::move(role), std::move(storage), 90s, 60s, 120s, 60s,
                              [this](const RemoteFileTransferDiagnostic& d) { diagnostics.push_back(d); },
                              [this](const std::vector<RemoteFileTransferItem>& items) { notices.push_back(items); });
    }
    std::shared_ptr<Engine> makeHost() {
        // With nullptr as its first argument this host refuses listings as unsupported, which the
        // inbox tests rely on. Reveals are noted down in place of showing anything.
        return make(RemoteFileTransferRole::host(nullptr, [this](const std::filesystem::path& url) { revealed.push_back(url); }));
    }

    // Runs an operation to its end without moving the time. One that has to wait for a timer fails
    // the done check here; tests that need such a wait start a TestTask themselves and advance the
    // clock.
    template <class T>
    T await(asio::awaitable<T> op) {
        TestTask<T> task(runtime.main(), std::move(op));
        clock.runUntilIdle();
        EXPECT_TRUE(task.done());
        if constexpr (!std::is_void_v<T>) return task.value();
    }

    void attach(const std::shared_ptr<Engine>& engine, const std::shared_ptr<Wire>& link) {
        await(engine->attach(senderOver(link)));
    }

    std::filesystem::path sourceFile(const std::string& name) {
        const auto path = home.path() / name;
        std::ofstream(path) << "0123456789";
        return path;
    }

    // Asks through the public item list, so it sees what a user of the engine would see. A missing
    // id fails the test and yields a default state, which lets the remaining checks run.
    State stateOf(const std::shared_ptr<Engine>& engine, std::uint8_t n) {
        for (const auto& item : await(engine->items()))
            if (item.id == uuid(n)) return item.state;
        ADD_FAILURE() << "no item " << int(n);
        return {};
    }

    // The declaration order matters: the clock is built on the runtime, and members are destroyed
    // in reverse, so the runtime outlasts everything declared after it.
    core::Runtime runtime{0, 0};
    ManualClock clock{runtime};
    lumorra::testing::TemporaryHome home;
    std::shared_ptr<Wire> wire = std::make_shared<Wire>();
    std::vector<std::vector<RemoteFileTransferItem>> notices;
    std::vector<RemoteFileTransferDiagnostic> diagnostics;
    std::vector<std::filesystem::path> revealed;
};

// --- inbox and outbox across link changes

TEST_F(RemoteFileTransferEngineTest, FramesWaitForTheFirstLinkAndMessagesQueuedBeforeItNeverLeave) {
    auto engine = makeHost();
    // The contrast under test: an outgoing message belongs to the binding current when it was
    // queued, so 9 must be missing below, whereas received frames are kept and answered in order
    // once a link exists.
    await(Access::queue(engine, {listRefusal(9)}));
    engine->receive(frameOf(listRequest(1)));
    engine->receive({0xFF, 0x00});  // undecodable: dropped without an answer
    engine->receive(frameOf(listRequest(2)));
    clock.runUntilIdle();
    EXPECT_EQ(wire->calls, 0);

    attach(engine, wire);
    EXPECT_EQ(wire->messages(), (std::vector<RemoteFileMessage>{listRefusal(1), listRefusal(2)}));
}

TEST_F(RemoteFileTransferEngineTest, AfterDetachAFrameWaitsForTheNextLinkAndAfterCloseItIsDropped) {
    auto engine = makeHost();
    attach(engine, wire);
    await(engine->detach());
    EXPECT_FALSE(await(engine->isAttached()));
    engine->receive(frameOf(listRequest(3)));
    clock.runUntilIdle();
    EXPECT_TRUE(wire->frames.empty());

    // A second wire keeps the links apart, so the answer to frame 3 can be shown to have gone to
    // the new one only.
    auto next = std::make_shared<Wire>();
    attach(engine, next);
    EXPECT_EQ(next->messages(), std::vector<RemoteFileMessage>{listRefusal(3)});

    await(engine->close());
    engine->receive(frameOf(listRequest(4)));
    attach(engine, next);  // does nothing once closed
    EXPECT_FALSE(await(engine->isAttached()));
    // Still just the refusal of frame 3: neither frame 4 nor the attach after closing produced
    // anything.
    EXPECT_EQ(next->frames.size(), 1u);
}

TEST_F(RemoteFileTransferEngineTest, AFrameParkedWhileDetachedIsDroppedWhenTheEngineCloses) {
    auto engine = makeHost();
    attach(engine, wire);
    await(engine->detach());
    engine->receive(frameOf(listRequest(1)));
    // Lets the engine take the frame in and park on it, so that close meets a frame that is
    // already waiting.
    clock.runUntilIdle();
    await(engine->close());
    EXPECT_TRUE(wire->frames.empty());
}

// --- sending

TEST_F(RemoteFileTransferEngineTest, BackpressureIsRetriedEveryFourMilliseconds) {
    auto engine = makeHost();
    attach(engine, wire);
    // Attempts fall at 0, 4, 8 and 12 ms. The first three are refused, so 11 ms after the start
    // there are three calls and no frame, and one millisecond later the fourth gets through.
    wire->backpressure = 3;
    engine->receive(frameOf(listRequest(1)));
    clock.runUntilIdle();
    EXPECT_EQ(wire->calls, 1);
    clock.advance(11ms);
    EXPECT_EQ(wire->calls, 3);
    EXPECT_TRUE(wire->frames.empty());
    clock.advance(1ms);
    EXPECT_EQ(wire->calls, 4);
    EXPECT_EQ(wire->messages(), std::vector<RemoteFileMessage>{listRefusal(1)});
    EXPECT_TRUE(await(engine->isAttached()));
}

TEST_F(RemoteFileTransferEngineTest, ASendCancelledDuringBackpressureGivesUpWithoutRetrying) {
    auto engine = makeHost();
    attach(engine, wire);
    wire->backpressure = 1000;
    const std::uint64_t epoch = await(Access::epoch(engine));
    // Sent directly and not through the outbox, so that the test owns the task and can cancel it
    // in the middle of the pause.
    TestTask<Access::SendOutcome> send(runtime.main(), Access::sendFrame(engine, frameOf(listRefusal(1)), epoch));
    clock.runUntilIdle();
    EXPECT_EQ(wire->calls, 1);
    send.cancel();
    clock.runUntilIdle();
    ASSERT_TRUE(send.done());
    // The cancelled send may end as a cancelled task or return an outcome; both are accepted, as
    // long as the outcome is notSent.
    if (!send.cancelled()) {
        EXPECT_EQ(send.value(), Access::SendOutcome::notSent);
    }
    // Time for 25 retries at 4 ms each, so an unchanged count shows that the pause was given up.
    // Giving up is not a link failure, and the engine stays attached.
    clock.advance(100ms);
    EXPECT_EQ(wire->calls, 1);
    EXPECT_TRUE(await(engine->isAttached()));
}

TEST_F(RemoteFileTransferEngineTest, AFailedSendEndsTheBindingAndNothingOfItReachesTheNextLink) {
    auto engine = makeHost();
    await(Access::addOutgoing(engine, itemOf(1, RemoteFileTransferDirection::outgoing, State::transferring()),
                              sourceFile("f1")));
    attach(engine, wire);
    // The two waits stand for work in progress on the link; both have to be answered when it
    // fails, or their callers would hang until a time-out.
    TestTask<Reply> reply(runtime.main(), Access::awaitReply(engine, uuid(1), 90s));
    TestTask<Access::ListResult> listing(runtime.main(), Access::awaitListing(engine, uuid(7)));
    clock.runUntilIdle();
    const std::uint64_t epoch = await(Access::epoch(engine));

    // An error other than back-pressure, so a single failed call is enough to end the binding.
    wire->failure = "webrtc_data_channel_closed";
    const std::size_t noticesBefore = notices.size();
    // Both messages are queued under the same epoch. The first fails and raises the epoch by one,
    // so the second is out of date before its turn and never reaches the wire.
    await(Access::queue(engine, {listRefusal(1), listRefusal(2)}));

    EXPECT_FALSE(await(engine->isAttached()));
    EXPECT_EQ(await(Access::epoch(engine)), epoch + 1);
    // One notice covers the whole loss of the link.
    EXPECT_EQ(notices.size(), noticesBefore + 1);
    EXPECT_EQ(reply.value(), Reply{Reply::LinkLost{}});
    EXPECT_EQ(listing.value(), Access::ListResult{RemoteFileTransferFailure::connectionLost()});
    EXPECT_EQ(stateOf(engine, 1), State::waitingForConnection());
    EXPECT_EQ(wire->calls, 1);  // the second message belonged to the lost binding

    auto next = std::make_shared<Wire>();
    attach(engine, next);
    // Uses the epoch remembered from the lost binding, so the send is turned away before it
    // touches the new link.
    EXPECT_EQ(await(Access::sendFrame(engine, frameOf(listRefusal(3)), epoch)), Access::SendOutcome::notSent);
    // Only the requeued transfer's new offer reached the next link.
    ASSERT_EQ(next->calls, 1);
    EXPECT_EQ(std::get<M::Offer>(next->messages()[0].value).id, uuid(1));
    EXPECT_EQ(stateOf(engine, 1), State::preparing());
}

// --- replies

TEST_F(RemoteFileTransferEngineTest, AnEarlyReplyIsKeptOnlyForALiveOutgoingTransfer) {
    auto engine = makeHost();
    await(Access::addOutgoing(engine, itemOf(1, RemoteFileTransferDirection::outgoing, State::preparing())));
    await(Access::addOutgoing(engine, itemOf(2, RemoteFileTransferDirection::outgoing, State::done())));
    attach(engine, wire);
    // The replies come in before anyone waits for them. Transfer 1 is live, 2 is already done and
    // 3 is unknown, so only the first reply has a run that may still ask for it.
    for (std::uint8_t n : {1, 2, 3}) engine->receive(frameOf({M::Accept{uuid(n), 4}}));
    clock.runUntilIdle();

    // Answered from the kept reply without moving the clock. For 2 and 3 nothing was kept, so
    // their waits last the full five seconds and time out.
    EXPECT_EQ(await(Access::awaitReply(engine, uuid(1), 5s)), Reply{Reply::Accepted{4}});
    for (std::uint8_t n : {2, 3}) {
        TestTask<Reply> wait(runtime.main(), Access::awaitReply(engine, uuid(n), 5s));
        clock.advance(5s);
        EXPECT_EQ(wait.value(), Reply{Reply::Timeout{}}) << int(n);
    }
}

TEST_F(RemoteFileTransferEngineTest, ASecondWaitAnswersTheFirstCancelledAndAStaleTimeoutLeavesItAlone) {
    auto engine = makeHost();
    await(Access::addOutgoing(engine, itemOf(1, RemoteFileTransferDirection::outgoing, State::preparing())));
    attach(engine, wire);

    TestTask<Reply> first(runtime.main(), Access::awaitReply(engine, uuid(1), 1s));
    clock.runUntilIdle();
    // Same id, so this wait takes the place of the first, which has to be answered at once because
    // no reply can reach it any more.
    TestTask<Reply> second(runtime.main(), Access::awaitReply(engine, uuid(1), 10s));
    clock.runUntilIdle();
    EXPECT_EQ(first.value(), Reply{Reply::Cancelled{}});

    clock.advance(2s);  // the first wait's time-out fires with a token that is no longer there
    // Two seconds are past the first wait's limit of one but well short of the second's ten. A
    // time-out matched by id alone would have ended the wrong wait here.
    EXPECT_FALSE(second.done());
    engine->receive(frameOf({M::Done{uuid(1), "a.txt"}}));
    clock.runUntilIdle();
    EXPECT_EQ(second.value(), Reply{Reply::Done{"a.txt"}});
}

TEST_F(RemoteFileTransferEngineTest, RejectAndFailedAnswerTheWaitOfAnOutgoingTransfer) {
    auto engine = makeHost();
    await(Access::addOutgoing(engine, itemOf(1, RemoteFileTransferDirection::outgoing, State::preparing())));
    attach(engine, wire);
    TestTask<Reply> rejected(runtime.main(), Access::awaitReply(engine, uuid(1), 5s));
    clock.runUntilIdle();
    engine->receive(frameOf({M::Reject{uuid(1), RemoteFileTransferFailure::diskFull()}}));
    clock.runUntilIdle();
    EXPECT_EQ(rejected.value(), Reply{Reply::Rejected{RemoteFileTransferFailure::diskFull()}});

    // A reply uses up the wait it answers, so the next message needs a new one. The same transfer
    // can serve again because the answer goes to the waiter and the record stays live.
    TestTask<Reply> failed(runtime.main(), Access::awaitReply(engine, uuid(1), 5s));
    clock.runUntilIdle();
    engine->receive(frameOf({M::Failed{uuid(1), RemoteFileTransferFailure::hashMismatch()}}));
    clock.runUntilIdle();
    EXPECT_EQ(failed.value(), Reply{Reply::Failed{RemoteFileTransferFailure::hashMismatch()}});
}

TEST_F(RemoteFileTransferEngineTest, APeerFailureOrARejectedFetchEndsTheIncomingTransferWithoutAnAnswer) {
    auto engine = makeHost();
    // Attached first: attaching asks again for a fetch that has no offer yet.
    attach(engine, wire);
    await(Access::addIncoming(engine, itemOf(1, RemoteFileTransferDirection::incoming, State::transferring())));
    // Seeded as a fetch, since a Reject is the peer's answer to something this side asked for.
    await(Access::addIncoming(engine, itemOf(2, RemoteFileTransferDirection::incoming, State::preparing()), true));
    engine->receive(frameOf({M::Failed{uuid(1), RemoteFileTransferFailure::ioError()}}));
    engine->receive(frameOf({M::Reject{uuid(2), RemoteFileTransferFailure::notFound()}}));
    clock.runUntilIdle();

    EXPECT_EQ(stateOf(engine, 1), State::failed(RemoteFileTransferFailure::ioError()));
    EXPECT_EQ(stateOf(engine, 2), State::failed(RemoteFileTransferFailure::notFound()));
    ASSERT_EQ(diagnostics.size(), 2u);
    EXPECT_EQ(diagnostics[0].outcome, "io_error");
    EXPECT_EQ(diagnostics[1].outcome, "not_found");
    // The peer reported the failure itself, so nothing is sent back.
    EXPECT_TRUE(wire->frames.empty());
}

// --- link changes and the peer's requests

TEST_F(RemoteFileTransferEngineTest, AttachingOverALinkParksFirstThenRequeuesOutgoingTransfers) {
    auto engine = makeHost();
    await(Access::addOutgoing(engine, itemOf(1, RemoteFileTransferDirection::outgoing, State::transferring()),
                              sourceFile("f1")));
    await(Access::addOutgoing(engine, itemOf(2, RemoteFileTransferDirection::outgoing, State::waitingForConnection()),
                              sourceFile("f2")));
    await(Access::addOutgoing(engine, itemOf(3, RemoteFileTransferDirection::outgoing, State::done())));
    await(Access::addIncoming(engine, itemOf(4, RemoteFileTransferDirection::incoming, State::transferring())));
    attach(engine, wire);
    EXPECT_EQ(stateOf(engine, 2), State::preparing());  // requeued and started at once
    // Stands in for the running transfer 1, whose wait must end when the link is replaced without
    // a detach in between.
    TestTask<Reply> reply(runtime.main(), Access::awaitReply(engine, uuid(1), 90s));
    clock.runUntilIdle();
    const std::size_t noticesBefore = notices.size();

    auto next = std::make_shared<Wire>();
    attach(engine, next);
    EXPECT_EQ(reply.value(), Reply{Reply::LinkLost{}});
    ASSERT_GT(notices.size(), noticesBefore);
    const std::vector<State> parked{State::queued(), State::queued(), State::done(), State::waitingForConnection()};
    // Looks at the first notice after the attach, because a later query would already show
    // transfer 1 being offered again. Transfers appear in the order they were seeded, so id n is
    // at index n - 1. Outgoing ones go back to queued, the finished one is untouched, and the
    // incoming one stays parked.
    for (std::uint8_t n = 1; n <= 4; ++n) EXPECT_EQ(notices[noticesBefore][n - 1].state, parked[n - 1]) << int(n);
    // The pump then offers them again, first in order first, one at a time.
    ASSERT_EQ(next->calls, 1);
    EXPECT_EQ(std::get<M::Offer>(next->messages()[0].value).id, uuid(1));
    // Transfer 2 was being prepared on the old link but now has to wait its turn behind transfer
    // 1.
    EXPECT_EQ(stateOf(engine, 2), State::queued());
}

TEST_F(RemoteFileTransferEngineTest, RequestsThatAreNotServedAreRefusedAndStrayAnswersChangeNothing) {
    auto engine = make(RemoteFileTransferRole::controller());
    // A finished incoming file with a local path is what a host would reveal, so an empty list
    // below is owed to the controller role and not to an unsuitable item.
    await(Access::addIncoming(engine, [] {
        auto item = itemOf(5, RemoteFileTransferDirection::incoming, State::done());
        item.localURL = "/tmp/x";
        return item;
    }()));
    attach(engine, wire);
    const std::size_t noticesBefore = notices.size();
    // Nobody asked for listing 8, so neither answer finds a waiter and both are dropped.
    engine->receive(frameOf({M::Listing{uuid(8), RemoteFileListing{}}}));
    engine->receive(frameOf({M::ListFailed{uuid(8), RemoteFileTransferFailure::ioError()}}));
    engine->receive(frameOf({M::Reveal{uuid(5)}}));
    engine->receive(frameOf({M::Pause{uuid(5)}}));  // a version-2 kind
    engine->receive(frameOf({M::Fetch{uuid(6), RemoteFileRoot::downloads(), {"a"}}}));
    engine->receive(frameOf({M::Offer{uuid(7), "a", 1, std::string(64, 'a')}}));
    clock.runUntilIdle();

    EXPECT_EQ(notices.size(), noticesBefore);
    EXPECT_TRUE(revealed.empty());
    // Only the fetch and the offer expect an answer; each is rejected under its own id, in the
    // order of arrival.
    EXPECT_EQ(wire->messages(), (std::vector<RemoteFileMessage>{
                                    {M::Reject{uuid(6), RemoteFileTransferFailure::unsupported()}},
                                    {M::Reject{uuid(7), RemoteFileTransferFailure::unsupported()}}}));
}

TEST_F(RemoteFileTransferEngineTest, RevealOnTheHostShowsOnlyADoneReceivedFileWithALocalURL) {
    auto engine = makeHost();
    auto withURL = [](RemoteFileTransferItem item) {
        item.localURL = "/received/" + item.name;
        return item;
    };
    // Transfer 1 meets every condition and the others miss one each: 2 is unfinished, 3 has no
    // local path, 4 is outgoing, and 9 does not exist.
    await(Access::addIncoming(engine, withURL(itemOf(1, RemoteFileTransferDirection::incoming, State::done()))));
    await(Access::addIncoming(engine, withURL(itemOf(2, RemoteFileTransferDirection::incoming, State::transferring()))));
    await(Access::addIncoming(engine, itemOf(3, RemoteFileTransferDirection::incoming, State::done())));
    await(Access::addOutgoing(engine, withURL(itemOf(4, RemoteFileTransferDirection::outgoing, State::done()))));
    attach(engine, wire);
    for (std::uint8_t n : {1, 2, 3, 4, 9}) engine->receive(frameOf({M::Reveal{uuid(n)}}));
    clock.runUntilIdle();
    EXPECT_EQ(revealed, std::vector<std::filesystem::path>{"/received/f1"});
    EXPECT_TRUE(wire->frames.empty());
}

TEST_F(RemoteFileTransferEngineTest, ThePeersCancelEndsALiveTransferOnceWithADiagnostic) {
    auto engine = makeHost();
    await(Access::addOutgoing(engine, itemOf(1, RemoteFileTransferDirection::outgoing, State::transferring())));
    await(Access::addIncoming(engine, itemOf(2, RemoteFileTransferDirection::incoming, State::transferring())));
    await(Access::addOutgoing(engine, itemOf(3, RemoteFileTransferDirection::outgoing, State::done())));
    attach(engine, wire);
    TestTask<Reply> reply(runtime.main(), Access::awaitReply(engine, uuid(1), 90s));
    clock.runUntilIdle();
    // Moves the time on first, so the zeros in the expected diagnostics do not come merely from a
    // clock that stood still.
    clock.advance(1500ms);
    // The second cancel for 1 finds the transfer already ended, and 3 was done before, so four
    // messages lead to only two diagnostics.
    for (std::uint8_t n : {1, 2, 3, 1}) engine->receive(frameOf({M::Cancel{uuid(n)}}));
    clock.runUntilIdle();

    EXPECT_EQ(reply.value(), Reply{Reply::Cancelled{}});
    EXPECT_EQ(stateOf(engine, 1), State::cancelled());
    EXPECT_EQ(stateOf(engine, 2), State::cancelled());
    EXPECT_EQ(stateOf(engine, 3), State::done());
    EXPECT_EQ(diagnostics, (std::vector<RemoteFileTransferDiagnostic>{
                               {RemoteFileTransferDirection::outgoing, "peer_cancelled", 0, 0, 0},
                               {RemoteFileTransferDirection::incoming, "peer_cancelled", 0, 0, 0}}));
    EXPECT_TRUE(wire->frames.empty());
}

// --- closing

TEST_F(RemoteFileTransferEngineTest, CloseFailsWhatIsUnfinishedKeepsPartialsAndDeletesTemporarySources) {
    auto engine = makeHost();
    const auto temporaryDone = home.path() / "done.tmp";
    const auto temporaryFailed = home.path() / "failed.tmp";
    const auto kept = home.path() / "kept.txt";
    // The partial file of an incoming transfer is named after its id in upper case, so this one
    // belongs to transfer 4 below.
    const auto partial = home.path() / "partials" / (uuid(4).upperText() + ".part");
    std::filesystem::create_directories(partial.parent_path());
    for (const auto& path : {temporaryDone, temporaryFailed, kept, partial}) std::ofstream(path) << "x";

    // The last argument marks the source as temporary. Transfers 1 and 2 differ in how they end,
    // done and failed, to show that the source is deleted either way, while transfer 3 keeps its
    // file.
    await(Access::addOutgoing(engine, itemOf(1, RemoteFileTransferDirection::outgoing, State::done()), temporaryDone, true));
    await(Access::addOutgoing(engine, itemOf(2, RemoteFileTransferDirection::outgoing, State::transferring()),
                              temporaryFailed, true));
    await(Access::addOutgoing(engine, itemOf(3, RemoteFileTransferDirection::outgoing, State::queued()), kept, false));
    await(Access::addIncoming(engine, itemOf(4, RemoteFileTransferDirection::incoming, State::transferring())));
    attach(engine, wire);
    await(engine->detach());  // parks the incoming transfer
    EXPECT_EQ(stateOf(engine, 4), State::waitingForConnection());
    // Waits begun while detached are pending as well, and close has to answer them like those of a
    // live link.
    TestTask<Reply> reply(runtime.main(), Access::awaitReply(engine, uuid(2), 90s));
    TestTask<Access::ListResult> listing(runtime.main(), Access::awaitListing(engine, uuid(7)));
    clock.runUntilIdle();

    await(engine->close());
    const auto lost = State::failed(RemoteFileTransferFailure::connectionLost());
    const std::vector<State> states{State::done(), lost, lost, lost};
    // The finished transfer keeps its state and the other three fail with a lost connection,
    // wherever they stood. The item list can still be read after closing.
    for (std::uint8_t n = 1; n <= 4; ++n) EXPECT_EQ(stateOf(engine, n), states[n - 1]) << int(n);
    EXPECT_EQ(reply.value(), Reply{Reply::LinkLost{}});
    EXPECT_EQ(listing.value(), Access::ListResult{RemoteFileTransferFailure::connectionLost()});
    EXPECT_FALSE(std::filesystem::exists(temporaryDone));
    EXPECT_FALSE(std::filesystem::exists(temporaryFailed));
    EXPECT_TRUE(std::filesystem::exists(kept));
    EXPECT_TRUE(std::filesystem::exists(partial));
    // Transfers ended by close leave no diagnostic, unlike those the peer cancels or fails.
    EXPECT_TRUE(diagnostics.empty());

    // Closing twice must be harmless; an unchanged notice count shows that the second call did
    // nothing visible.
    const std::size_t noticesAfterClose = notices.size();
    await(engine->close());
    EXPECT_EQ(notices.size(), noticesAfterClose);
}

// --- notices and lifetime

TEST_F(RemoteFileTransferEngineTest, ByteProgressIsReportedAtMostEvery120Milliseconds) {
    auto engine = makeHost();
    attach(engine, wire);
    // The interval is already running once attach has finished: requests at 0 and 119 ms give
    // nothing, the one at 120 ms gives one notice, and another right after it starts a new wait.
    const std::size_t base = notices.size();
    await(Access::progressNotice(engine));
    clock.advance(119ms);
    await(Access::progressNotice(engine));
    EXPECT_EQ(notices.size(), base);
    clock.advance(1ms);
    await(Access::progressNotice(engine));
    EXPECT_EQ(notices.size(), base + 1);
    await(Access::progressNotice(engine));
    EXPECT_EQ(notices.size(), base + 1);
}

TEST_F(RemoteFileTransferEngineTest, DroppingTheLastReferenceEndsLoopsWaitsAndTimers) {
    auto engine = makeHost();
    await(Access::addOutgoing(engine, itemOf(1, RemoteFileTransferDirection::outgoing, State::preparing())));
    attach(engine, wire);
    TestTask<Reply> reply(runtime.main(), Access::awaitReply(engine, uuid(1), 90s));
    await(engine->detach());
    // Begun after the detach, so no link loss answers it and it is still open when the engine goes
    // away.
    TestTask<Reply> second(runtime.main(), Access::awaitReply(engine, uuid(1), 90s));
    engine->receive(frameOf(listRequest(1)));  // parks the inbox loop
    clock.runUntilIdle();
    // Makes sure a timer really is pending; otherwise the zero expected after the release would
    // prove nothing.
    EXPECT_GT(clock.pendingWaits(), 0u);

    std::weak_ptr<Engine> weak = engine;
    engine.reset();
    clock.runUntilIdle();
    // Shows that no loop, wait or timer owned the engine, since any shared reference held in a
    // suspended coroutine would have kept it alive.
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(clock.pendingWaits(), 0u);
    EXPECT_TRUE(reply.done());
    ASSERT_TRUE(second.done());
    // An open wait ends with an error here and not with a reply value, because the engine that
    // would answer it no longer exists.
    EXPECT_EQ(lumorra::testing::errorCode(second.error()), "closed");
}

// A send paused by back-pressure holds the engine only weakly: dropping the engine ends the pause at
// once, and nothing is retried on the link afterwards.
TEST_F(RemoteFileTransferEngineTest, DroppingTheEngineDuringABackpressurePauseEndsTheSend) {
    // Each case brings the engine into a back-pressure pause by a different route, because answers
    // from the outbox and chunks of a file are sent by different coroutines.
    struct Case {
        const char* name;
        std::function<void(const std::shared_ptr<Engine>&, Wire&)> stall;
    };
    const std::vector<Case> cases{
        {"an answer from the outbox",
         [](const std::shared_ptr<Engine>& engine, Wire& link) {
             link.backpressure = 1000;
             engine->receive(frameOf(listRequest(1)));
         }},
        {"a chunk of a transfer",
         [this](const std::shared_ptr<Engine>& engine, Wire& link) {
             const auto ids = await(engine->send({{sourceFile("c"), "c"}}));
             // The offer has to pass before the refusals are switched on; otherwise the send would
             // stall on the offer and never reach a chunk.
             ASSERT_EQ(link.messages().size(), 1u);  // the offer
             link.backpressure = 1000;
             engine->receive(frameOf({M::Accept{ids.at(0), 0}}));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Link and engine are new for each case but the clock is shared, so a timer left over from
        // one case would upset the count of pending waits in the next.
        auto link = std::make_shared<Wire>();
        auto engine = makeHost();
        attach(engine, link);
        c.stall(engine, *link);
        clock.runUntilIdle();
        const int calls = link->calls;
        // Above zero means the link would still refuse, so the send cannot have gone through;
        // below 1000 means it was tried.
        ASSERT_GT(link->backpressure, 0);
        ASSERT_LT(link->backpressure, 1000);  // refused at least once and pausing

        std::weak_ptr<Engine> weak = engine;
        engine.reset();
        clock.runUntilIdle();
        EXPECT_TRUE(weak.expired());
        EXPECT_EQ(clock.pendingWaits(), 0u);
        // One second would hold 250 retries at 4 ms, so an equal count shows that the pause ended
        // with the engine.
        clock.advance(1s);
        EXPECT_EQ(link->calls, calls);
    }
}

}  // namespace
}  // namespace lumorra::protocol
