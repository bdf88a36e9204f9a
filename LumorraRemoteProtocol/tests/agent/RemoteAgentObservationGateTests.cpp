#include "LumorraRemoteProtocol/agent/RemoteAgentObservationGate.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumorra::protocol {
namespace {

using namespace std::chrono_literals;

const core::UptimePoint kT{50s};

struct Call {
    core::Duration at;  // after kT
    bool ready;
    std::uint64_t version;
    bool allows;
};

TEST(RemoteAgentObservationGate, AllowsOnceFreshFramesHaveSettled) {
    const struct {
        const char* name;
        std::vector<Call> calls;
    } cases[] = {
        {"changing versions settle after 3 s",
         {{0s, true, 1, false}, {1s, true, 2, false}, {2s, true, 3, false}, {3s, true, 4, true}}},
        {"a version unchanged for 2 s restarts settling",
         {{0s, true, 1, false}, {1s, true, 1, false}, {2s, true, 1, false}, {3s, true, 1, false}}},
        {"settling is exact to the nanosecond",
         {{0s, true, 1, false}, {1s, true, 2, false}, {2s, true, 3, false}, {3s - 1ns, true, 4, false},
          {3s, true, 4, true}}},
        {"a change 2 s minus 1 ns ago is still fresh",
         {{0s, true, 1, false}, {1s, true, 2, false}, {3s - 1ns, true, 2, false}, {3s, true, 3, true}}},
        {"after a pause settling starts again from the next fresh call",
         {{0s, true, 1, false}, {2s, true, 1, false}, {3s, true, 2, false}, {5s, true, 3, false},
          {6s, true, 4, true}}},
        {"loss of readiness restarts",
         {{0s, true, 1, false}, {3s, true, 2, true}, {4s, false, 3, false}, {5s, true, 4, false},
          {8s, true, 5, true}}},
        {"version 0 restarts",
         {{0s, true, 1, false}, {1s, true, 2, false}, {2s, true, 0, false}, {3s, true, 3, false},
          {4s, true, 4, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RemoteAgentObservationGate gate;
        for (const Call& call : c.calls)
            EXPECT_EQ(gate.allows(call.ready, call.version, kT + call.at), call.allows)
                << "at " << call.at.count() << " ns";
    }
}

TEST(RemoteAgentObservationGate, UpdatesItsFieldsOnEveryCall) {
    RemoteAgentObservationGate gate;
    EXPECT_FALSE(gate.allows(true, 7, kT));
    EXPECT_EQ(gate, (RemoteAgentObservationGate{kT, 7, kT}));
    EXPECT_FALSE(gate.allows(true, 7, kT + 2s));  // stale: settling restarts, the version stays
    EXPECT_EQ(gate, (RemoteAgentObservationGate{std::nullopt, 7, kT}));
    EXPECT_FALSE(gate.allows(true, 8, kT + 2s));
    EXPECT_EQ(gate, (RemoteAgentObservationGate{kT + 2s, 8, kT + 2s}));

    const struct {
        const char* name;
        bool ready;
        std::uint64_t version;
    } clearing[] = {{"version 0", true, 0}, {"not ready", false, 9}};
    for (const auto& c : clearing) {
        RemoteAgentObservationGate cleared = gate;
        EXPECT_FALSE(cleared.allows(c.ready, c.version, kT + 3s)) << c.name;
        EXPECT_EQ(cleared, RemoteAgentObservationGate{}) << c.name;
    }
    gate.reset();
    EXPECT_EQ(gate, RemoteAgentObservationGate{});
}

}  // namespace
}  // namespace lumorra::protocol
