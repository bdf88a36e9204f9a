/*
 * Checks that AccountTransitions runs its operations one at a time, in the order they were
 * requested, whatever becomes of their callers. Operations come from step, which logs its name on
 * starting and may then wait at a Gate, so log tells which transitions have begun. A test holds
 * the chain at a gate, drives the io_context, and opens the gate with setValue before driving
 * again.
 */
#include "LumorraMacKit/bridges/AccountTransitions.h"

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

class AccountTransitionsTest : public ::testing::Test {
protected:
    boost::asio::io_context io;
    AccountTransitions transitions;
    std::vector<std::string> log;

    // A transition that records its start, waits at `gate` when there is one, and answers its name
    // or fails.
    AccountTransitions::Operation step(std::string name, std::shared_ptr<Gate> gate = nullptr, bool fails = false) {
        // The captures live in the lambda and not in the coroutine frame, so the operation has to
        // be kept alive until its coroutine ends.
        return [this, name, gate, fails]() -> core::asio::awaitable<NativeJSON> {
            log.push_back(name);
            if (gate) co_await gate->get();
            if (fails) throw std::runtime_error(name);
            co_return NativeJSON(name);
        };
    }
    // Runs what is ready until nothing is; held calls stay waiting.
    void drive() {
        // Once poll has run out of work the context counts as stopped, and further polls would
        // return 0 without this restart.
        io.restart();
        while (io.poll() > 0) {
        }
    }
};

TEST_F(AccountTransitionsTest, TransitionsRunOneAfterAnotherInRequestOrder) {
    const auto gate = std::make_shared<Gate>();
    TestTask<NativeJSON> first(io.get_executor(), transitions.run(step("out", gate, true)));
    TestTask<NativeJSON> second(io.get_executor(), transitions.run(step("in")));
    TestTask<NativeJSON> third(io.get_executor(), transitions.run(step("out again")));
    drive();
    EXPECT_EQ(log, std::vector<std::string>{"out"});
    EXPECT_FALSE(second.done());

    gate->setValue({});
    drive();
    // The failure goes to its own caller only; the chain goes on.
    EXPECT_EQ(lumorra::testing::errorCode(first.error()), "?");
    EXPECT_EQ(second.value(), NativeJSON("in"));
    EXPECT_EQ(third.value(), NativeJSON("out again"));
    EXPECT_EQ(log, (std::vector<std::string>{"out", "in", "out again"}));
}

TEST_F(AccountTransitionsTest, ACancelledCallerLeavesItsTransitionRunning) {
    const auto gate = std::make_shared<Gate>();
    TestTask<NativeJSON> abandoned(io.get_executor(), transitions.run(step("out", gate)));
    drive();
    abandoned.cancel();
    drive();
    EXPECT_TRUE(abandoned.cancelled());
    TestTask<NativeJSON> next(io.get_executor(), transitions.run(step("in")));
    drive();
    // The cancelled caller is gone, yet its transition still waits at the gate and so holds this
    // one back.
    EXPECT_FALSE(next.done());
    gate->setValue({});
    drive();
    EXPECT_EQ(next.value(), NativeJSON("in"));
    EXPECT_EQ(log, (std::vector<std::string>{"out", "in"}));
}

}  // namespace
}  // namespace lumorra::mackit
