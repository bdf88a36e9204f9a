/*
 * Exercises a registry that holds at most one running install task per engine. The tests feed it
 * operations that wait at a gate, poll a single-threaded io context by hand, and compare the log
 * with the exact order of events. Replacement, cancellation, failure and a caller that gives up
 * are each checked through what run, contains and cancel report.
 */
#include "LumorraMacKit/bridges/BridgeInstallTasks.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Cancellation.h"
#include "LumorraCore/async/Promise.h"
#include "LumorraCore/testing/AsyncTesting.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace lumorra::mackit {
namespace {

using Gate = core::Promise<std::monostate>;
using lumorra::testing::TestTask;

// An operation that waits at `gate`, then records whether it was asked to stop.
BridgeInstallTasks::Operation waiting(std::shared_ptr<Gate> gate, std::shared_ptr<std::vector<std::string>> log,
                                      std::string name) {
    // The captures live in the closure and not in the coroutine frame, so the Operation has to
    // stay alive until its coroutine has ended.
    return [gate, log, name]() -> core::asio::awaitable<void> {
        // Without this, asio would throw at the next co_await after a cancel, and the check below
        // could not log its result.
        co_await core::asio::this_coro::throw_if_cancelled(false);
        try {
            co_await gate->get();
        } catch (...) {
            log->push_back(name + " interrupted");
        }
        // Asked after the catch block because C++ does not allow co_await inside a handler.
        const bool cancelled = co_await core::isCancelled();
        log->push_back(name + (cancelled ? " cancelled" : " ran"));
        if (cancelled) std::rethrow_exception(core::cancellationError());
    };
}

class BridgeInstallTasksTest : public ::testing::Test {
protected:
    boost::asio::io_context io;
    BridgeInstallTasks tasks;
    std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();

    // Runs what is ready until nothing is; held calls stay waiting.
    void drive() {
        // A context that ran out of work is stopped, and poll() would then return 0 at once.
        io.restart();
        while (io.poll() > 0) {
        }
    }
};

TEST_F(BridgeInstallTasksTest, ARunRemovesOnlyItsOwnEntry) {
    const auto first = std::make_shared<Gate>();
    const auto second = std::make_shared<Gate>();
    TestTask<void> older(io.get_executor(), tasks.run(AgentEngine::codex, waiting(first, log, "older")));
    drive();
    EXPECT_TRUE(tasks.contains(AgentEngine::codex));
    // The second run takes over the codex entry while the first still waits at its own gate.
    TestTask<void> newer(io.get_executor(), tasks.run(AgentEngine::codex, waiting(second, log, "newer")));
    drive();

    // The replaced task runs on, uncancelled; its end leaves the newer entry.
    first->setValue({});
    drive();
    EXPECT_TRUE(older.succeeded());
    EXPECT_TRUE(tasks.contains(AgentEngine::codex));

    second->setValue({});
    drive();
    EXPECT_TRUE(newer.succeeded());
    EXPECT_FALSE(tasks.contains(AgentEngine::codex));
    EXPECT_EQ(*log, (std::vector<std::string>{"older ran", "newer ran"}));
}

TEST_F(BridgeInstallTasksTest, ACancelMarksTheTaskAndItsErrorReachesTheRun) {
    // With nothing registered, cancel answers false and cancelAll is harmless.
    EXPECT_FALSE(tasks.cancel(AgentEngine::pi));
    tasks.cancelAll();

    const auto codexGate = std::make_shared<Gate>();
    const auto kimiGate = std::make_shared<Gate>();
    TestTask<void> codex(io.get_executor(), tasks.run(AgentEngine::codex, waiting(codexGate, log, "codex")));
    TestTask<void> kimi(io.get_executor(), tasks.run(AgentEngine::kimi, waiting(kimiGate, log, "kimi")));
    drive();
    EXPECT_TRUE(tasks.cancel(AgentEngine::codex));
    drive();
    // The task was only interrupted in its wait; it ends when it chooses to.
    EXPECT_TRUE(codex.cancelled());
    EXPECT_FALSE(kimi.done());
    EXPECT_FALSE(tasks.contains(AgentEngine::codex));

    tasks.cancelAll();
    drive();
    EXPECT_TRUE(kimi.cancelled());
    EXPECT_FALSE(tasks.contains(AgentEngine::kimi));
    // The gates were never opened, so both waits ended by interruption.
    EXPECT_EQ(*log, (std::vector<std::string>{"codex interrupted", "codex cancelled", "kimi interrupted",
                                              "kimi cancelled"}));
}

TEST_F(BridgeInstallTasksTest, TheOperationsErrorPassesUnchangedAndTheCallersCancelDoesNotReachTheTask) {
    BridgeInstallTasks::Operation failing = []() -> core::asio::awaitable<void> {
        throw std::runtime_error("broken");
        // Never reached, but it makes the lambda a coroutine, so the throw travels through the
        // awaitable and not out of the call itself.
        co_return;
    };
    TestTask<void> failed(io.get_executor(), tasks.run(AgentEngine::qvt, failing));
    drive();
    EXPECT_EQ(lumorra::testing::errorCode(failed.error()), "?");
    EXPECT_FALSE(tasks.contains(AgentEngine::qvt));

    const auto gate = std::make_shared<Gate>();
    TestTask<void> caller(io.get_executor(), tasks.run(AgentEngine::grok, waiting(gate, log, "grok")));
    drive();
    // Only the waiting caller ends here. The operation stays at its gate and later logs "grok
    // ran", with no "interrupted" before it.
    caller.cancel();
    drive();
    EXPECT_TRUE(caller.cancelled());
    gate->setValue({});
    drive();
    EXPECT_EQ(*log, std::vector<std::string>{"grok ran"});
}

}  // namespace
}  // namespace lumorra::mackit
