/*
 * Exercises the race between an HTTP claim and the answer a signalling room may deliver, with both
 * sides driven by hand. The fixture takes a claim from a room, startRace() runs the claim's race()
 * as a task, and run() lets the manual clock work until it is idle. A test then answers through
 * http_->answer or claim_->complete() and runs again before it looks at the task. The HTTP side
 * and the code after the race write to one event list, so their order can be checked. A room holds
 * one claim at a time, so tests that reuse a room must first let go of the old one.
 */
#include "LumorraRemoteProtocol/signalling/RemoteHostClaimDelivery.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Promise.h"
#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/net/URLError.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "tests/signalling/ClaimTestSupport.h"
#include "tests/signalling/SignalTestSupport.h"

namespace {

namespace asio = lumorra::core::asio;
using lumorra::core::Promise;
using lumorra::core::Runtime;
using lumorra::core::URLError;
using lumorra::core::URLErrorCode;
using lumorra::protocol::RemoteHostClaimDelivery;
using lumorra::protocol::RemoteSignalRoom;
using lumorra::testing::claimBytes;
using lumorra::testing::decodeClaim;
using lumorra::testing::urlCode;
using lumorra::testing::ManualClock;
using lumorra::testing::TestTask;
using Bytes = std::vector<std::uint8_t>;
using Events = std::vector<std::string>;

// False while there is no result yet and also when the result holds bytes, so true means that the
// delivery has settled and that it settled on a cancellation. The variant is tested before
// std::get, which would throw on the other alternative.
bool keptCancellation(const RemoteHostClaimDelivery& claim) {
    auto result = claim.result();
    return result && std::holds_alternative<std::exception_ptr>(*result) &&
           lumorra::core::isCancellation(std::get<std::exception_ptr>(*result));
}

// The HTTP claim: answered by the test; notes its start and its cancellation.
struct HttpClaim {
    explicit HttpClaim(std::shared_ptr<Events> log) : events(std::move(log)) {}
    Promise<std::string> answer;
    int calls = 0;
    std::shared_ptr<Events> events;
};

// The shared_ptr is taken by value so that the coroutine frame keeps the HttpClaim alive while
// suspended, even after the fixture has replaced http_.
asio::awaitable<std::string> requestClaim(std::shared_ptr<HttpClaim> http) {
    // Counted before the first suspension, so a count of 1 shows that the request has started
    // although no answer exists yet.
    ++http->calls;
    try {
        co_return co_await http->answer.get();
    } catch (...) {
        // Only a cancellation is noted; an error such as timedOut leaves the list as it was. The
        // exception is rethrown either way, because the race has to see how the request ended.
        if (lumorra::core::isCancellation(std::current_exception())) http->events->push_back("http cancelled");
        throw;
    }
}

asio::awaitable<std::string> raceThenNote(std::shared_ptr<RemoteHostClaimDelivery> claim, std::shared_ptr<HttpClaim> http,
                                          std::shared_ptr<Events> events) {
    // Built outside the co_await: g++ 12 destroys such a temporary twice when the await throws.
    auto racing = claim->race([http] { return requestClaim(http); }, decodeClaim);
    std::string value = co_await std::move(racing);
    // Reached only when the race yields a value. If race() throws, the exception leaves from the
    // co_await above and no entry is written.
    events->push_back("race returned");
    co_return value;
}

// Awaits the operation for its effects and its exceptions and drops the value, which gives
// startCancelled() an awaitable without a result.
template <class T>
asio::awaitable<void> discarded(asio::awaitable<T> op) {
    co_await std::move(op);
}

class RemoteHostClaimDeliveryTest : public ::testing::Test {
protected:
    TestTask<std::string> startRace() {
        return TestTask<std::string>(runtime_.workers(), raceThenNote(claim_, http_, events_));
    }
    TestTask<Bytes> startReceive() { return TestTask<Bytes>(runtime_.workers(), claim_->receive()); }
    void run() { clock_.runUntilIdle(); }
    // The room can register a new claim only once it no longer holds ours.
    bool roomReleasedClaim() {
        // A successful probe occupies the room itself, so it is cancelled again; otherwise the
        // next prepareHostClaim() would return null.
        auto probe = room_->prepareHostClaim();
        if (probe) probe->cancel();
        return probe != nullptr;
    }

