/*
 * Covers the decisions around sending a signal over a socket that may be absent, replaced or
 * failing. The first tests check the pure policy functions by table. The others run the send
 * operations with scripted callbacks that note their names in a call list, so that a case checks
 * both the outcome and which steps ran in which order. Sockets are plain integers here, and an
 * outcome is compared as a string that stands for either a disposition or a thrown error's code.
 */
#include "LumorraRemoteMac/session/HostSignalSendOperation.h"
#include "LumorraRemoteMac/session/HostSignalSendPolicy.h"

#include "LumorraRemoteProtocol/transport/RemoteTransportError.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace lumorra::host {
namespace {

namespace asio = core::asio;
using D = HostSignalSendDisposition;
using lumorra::testing::TestTask;
using protocol::RemoteTransportError;

// An available socket gives send whatever the second argument is. Without one, only
// ignoreForEstablishedPeer is kept; a missing value and even send turn into failAttempt, as there
// is nothing to send on.
TEST(HostSignalSendPolicyTest, DecideAndDeliveryResult) {
    struct Case {
        bool available;
        std::optional<D> unavailable;
        D expected;
    };
    const Case cases[] = {
        {false, std::nullopt, D::failAttempt},
        {false, D::send, D::failAttempt},
        {false, D::failAttempt, D::failAttempt},
        {true, D::failAttempt, D::send},
        {true, std::nullopt, D::send},
        {false, D::ignoreForEstablishedPeer, D::ignoreForEstablishedPeer},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HostSignalSendPolicy::decide(c.available, c.unavailable), c.expected) << c.available;
    // The delivery result has no value for a failure: failAttempt and ignoreForEstablishedPeer
    // both map to ignored, so a caller can tell from it only whether the signal was sent.
    EXPECT_EQ(hostSignalDeliveryResult(D::send), HostSignalDeliveryResult::sent);
    EXPECT_EQ(hostSignalDeliveryResult(D::failAttempt), HostSignalDeliveryResult::ignored);
    EXPECT_EQ(hostSignalDeliveryResult(D::ignoreForEstablishedPeer), HostSignalDeliveryResult::ignored);
}

// The first call is the one accepted combination, and each of the others changes one argument of
// it: the flag set, no current socket, another socket, another generation. Any single mismatch is
// enough to refuse the failure.
TEST(HostSignalSendPolicyTest, TransportFailuresAreHandledOnlyForTheCurrentSocketAndGeneration) {
    using P = HostSignalTransportFailurePolicy;
    const std::string g1 = "g1", g2 = "g2";
    EXPECT_TRUE(P::shouldHandle(1, std::optional<int>(1), g1, g1, false));
    EXPECT_FALSE(P::shouldHandle(1, std::optional<int>(1), g1, g1, true));
    EXPECT_FALSE(P::shouldHandle(1, std::optional<int>(), g1, g1, false));
    EXPECT_FALSE(P::shouldHandle(1, std::optional<int>(2), g1, g1, false));
    EXPECT_FALSE(P::shouldHandle(1, std::optional<int>(1), g1, g2, false));
}

// Scripted callbacks of one send; records which were called.
struct SendScript {
    // The defaults describe a send that succeeds: socket 1 was captured and is still current. A
    // case names just the fields in which it differs.
    std::optional<int> captured = 1;
    std::optional<int> current = 1;
    D unavailable = D::failAttempt;
    bool invalidates = true;
    bool sendFails = false;
    bool ignorable = false;
};

// Having the setup as a base keeps it apart from the recorded calls, so Script{c.setup, {}} copies
// a case's settings and starts with an empty list. The callbacks capture this, so the script must
// outlive the task that runs them.
struct Script : SendScript {
    std::vector<std::string> calls;

