#include "tunnel/NativeTunnelState.h"

#include "LumorraCore/async/Promise.h"
#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/RunUntil.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <variant>

namespace lumorra::mackit {
namespace {

using Gate = core::Promise<std::monostate>;

// Work that runs until its gate opens or fails.
NativeTunnelTask::Work waitingOn(std::shared_ptr<Gate> gate) {
    return [gate]() -> core::asio::awaitable<void> { co_await gate->get(); };
}

struct NativeTunnelStateTest : ::testing::Test {
    void drain() {
        runtime.mainContext().restart();
        runtime.mainContext().poll();
    }

    core::Runtime runtime{0, 0};
    NativeTunnelState state;
};

TEST_F(NativeTunnelStateTest, AnOlderRunLeavesTheNewerEntryAndCancelReachesOnlyIt) {
    const auto firstGate = std::make_shared<Gate>();
    const auto secondGate = std::make_shared<Gate>();
    lumorra::testing::TestTask<void> first(runtime.main(), state.run(TunnelAgentMode::varnicle, waitingOn(firstGate)));
    drain();
    lumorra::testing::TestTask<void> second(runtime.main(),
                                            state.run(TunnelAgentMode::varnicle, waitingOn(secondGate)));
    drain();

    firstGate->setValue({});
    lumorra::testing::runUntil(runtime.mainContext(), [&] { return first.done(); });
    EXPECT_TRUE(first.succeeded());
    EXPECT_TRUE(state.tracks(TunnelAgentMode::varnicle));

    EXPECT_TRUE(state.cancel(TunnelAgentMode::varnicle));
    lumorra::testing::runUntil(runtime.mainContext(), [&] { return second.done(); });
    EXPECT_TRUE(second.cancelled());
    EXPECT_FALSE(state.tracks(TunnelAgentMode::varnicle));
    EXPECT_FALSE(state.cancel(TunnelAgentMode::varnicle));
}

TEST_F(NativeTunnelStateTest, AFailedRunRethrowsAndLeavesNoEntry) {
    const auto gate = std::make_shared<Gate>();
    lumorra::testing::TestTask<void> run(runtime.main(), state.run(TunnelAgentMode::hermes, waitingOn(gate)));
    drain();
    gate->setError(std::make_exception_ptr(core::Error("boom")));
    lumorra::testing::runUntil(runtime.mainContext(), [&] { return run.done(); });
    EXPECT_EQ(lumorra::testing::errorCode(run.error()), "boom");
    EXPECT_FALSE(state.tracks(TunnelAgentMode::hermes));
}

TEST_F(NativeTunnelStateTest, CancelAllStopsEveryTaskAndKeepsTheEvidence) {
    state.cancelAll();  // nothing tracked: nothing happens
    EXPECT_EQ(state.provider, nullptr);

    state.varnicle = VarnicleLocalEvidence{};
    const auto gates = std::array{std::make_shared<Gate>(), std::make_shared<Gate>(), std::make_shared<Gate>()};
    lumorra::testing::TestTask<void> gateway(runtime.main(), state.run(TunnelAgentMode::varnicle, waitingOn(gates[0])));
    lumorra::testing::TestTask<void> hermes(runtime.main(), state.run(TunnelAgentMode::hermes, waitingOn(gates[1])));
    state.provider = NativeTunnelTask::start(runtime.main(), waitingOn(gates[2]));
    drain();

    state.cancelAll();
    lumorra::testing::runUntil(runtime.mainContext(),
                               [&] { return gateway.done() && hermes.done() && state.provider->ended(); });
    EXPECT_TRUE(gateway.cancelled());
    EXPECT_TRUE(hermes.cancelled());
    EXPECT_TRUE(state.varnicle.has_value());
    state.cancelAll();  // an ended provider task is left alone
}

}  // namespace
}  // namespace lumorra::mackit
