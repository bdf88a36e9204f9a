/*
 * Checks who closes a remote session when its creation is cut short, and that the cleanup of a
 * captured session runs to its end. The fixture supplies fake create, adopt, identify and close
 * callbacks that append to one shared call list, so a test can compare the whole sequence of
 * steps. Adoption and close sleep on a manual clock, which lets a test stop the task at a chosen
 * point, cancel or advance there, and see whether it is done.
 */
#include "LumorraRemoteProtocol/session/RemoteCapturedSessionCleanupOperation.h"
#include "LumorraRemoteProtocol/session/RemoteOwnedSessionCreationOperation.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/errors/Error.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::protocol {
namespace {

using namespace std::chrono_literals;
using lumorra::testing::errorCode;
using lumorra::testing::ManualClock;
using lumorra::testing::TestTask;
namespace asio = core::asio;
using Calls = std::vector<std::string>;

// Move-only, so the operation must never copy the caller's session.
struct FakeSession {
    std::unique_ptr<std::string> id;
};

// The clock is built from the runtime, so `runtime` must stay declared above it. The callbacks
// capture `this`, so a task must not outlive the fixture that started it.
class RemoteSessionOwnershipTest : public ::testing::Test {
protected:
    using Operation = RemoteOwnedSessionCreationOperation;

    // The returned lambda is itself a coroutine: its captures live in the closure, not in the
    // coroutine frame, so whoever runs it must keep the closure alive until it finishes. The same
    // holds for adopt() and close().
    Operation::Create<FakeSession> create(bool fails) {
        return [this, fails]() -> asio::awaitable<FakeSession> {
            calls.push_back("create");
            if (fails) throw core::Error("create_refused");
            co_return FakeSession{std::make_unique<std::string>("session-7")};
        };
    }
    Operation::SessionID<FakeSession> sessionID() {
        return [this](const FakeSession& s) {
            calls.push_back("sessionID");
            return *s.id;
        };
    }
    // Adoption takes `adoptFor` on the clock; a cancellation while it waits ends in its own error.
    Operation::AdoptOwnership<FakeSession> adopt(bool fails) {
        return [this, fails](const FakeSession& s) -> asio::awaitable<void> {
            calls.push_back("adopt " + *s.id);
            try {
                co_await core::sleep(clock, adoptFor);
            } catch (...) {
                calls.push_back("adopt cancelled");
            }
            // Reached after a cancelled sleep too, because the catch above swallows that error;
            // with `fails` set the adoption then ends in adoption_refused rather than in a
            // cancellation.
            if (fails) throw core::Error("adoption_refused");
        };
    }
    // The close takes 2 s on the clock and notes its end.
    RemoteSessionCloseFunction close() {
        return [this](std::string id) -> asio::awaitable<void> {
            calls.push_back("close " + id);
            co_await core::sleep(clock, 2s);
            calls.push_back("closed " + id);
        };
    }
    TestTask<FakeSession> run(bool createFails, bool adoptFails) {
        return TestTask<FakeSession>(runtime.main(), Operation::run<FakeSession>(create(createFails), sessionID(),
                                                                                  adopt(adoptFails), close()));
    }

    core::Runtime runtime{0, 0};
    ManualClock clock{runtime};
    core::Duration adoptFor = 1s;
    Calls calls;
};

TEST_F(RemoteSessionOwnershipTest, AnAdoptedSessionIsReturnedAndNotClosed) {
    auto task = run(false, false);
    clock.advance(1s);
    ASSERT_TRUE(task.succeeded());
    EXPECT_EQ(*task.value().id, "session-7");
    // There is no sessionID entry: the identifier is asked for when a close needs it, not on the
    // successful path.
    EXPECT_EQ(calls, (Calls{"create", "adopt session-7"}));
}

TEST_F(RemoteSessionOwnershipTest, AFailedCreateCallsNothingElse) {
    auto task = run(true, false);
    clock.runUntilIdle();
    EXPECT_EQ(errorCode(task.error()), "create_refused");
    EXPECT_EQ(calls, (Calls{"create"}));
}

TEST_F(RemoteSessionOwnershipTest, AFailedAdoptionClosesTheSessionBeforeItsErrorIsThrown) {
    auto task = run(false, true);
    clock.advance(1s);
    // At 1 s the adoption has failed but the 2 s close is still under way, so the error is held
    // back until 3 s in all.
    EXPECT_FALSE(task.done());
    clock.advance(2s);
    EXPECT_EQ(errorCode(task.error()), "adoption_refused");
    EXPECT_EQ(calls, (Calls{"create", "adopt session-7", "sessionID", "close session-7", "closed session-7"}));
}

TEST_F(RemoteSessionOwnershipTest, ACancelledCallerStillWaitsForTheWholeClose) {
    adoptFor = 1h;
    auto task = run(false, true);
    // Brings the task into the adoption sleep before it is cancelled; cancelled earlier, it might
    // have no session to close yet.
    clock.runUntilIdle();
    task.cancel();
    clock.runUntilIdle();
    EXPECT_EQ(calls, (Calls{"create", "adopt session-7", "adopt cancelled", "sessionID", "close session-7"}));
    EXPECT_FALSE(task.done());
    clock.advance(2s);
    // The adoption error, not the cancellation, once the close has run to its end.
    EXPECT_EQ(errorCode(task.error()), "adoption_refused");
    EXPECT_EQ(calls.back(), "closed session-7");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "close session-7"), 1);
}

TEST_F(RemoteSessionOwnershipTest, CleanupClosesOnlyAPresentIdentifier) {
    struct Case {
        std::optional<std::string> captured;
        Calls calls;
    };
    for (const Case& c : {Case{std::nullopt, {}}, Case{"", {"close ", "closed "}},
                          Case{"session-9", {"close session-9", "closed session-9"}}}) {
        calls.clear();
        TestTask<> task(runtime.main(), RemoteCapturedSessionCleanupOperation::run(c.captured, close()));
        clock.runUntilIdle();
        // Without an identifier the task is done before the clock moves; with one it waits out the
        // 2 s close.
        EXPECT_EQ(task.done(), !c.captured);
        clock.advance(2s);
        EXPECT_TRUE(task.succeeded());
        EXPECT_EQ(calls, c.calls);
    }
}

TEST_F(RemoteSessionOwnershipTest, CleanupOutlastsTheCallersCancellation) {
    TestTask<> task(runtime.main(), RemoteCapturedSessionCleanupOperation::run("session-9", close()));
    // Cancels halfway through the 2 s close; the remaining second must still pass before the task
    // ends.
    clock.advance(1s);
    task.cancel();
    clock.runUntilIdle();
    EXPECT_FALSE(task.done());
    clock.advance(1s);
    EXPECT_TRUE(task.done());
    EXPECT_EQ(calls, (Calls{"close session-9", "closed session-9"}));
}

}  // namespace
}  // namespace lumorra::protocol