    asio::awaitable<D> run() {
        return HostSignalSendOperation::run<int, RemoteTransportError>(
            captured,
            [this]() -> asio::awaitable<std::optional<int>> {
                calls.push_back("current");
                co_return current;
            },
            [this]() -> asio::awaitable<D> {
                calls.push_back("unavailableDisposition");
                co_return unavailable;
            },
            [this] {
                calls.push_back("unavailableError");
                return RemoteTransportError("unavailable");
            },
            [this](int identity) -> asio::awaitable<bool> {
                calls.push_back("invalidate " + std::to_string(identity));
                co_return invalidates;
            },
            [this](const std::exception_ptr&) {
                calls.push_back("ignoreSendError");
                return ignorable;
            },
            [this]() -> asio::awaitable<void> {
                calls.push_back("send");
                if (sendFails) throw RemoteTransportError("send_failed");
                co_return;
            });
    }
};

class HostSignalSendOperationTest : public ::testing::Test {
protected:
    // The disposition, or the thrown error's code.
    std::string run(Script& script) {
        TestTask<D> task(runtime.main(), script.run());
        clock.runUntilIdle();
        EXPECT_TRUE(task.done());
        // The error is looked at first, since a task that threw has no disposition to read.
        if (task.error()) return lumorra::testing::errorCode(task.error());
        switch (task.value()) {
            case D::send: return "send";
            case D::failAttempt: return "failAttempt";
            case D::ignoreForEstablishedPeer: return "ignore";
        }
        // The switch returns for each named disposition; this line gives the function a result for
        // any other value.
        return "?";
    }
    core::Runtime runtime{0, 0};
    lumorra::testing::ManualClock clock{runtime};
};

TEST_F(HostSignalSendOperationTest, FollowsTheOrderOfSteps) {
    using Calls = std::vector<std::string>;
    struct Case {
        const char* name;
        SendScript setup;
        std::string expected;
        Calls calls;
    };
    // A failed send is first offered to ignoreSendError, then compared with the current socket.
    // With captured 1 and current 2 the failure belongs to a replaced socket, so it is ignored and
    // nothing is invalidated. With current still 1, that socket is invalidated; if the callback
    // answers false, the operation stops there with ignore. With no current socket the
    // invalidation is skipped, and unavailableDisposition decides between ignoring and rethrowing
    // the send error.
    const Case cases[] = {
        {"sent", {}, "send", {"send"}},
        {"no socket, send", {.captured = std::nullopt, .unavailable = D::send}, "unavailable",
         {"unavailableDisposition", "unavailableError"}},
        {"no socket, established", {.captured = std::nullopt, .unavailable = D::ignoreForEstablishedPeer}, "ignore",
         {"unavailableDisposition"}},
        {"replaced socket", {.current = 2, .sendFails = true}, "ignore", {"send", "ignoreSendError", "current"}},
        {"current socket, attempt fails", {.sendFails = true}, "send_failed",
         {"send", "ignoreSendError", "current", "invalidate 1", "unavailableDisposition"}},
        {"current socket, established", {.unavailable = D::ignoreForEstablishedPeer, .sendFails = true}, "ignore",
         {"send", "ignoreSendError", "current", "invalidate 1", "unavailableDisposition"}},
        {"invalidated by someone else", {.invalidates = false, .sendFails = true}, "ignore",
         {"send", "ignoreSendError", "current", "invalidate 1"}},
        {"no current socket", {.current = std::nullopt, .sendFails = true}, "send_failed",
         {"send", "ignoreSendError", "current", "unavailableDisposition"}},
        {"ignorable error", {.sendFails = true, .ignorable = true}, "ignore", {"send", "ignoreSendError"}},
    };
    for (const auto& c : cases) {
        // A new script for each case keeps the calls of one from showing up in the next.
        Script script{c.setup, {}};
        EXPECT_EQ(run(script), c.expected) << c.name;
        EXPECT_EQ(script.calls, c.calls) << c.name;
    }
}

TEST_F(HostSignalSendOperationTest, ControlReadyMarksOnlyWhatWasSentOrNotNeeded) {
    struct Case {
        bool inputCapable;
        std::optional<HostSignalDeliveryResult> result;  // none: the send throws
        std::string expected;
        std::vector<std::string> calls;
    };
    // Without input capability the send is skipped and mark still runs. An ignored delivery counts
    // as a closed transport: it throws and leaves mark uncalled, as does a send that throws
    // itself.
    const Case cases[] = {
        {false, HostSignalDeliveryResult::sent, "no error", {"mark"}},
        {true, HostSignalDeliveryResult::sent, "no error", {"send", "mark"}},
        {true, HostSignalDeliveryResult::ignored, "remote_transport_closed", {"send"}},
        {true, std::nullopt, "send_failed", {"send"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> calls;
        // The send and mark coroutines refer to locals of this iteration, so the task has to be
        // done before the iteration ends.
        auto send = [&]() -> asio::awaitable<HostSignalDeliveryResult> {
            calls.push_back("send");
            if (!c.result) throw RemoteTransportError("send_failed");
            co_return *c.result;
        };
        auto mark = [&]() -> asio::awaitable<void> {
            calls.push_back("mark");
            co_return;
        };
        TestTask<> task(runtime.main(), HostControlReadySignalOperation::run(c.inputCapable, send, mark));
        clock.runUntilIdle();
        ASSERT_TRUE(task.done());
        EXPECT_EQ(lumorra::testing::errorCode(task.error()), c.expected);
        EXPECT_EQ(calls, c.calls);
    }
}

}  // namespace
}  // namespace lumorra::host
