#include "LumorraRemoteProtocol/agent/RemoteAgentObservationLease.h"

#include "LumorraRemoteProtocol/input/RemoteInputEvent.h"

#include <gtest/gtest.h>

namespace lumorra::protocol {
namespace {

using namespace std::chrono_literals;

const core::UptimePoint kT{100s};

RemoteInputEvent observe(std::uint64_t sequence, std::optional<bool> isDown, std::optional<std::string> generation = "gen-1",
                         std::optional<std::uint64_t> epoch = 3) {
    return {.kind = RemoteInputKind::agentObserve(), .sequence = sequence, .generation = std::move(generation),
            .inputEpoch = epoch, .isDown = isDown};
}

TEST(RemoteAgentObservationLease, TakesOnlyFreshEventsOfTheCurrentConnection) {
    RemoteAgentObservationLease lease;
    EXPECT_TRUE(lease.receive(observe(5, true), "gen-1", 3, kT));
    EXPECT_FALSE(lease.receive(observe(5, true), "gen-1", 3, kT));
    EXPECT_FALSE(lease.receive(observe(4, false), "gen-1", 3, kT));
    EXPECT_TRUE(lease.isActive(kT));

    const RemoteAgentObservationLease before = lease;
    const RemoteInputEvent refused[] = {
        observe(9, true, "gen-0"),
        observe(9, true, "gen-1", 2),
        observe(9, true, std::nullopt),
        observe(9, true, "gen-1", std::nullopt),
        observe(9, std::nullopt),
        RemoteInputEvent::keyboard(9, 1, {}, true),
    };
    for (const RemoteInputEvent& event : refused) EXPECT_FALSE(lease.receive(event, "gen-1", 3, kT + 1s));
    EXPECT_EQ(lease, before);  // the sequence did not advance either

    EXPECT_TRUE(lease.receive(observe(6, false), "gen-1", 3, kT));
    EXPECT_FALSE(lease.isActive(kT));
    EXPECT_EQ(lease.sequence(), 6u);
}

TEST(RemoteAgentObservationLease, LapsesEightSecondsAfterThePress) {
    RemoteAgentObservationLease lease;
    lease.receive(observe(1, true), "gen-1", 3, kT);
    EXPECT_TRUE(lease.isActive(kT + 7900ms));
    EXPECT_FALSE(lease.isActive(kT + 8s));
    EXPECT_TRUE(lease.receive(observe(2, true), "gen-1", 3, kT + 6s));
    EXPECT_TRUE(lease.isActive(kT + 13s));
}

TEST(RemoteAgentObservationLease, RevokeKeepsTheSequence) {
    RemoteAgentObservationLease lease;
    lease.receive(observe(4, true), "gen-1", 3, kT);
    lease.revoke();
    EXPECT_FALSE(lease.isActive(kT));
    EXPECT_FALSE(lease.receive(observe(3, true), "gen-1", 3, kT));
    EXPECT_TRUE(lease.receive(observe(5, true), "gen-1", 3, kT));
    EXPECT_TRUE(lease.isActive(kT + 1s));
}

}  // namespace
}  // namespace lumorra::protocol