    // Declaration order matters here: members are initialised from top to bottom, and clock_ needs
    // runtime_, room_ needs both, claim_ needs room_ and http_ needs events_.
    Runtime runtime_{0, 0};
    ManualClock clock_{runtime_};
    std::shared_ptr<RemoteSignalRoom> room_ = lumorra::testing::unstartedClaimRoom(runtime_.workers(), clock_);
    std::shared_ptr<RemoteHostClaimDelivery> claim_ = room_->prepareHostClaim();
    std::shared_ptr<Events> events_ = std::make_shared<Events>();
    std::shared_ptr<HttpClaim> http_ = std::make_shared<HttpClaim>(events_);
};

TEST_F(RemoteHostClaimDeliveryTest, RoomAnswerWinsAndTheHttpClaimHasStoppedWhenRaceReturns) {
    auto task = startRace();
    run();
    EXPECT_EQ(http_->calls, 1);
    EXPECT_FALSE(task.done());
    claim_->complete(claimBytes("claim:room"));
    run();
    ASSERT_TRUE(task.succeeded());
    EXPECT_EQ(task.value(), "claim:room");
    EXPECT_TRUE(claim_->receivedViaRoom());
    // The request has noted its cancellation before race() returned, so the caller never holds the
    // room's value while the HTTP claim is still running.
    EXPECT_EQ(*events_, (Events{"http cancelled", "race returned"}));
    EXPECT_TRUE(roomReleasedClaim());
}

TEST_F(RemoteHostClaimDeliveryTest, HttpAnswerWinsWhileTheRoomHasNothingUsable) {
    // Nothing from the room, an undecodable room answer, a room that fails, a room torn down.
    const std::vector<std::function<void()>> roomSides{
        [] {},
        [this] { claim_->complete(claimBytes("{\"unexpected\":true}")); },
        [this] { room_->disconnect(); },
        [this] { room_.reset(); },
    };
    for (std::size_t i = 0; i < roomSides.size(); ++i) {
        SCOPED_TRACE(i);
        room_ = lumorra::testing::unstartedClaimRoom(runtime_.workers(), clock_);
        claim_ = room_->prepareHostClaim();
        events_->clear();
        // A new HttpClaim brings an unanswered promise and a call count of zero; the previous
        // round has already settled the old one.
        http_ = std::make_shared<HttpClaim>(events_);

        auto task = startRace();
        run();
        roomSides[i]();
        run();
        // None of the four room sides may end the race; it goes on waiting for HTTP.
        EXPECT_FALSE(task.done());
        http_->answer.setValue("claim:http");
        run();
        ASSERT_TRUE(task.succeeded());
        EXPECT_EQ(task.value(), "claim:http");
        // In the second round the room did deliver bytes, but they could not be decoded, so they
        // do not count as received via the room.
        EXPECT_FALSE(claim_->receivedViaRoom());
        // The last round has no room left and the third has disconnected its own, so only a room
        // that is still connected is asked for a new claim.
        if (room_ && room_->isConnected()) {
            EXPECT_TRUE(roomReleasedClaim());
        }
    }
}

TEST_F(RemoteHostClaimDeliveryTest, HttpFirstEndsTheRoomWaitAndDetachesTheClaim) {
    auto task = startRace();
    run();
    http_->answer.setValue("claim:http");
    run();
    ASSERT_TRUE(task.succeeded());
    EXPECT_FALSE(claim_->receivedViaRoom());
    // The losing room side is settled with a cancellation, not left without a result.
    EXPECT_TRUE(keptCancellation(*claim_));
    EXPECT_TRUE(roomReleasedClaim());
}

TEST_F(RemoteHostClaimDeliveryTest, HttpErrorEndsTheRaceAndALaterRoomAnswerIsDropped) {
    auto task = startRace();
    run();
    http_->answer.setError(std::make_exception_ptr(URLError(URLErrorCode::timedOut)));
    run();
    ASSERT_TRUE(task.done());
    EXPECT_EQ(urlCode(task.error()), URLErrorCode::timedOut);
    // The race has already settled the delivery and the first result stands, so these bytes change
    // neither result() nor receivedViaRoom().
    claim_->complete(claimBytes("claim:late"));
    EXPECT_TRUE(keptCancellation(*claim_));
    EXPECT_FALSE(claim_->receivedViaRoom());
    EXPECT_TRUE(roomReleasedClaim());
}

TEST_F(RemoteHostClaimDeliveryTest, CancelledTaskEndsTheRaceWithoutOrBeforeAnAnswer) {
    // This task is cancelled before it begins. The race must then end without starting the HTTP
    // request, yet still settle the claim and free the room.
    auto cancelledFirst = lumorra::testing::startCancelled(runtime_.workers(), clock_, [this]() {
        return discarded(raceThenNote(claim_, http_, events_));
    });
    EXPECT_TRUE(cancelledFirst.cancelled());
    EXPECT_EQ(http_->calls, 0);
    EXPECT_TRUE(keptCancellation(*claim_));
    EXPECT_TRUE(roomReleasedClaim());

    // The first claim has been settled by its cancellation, so the second half needs a new one.
    // http_ and events_ can stay, since no request was started.
    claim_ = room_->prepareHostClaim();
    ASSERT_NE(claim_, nullptr);
    auto cancelledWhileWaiting = startRace();
    run();
    cancelledWhileWaiting.cancel();
    run();
    EXPECT_TRUE(cancelledWhileWaiting.cancelled());
    EXPECT_EQ(*events_, (Events{"http cancelled"}));
    EXPECT_TRUE(keptCancellation(*claim_));
    EXPECT_TRUE(roomReleasedClaim());
}

TEST_F(RemoteHostClaimDeliveryTest, SecondReceiveFailsAtOnceAndTheFirstStillGetsTheResult) {
    auto first = startReceive();
    run();
    auto second = startReceive();
    run();
    ASSERT_TRUE(second.done());
    EXPECT_EQ(urlCode(second.error()), URLErrorCode::badServerResponse);
    EXPECT_FALSE(first.done());
    claim_->complete(claimBytes("claim:room"));
    run();
    ASSERT_TRUE(first.succeeded());
    EXPECT_EQ(first.value(), claimBytes("claim:room"));
}

// The first complete() decides, whichever kind it is: bytes followed by timedOut stay bytes, and
// networkConnectionLost followed by bytes stays that error. The result is kept until a receiver
// arrives.
TEST_F(RemoteHostClaimDeliveryTest, ReceiveAfterCompletionAnswersAtOnceWithTheFirstResult) {
    claim_->complete(claimBytes("claim:room"));
    claim_->complete(std::make_exception_ptr(URLError(URLErrorCode::timedOut)));
    auto bytes = startReceive();
    run();
    ASSERT_TRUE(bytes.succeeded());
    EXPECT_EQ(bytes.value(), claimBytes("claim:room"));

    claim_->cancel();
    claim_ = room_->prepareHostClaim();
    claim_->complete(std::make_exception_ptr(URLError(URLErrorCode::networkConnectionLost)));
    claim_->complete(claimBytes("claim:late"));
    auto error = startReceive();
    run();
    ASSERT_TRUE(error.done());
    EXPECT_EQ(urlCode(error.error()), URLErrorCode::networkConnectionLost);
}

TEST_F(RemoteHostClaimDeliveryTest, CancellingAReceiveEndsTheDelivery) {
    auto waiting = startReceive();
    run();
    // Cancelling the waiting task settles the whole delivery, not just this one wait.
    waiting.cancel();
    run();
    EXPECT_TRUE(waiting.cancelled());
    EXPECT_TRUE(keptCancellation(*claim_));

    claim_->cancel();
    claim_ = room_->prepareHostClaim();
    auto cancelledFirst = lumorra::testing::startCancelled(runtime_.workers(), clock_,
                                                           [this]() { return discarded(claim_->receive()); });
    EXPECT_TRUE(cancelledFirst.cancelled());
    EXPECT_TRUE(keptCancellation(*claim_));
}

TEST_F(RemoteHostClaimDeliveryTest, CancelKeepsAResultAndDetachesOnlyThisVeryDelivery) {
    claim_->complete(claimBytes("claim:room"));
    claim_->cancel();
    EXPECT_EQ(std::get<Bytes>(*claim_->result()), claimBytes("claim:room"));
    auto newer = room_->prepareHostClaim();
    ASSERT_NE(newer, nullptr);
    // A repeated cancel() on the old claim must leave the room's present claim alone. If the room
    // dropped whatever it held, the next prepareHostClaim() would hand out a claim instead of
    // null.
    claim_->cancel();
    EXPECT_EQ(room_->prepareHostClaim(), nullptr);  // the newer claim is still the room's
    EXPECT_FALSE(newer->result().has_value());
}

TEST_F(RemoteHostClaimDeliveryTest, RequestIdIsAFreshLowerCaseRandomUuid) {
    // In a random UUID the third group begins with 4 and the fourth with 8, 9, a or b. regex_match
    // has to cover the whole text, so upper-case digits or extra characters fail.
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    EXPECT_TRUE(std::regex_match(claim_->requestID(), uuid)) << claim_->requestID();
    EXPECT_EQ(claim_->roomID(), "claim-room");
    claim_->cancel();
    auto next = room_->prepareHostClaim();
    EXPECT_TRUE(std::regex_match(next->requestID(), uuid));
    EXPECT_NE(next->requestID(), claim_->requestID());
}

}  // namespace
