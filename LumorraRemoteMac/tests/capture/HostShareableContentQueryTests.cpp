/*
 * Checks the cache in front of the screen capture's content query. Fetches that arrive during a
 * load share it, an unforced fetch is otherwise served from the stored value, and a forced one
 * starts a new load. A display reconfiguration during a load makes it run again before anyone gets
 * an answer. Failures reach each waiter but are never stored. Tests queue scripted answers first,
 * then fetch, and call `release` to end a delayed query.
 */
#include "LumorraRemoteMac/capture/HostShareableContentQuery.h"

#include "tests/capture/ShareableContentFixture.h"

#include <gtest/gtest.h>

#include <chrono>

namespace lumorra::host {
namespace {

using Scripted = lumorra::testing::ScriptedScreenCapture;
using lumorra::testing::errorCode;

constexpr auto fetchedLinePrefix = "capture fetched shareable content in ";

class HostShareableContentQueryTest : public testsupport::ShareableContentFixture {
protected:
    // A value stored by one finished query of `id`'s content.
    Content store(std::uint32_t id) {
        // The content is set before the fetch, and the fetch is forced so that a value already
        // stored can't answer it.
        capture->setContent(contentWithDisplay(id));
        auto task = fetch(true);
        EXPECT_TRUE(task.succeeded());
        return task.succeeded() ? task.value() : nullptr;
    }
};

TEST_F(HostShareableContentQueryTest, ConcurrentFetchesOnAnEmptyCacheShareOneTimedQuery) {
    capture->setContent(contentWithDisplay(7));
    capture->queueAnswer(Scripted::Delay{});
    auto a = fetch(false);
    auto b = fetch(false);
    auto c = fetch(false);
    EXPECT_FALSE(a.done() || b.done() || c.done());
    // Moved while the query is open, so the whole 12,500 microseconds count as its duration and
    // the log line reads 12.5ms.
    clock.advance(std::chrono::microseconds(12500));
    release();
    ASSERT_TRUE(a.succeeded() && b.succeeded() && c.succeeded());
    EXPECT_EQ(*a.value(), contentWithDisplay(7));
    // Compares pointers, not contents: the waiters all get the same object.
    EXPECT_EQ(a.value(), b.value());
    EXPECT_EQ(a.value(), c.value());
    EXPECT_EQ(capture->contentQueries(), 1);
    EXPECT_EQ(log->lines(), std::vector<std::string>{std::string(fetchedLinePrefix) + "12.5ms"});

    auto later = fetch(false);  // served from the store
    ASSERT_TRUE(later.succeeded());
    EXPECT_EQ(later.value(), a.value());
    EXPECT_EQ(capture->contentQueries(), 1);
}

TEST_F(HostShareableContentQueryTest, AForcedFetchJoinsARunningLoad) {
    capture->queueAnswer(Scripted::Delay{});
    auto unforced = fetch(false);
    // Forcing asks for something newer than the stored value, and a load still under way already
    // provides that, so no second query starts.
    auto forced = fetch(true);
    release();
    ASSERT_TRUE(unforced.succeeded() && forced.succeeded());
    EXPECT_EQ(unforced.value(), forced.value());
    EXPECT_EQ(capture->contentQueries(), 1);
}

TEST_F(HostShareableContentQueryTest, AForcedFetchBesideAStoredValueMakesAQueryThatUnforcedFetchesJoin) {
    const Content old = store(1);
    capture->setContent(contentWithDisplay(2));
    capture->queueAnswer(Scripted::Delay{});
    auto forced = fetch(true);
    auto unforced = fetch(false);
    EXPECT_FALSE(unforced.done());  // not the stored value: it waits for the running load
    release();
    ASSERT_TRUE(forced.succeeded() && unforced.succeeded());
    EXPECT_EQ(*unforced.value(), contentWithDisplay(2));
    EXPECT_EQ(unforced.value(), forced.value());
    // One query filled the store and one was forced; the unforced fetch added none.
    EXPECT_EQ(capture->contentQueries(), 2);
    auto later = fetch(false);
    ASSERT_TRUE(later.succeeded());
    EXPECT_EQ(later.value(), forced.value());
    EXPECT_NE(later.value(), old);
}

TEST_F(HostShareableContentQueryTest, AReconfigurationDuringAQueryHandsEveryWaiterTheNextQuerysResult) {
    capture->setContent(contentWithDisplay(1));
    capture->queueAnswer(Scripted::Delay{});
    capture->queueAnswer(Scripted::Delay{});
    auto a = fetch(false);
    auto b = fetch(true);
    windowServer->reconfigure();  // the callback only starts the invalidation task
    // Lets the invalidation take effect before the first query ends. Otherwise its result would
    // count as current.
    clock.runUntilIdle();
    release();  // the first query ends with display 1, overtaken
    EXPECT_FALSE(a.done() || b.done());
    EXPECT_EQ(capture->contentQueries(), 2);
    // The second query is already running, but a delayed answer takes the content as it is at the
    // release, so it returns display 2.
    capture->setContent(contentWithDisplay(2));
    release();
    ASSERT_TRUE(a.succeeded() && b.succeeded());
    EXPECT_EQ(*a.value(), contentWithDisplay(2));
    EXPECT_EQ(a.value(), b.value());
    auto later = fetch(false);  // only the second result was stored
    ASSERT_TRUE(later.succeeded());
    EXPECT_EQ(later.value(), a.value());
    EXPECT_EQ(capture->contentQueries(), 2);
}

// An overtaken query is repeated as often as needed, not just once: the first two are invalidated
// while running, and only the third result is handed out.
TEST_F(HostShareableContentQueryTest, TwoInvalidationsInSuccessiveQueriesMakeAThird) {
    for (int i = 0; i < 3; ++i) capture->queueAnswer(Scripted::Delay{});
    auto waiter = fetch(false);
    invalidate();
    release();
    invalidate();
    release();
    EXPECT_FALSE(waiter.done());
    capture->setContent(contentWithDisplay(3));
    release();
    ASSERT_TRUE(waiter.succeeded());
    EXPECT_EQ(*waiter.value(), contentWithDisplay(3));
    EXPECT_EQ(capture->contentQueries(), 3);
}

TEST_F(HostShareableContentQueryTest, AFailedForcedQueryFailsItsCallersAndKeepsTheStoredValue) {
    const Content old = store(1);
    capture->queueAnswer(Scripted::Failure{"SCStreamErrorDomain", -3821});
    auto a = fetch(true);
    ASSERT_TRUE(a.done());
    EXPECT_EQ(errorCode(a.error()), "remote_host_session_failed");
    auto later = fetch(false);
    ASSERT_TRUE(later.succeeded());
    // The failed load leaves the store alone, so this fetch needs no query; the count of 2 is the
    // stored one plus the failed one.
    EXPECT_EQ(later.value(), old);
    EXPECT_EQ(capture->contentQueries(), 2);
}

TEST_F(HostShareableContentQueryTest, AFailedQueryFailsEveryWaiterAndIsNotRemembered) {
    capture->queueAnswer(Scripted::Failure{"SCStreamErrorDomain", -3821});
    // Started without running anything in between. The failure comes without delay, so draining
    // after the first fetch would end its load before the others could join.
    auto a = startFetch(false);
    auto b = startFetch(true);
    auto c = startFetch(false);
    clock.runUntilIdle();
    for (auto* task : {&a, &b, &c}) {
        ASSERT_TRUE(task->done());
        EXPECT_EQ(errorCode(task->error()), "remote_host_session_failed");
    }
    EXPECT_EQ(capture->contentQueries(), 1);
    EXPECT_TRUE(log->lines().empty());  // no timing line for a failed query
    // The scripted failure is used up, so this new query succeeds; a remembered error would have
    // failed it without asking.
    auto next = fetch(false);
    ASSERT_TRUE(next.succeeded());
    EXPECT_EQ(capture->contentQueries(), 2);
}

TEST_F(HostShareableContentQueryTest, AQueryThatNeverAnswersFailsEveryWaiterAtTheLimit) {
    capture->queueAnswer(Scripted::Never{});
    auto a = fetch(false);
    auto b = fetch(true);
    // One millisecond short of the limit, when both callers must still be waiting.
    clock.advance(HostShareableContentQuery::kQueryLimit - std::chrono::milliseconds(1));
    EXPECT_FALSE(a.done() || b.done());
    clock.advance(std::chrono::milliseconds(1));
    // The second caller joined the first one's load, so a single limit ends both waits.
    for (auto* task : {&a, &b}) {
        ASSERT_TRUE(task->done());
        EXPECT_EQ(errorCode(task->error()), "remote_host_capture_stopped");  // the time-out, as a capture error
    }
    EXPECT_EQ(log->lines(), std::vector<std::string>{"capture shareable content query timed out after 10s"});
    auto next = fetch(false);  // not remembered: the next fetch asks again
    ASSERT_TRUE(next.succeeded());
    EXPECT_EQ(capture->contentQueries(), 2);
}

TEST_F(HostShareableContentQueryTest, ACancelledCallerWaitsForTheLoadWhichIsStored) {
    capture->queueAnswer(Scripted::Delay{});
    auto cancelled = fetch(false);
    // The load doesn't belong to the caller that started it. Cancelling that caller must not stop
    // a query whose result others may be waiting for.
    cancelled.cancel();
    clock.runUntilIdle();
    EXPECT_FALSE(cancelled.done());  // neither the load nor the wait ended
    release();
    ASSERT_TRUE(cancelled.done());
    auto later = fetch(false);
    ASSERT_TRUE(later.succeeded());
    EXPECT_EQ(capture->contentQueries(), 1);
    // The timing line shows that the load ran to its normal end.
    EXPECT_EQ(log->lines().size(), 1U);
}

TEST_F(HostShareableContentQueryTest, WithoutPermissionEveryFetchFailsAndTheCacheStaysAsItWas) {
    windowServer->preflight = false;
    auto denied = fetch(false);
    ASSERT_TRUE(denied.done());
    EXPECT_EQ(errorCode(denied.error()), "remote_screen_recording_denied");
    // The reconfiguration observer is registered before the permission check, so a denied first
    // fetch doesn't leave the cache without it.
    EXPECT_EQ(windowServer->observers(), 1U);  // registered all the same
    EXPECT_EQ(capture->contentQueries(), 0);

    windowServer->preflight = true;
    const Content stored = store(4);
    windowServer->preflight = false;
    // Permission is checked ahead of both the load and the store, so the fetch fails without a
    // query although a value is stored.
    auto again = fetch(true);
    ASSERT_TRUE(again.done());
    EXPECT_EQ(errorCode(again.error()), "remote_screen_recording_denied");
    EXPECT_EQ(capture->contentQueries(), 1);
    const std::string skip = "capture skip shareable content: permission preflight denied";
    // The successful query reads 0.0ms because the manual clock never moves in this test.
    EXPECT_EQ(log->lines(), (std::vector<std::string>{skip, std::string(fetchedLinePrefix) + "0.0ms", skip}));

    windowServer->preflight = true;
    auto served = fetch(false);
    ASSERT_TRUE(served.succeeded());
    // The denial didn't clear the store: the same object is served once permission is back.
    EXPECT_EQ(served.value(), stored);
    EXPECT_EQ(capture->contentQueries(), 1);
    EXPECT_EQ(windowServer->observers(), 1U);  // once per query
}

}  // namespace
}  // namespace lumorra::host
