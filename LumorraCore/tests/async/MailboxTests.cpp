/*
 * Checks the one-waiter rules that Mailbox and Promise share, then what is tested for Mailbox
 * alone: queueing, closing, tryReceive and destruction under a waiting receive. The shared tests
 * are typed and reach either box through Single's deliver and take. Tasks move on when the clock
 * is run until idle, so a test can stop between a delivery and the waiter's resumption and look at
 * the state there.
 */
#include "LumorraCore/async/Mailbox.h"

#include <gtest/gtest.h>

#include <string>

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "LumorraCore/async/Promise.h"
#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/async/TaskGroup.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"

namespace {

using lumorra::core::AsyncError;
using lumorra::core::Error;
using lumorra::core::Mailbox;
using lumorra::core::Promise;
using lumorra::core::Runtime;
using lumorra::testing::errorCode;
using lumorra::testing::ManualClock;
using lumorra::testing::TestTask;
namespace asio = lumorra::core::asio;

// The single-waiter behaviour that Promise and Mailbox share.
template <class Box>
struct Single;
template <>
struct Single<Mailbox<int>> {
    static void deliver(Mailbox<int>& box, int v) { box.send(v); }
    static asio::awaitable<int> take(Mailbox<int>& box) { return box.receive(); }
};
template <>
struct Single<Promise<int>> {
    static void deliver(Promise<int>& box, int v) { box.setValue(v); }
    static asio::awaitable<int> take(Promise<int>& box) { return box.get(); }
};

template <class Box>
class SingleWaiterTest : public ::testing::Test {
protected:
    using Ops = Single<Box>;
    Runtime runtime{0, 0};
    ManualClock clock{runtime};
    // The error given here is what a second waiter gets while a first one is still waiting.
    Box box{std::make_exception_ptr(Error("secondReceiver"))};
};

using Boxes = ::testing::Types<Mailbox<int>, Promise<int>>;
TYPED_TEST_SUITE(SingleWaiterTest, Boxes);

TYPED_TEST(SingleWaiterTest, SecondWaiterGetsTheChosenErrorAndTheFirstStillGetsTheValue) {
    using Ops = typename TestFixture::Ops;
    // The fixture is a dependent base class, so its members need this-> to be found.
    TestTask<int> first(this->runtime.main(), Ops::take(this->box));
    this->clock.runUntilIdle();
    // The second waiter uses another executor than the first and must be turned away all the same.
    TestTask<int> second(this->runtime.workers(), Ops::take(this->box));
    this->clock.runUntilIdle();
    ASSERT_TRUE(second.done());
    EXPECT_EQ(errorCode(second.error()), "secondReceiver");
    EXPECT_FALSE(first.done());

    Ops::deliver(this->box, 7);
    this->clock.runUntilIdle();
    EXPECT_EQ(first.value(), 7);
}

TYPED_TEST(SingleWaiterTest, WaiterIsResumedLaterOnItsOwnExecutorNotInsideTheDelivery) {
    using Ops = typename TestFixture::Ops;
    bool onMain = false;
    auto receiver = [&]() -> asio::awaitable<int> {
        int v = co_await Ops::take(this->box);
        onMain = this->runtime.mainContext().get_executor().running_in_this_thread();
        // Touching the box again from the continuation would deadlock if it ran under its lock.
        Ops::deliver(this->box, v + 1);
        co_return v;
    };
    TestTask<int> task(this->runtime.main(), receiver());
    this->clock.runUntilIdle();

    Ops::deliver(this->box, 1);
    EXPECT_FALSE(task.done());  // posted, not run inside deliver
    this->clock.runUntilIdle();
    EXPECT_EQ(task.value(), 1);
    EXPECT_TRUE(onMain);
}

TYPED_TEST(SingleWaiterTest, CancelledReceiveTakesNothing) {
    using Ops = typename TestFixture::Ops;
    // The wait must be parked before the cancel, hence the run until idle in between; otherwise
    // the test would cancel a receive that had not begun.
    TestTask<int> waiting(this->runtime.main(), Ops::take(this->box));
    this->clock.runUntilIdle();
    waiting.cancel();
    this->clock.runUntilIdle();
    EXPECT_TRUE(waiting.cancelled());

    // Delivered after the cancel: if the cancelled waiter were still registered, 5 would go to it
    // and the next take would find nothing.
    Ops::deliver(this->box, 5);
    TestTask<int> next(this->runtime.main(), Ops::take(this->box));
    this->clock.runUntilIdle();
    EXPECT_EQ(next.value(), 5);
}

TYPED_TEST(SingleWaiterTest, ValueOvertakenByCancellationStaysInTheBox) {
    using Ops = typename TestFixture::Ops;
    // The other side hands the value over and then wins the race: the receive was completed but
    // is cancelled before it resumes, so it must give the value back.
    auto sendThenFail = [&]() -> asio::awaitable<int> {
        // After a trip through the executor this side's end reaches the race at once, before the
        // posted resumption of the receive.
        co_await asio::post(asio::use_awaitable);
        // Delivering only posts the receive's resumption. The throw follows in the same step, so
        // this side's failure reaches the race first.
        Ops::deliver(this->box, 7);
        throw Error("otherSideWon");
        co_return 0;
    };
    auto racer = [&]() -> asio::awaitable<int> {
        co_return co_await lumorra::core::race(Ops::take(this->box), sendThenFail());
    };
    TestTask<int> raced(this->runtime.main(), racer());
    this->clock.runUntilIdle();
    ASSERT_TRUE(raced.done());
    EXPECT_EQ(errorCode(raced.error()), "otherSideWon");

    TestTask<int> next(this->runtime.main(), Ops::take(this->box));
    this->clock.runUntilIdle();
    // The same 7 that was handed to the losing receive, now taken by a fresh one.
    EXPECT_EQ(next.value(), 7);
}

class MailboxTest : public ::testing::Test {
protected:
    Runtime runtime{0, 0};
    ManualClock clock{runtime};
};

TEST_F(MailboxTest, DeliversInOrderThenFailsWithTheCloseError) {
    Mailbox<std::string> box;
    box.send("a");
    box.send("b");
    box.close(std::make_exception_ptr(Error("peerClosed")));
    // A send after close answers false and queues nothing, so "late" must not turn up in the
    // drained values.
    EXPECT_FALSE(box.send("late"));

    std::vector<std::string> got;
    std::string end;
    auto drain = [&]() -> asio::awaitable<void> {
        try {
            // The loop has no exit of its own: receive() first hands out what was queued before
            // the close, then throws the close error.
            for (;;) got.push_back(co_await box.receive());
        } catch (const Error& e) {
            end = e.code();
        }
    };
    TestTask<> task(runtime.main(), drain());
    clock.runUntilIdle();
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(end, "peerClosed");
}

TEST_F(MailboxTest, TryReceiveTakesWhatIsQueuedInOrderAndNothingAWaitingReceiveIsOwed) {
    Mailbox<std::string> box;
    EXPECT_EQ(box.tryReceive(), std::nullopt);
    box.send("a");
    box.send("b");
    EXPECT_EQ(box.tryReceive(), "a");

    // What a try leaves is still received in order, and a value given back by an overtaken
    // receive comes first again.
    TestTask<std::string> first(runtime.main(), box.receive());
    clock.runUntilIdle();
    EXPECT_EQ(first.value(), "b");

    TestTask<std::string> waiting(runtime.main(), box.receive());
    // Runs the receive up to its wait, so that the try below meets a registered waiter and not
    // just an empty box.
    clock.runUntilIdle();
    EXPECT_EQ(box.tryReceive(), std::nullopt);  // a receive is waiting
    box.send("c");
    EXPECT_EQ(box.tryReceive(), std::nullopt);  // handed to the waiting receive, not yet resumed
    clock.runUntilIdle();
    EXPECT_EQ(waiting.value(), "c");

    box.send("d");
    box.close(std::make_exception_ptr(Error("peerClosed")));
    // Closing keeps what was queued, so "d" can still be taken. After that a try answers nullopt,
    // where receive() would throw the close error.
    EXPECT_EQ(box.tryReceive(), "d");
    EXPECT_EQ(box.tryReceive(), std::nullopt);
}

TEST_F(MailboxTest, DestroyingTheMailboxEndsAWaitingReceive) {
    // Held by unique_ptr so the test can destroy the box while a receive still waits on it.
    auto box = std::make_unique<Mailbox<int>>();
    TestTask<int> waiting(runtime.main(), box->receive());
    clock.runUntilIdle();
    box.reset();
    clock.runUntilIdle();
    ASSERT_TRUE(waiting.done());
    // The box was neither closed nor given an error of its own, so the waiter ends with the
    // library's closed error.
    EXPECT_EQ(errorCode(waiting.error()), AsyncError::closed().code());
}

}  // namespace
