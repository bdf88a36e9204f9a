/*
 * Passes scripted observations to a lease and checks at which of them observe() answers true. Each
 * case creates one lease and feeds it in order, so an answer can depend on the earlier
 * observations of that case.
 */
#include "LumorraRemoteMac/session/HostSessionResourceLease.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace lumorra::host {
namespace {

using namespace std::chrono_literals;

struct Observation {
    bool ready;
    core::Duration after;  // since the lease was created
    bool releases;
};

struct LeaseCase {
    std::string name;
    std::vector<Observation> observations;
};

TEST(HostSessionResourceLeaseTest, ReleasesAfterSixtySecondsWithoutAReadyTransport) {
    // In the third case the ready observation at 30 s ends the first period and the not-ready one
    // at 31 s starts another, so 90.9 s is 59.9 s into it and 91 s is exactly 60 s.
    const std::vector<LeaseCase> cases = {
        {"not ready since creation", {{false, 59'900ms, false}, {false, 60s, true}}},
        {"the answer repeats until a ready one", {{false, 60s, true}, {false, 61s, true}, {true, 62s, false},
                                                  {false, 63s, false}}},
        {"a ready observation starts a new period at the next not-ready one",
         {{true, 30s, false}, {false, 31s, false}, {false, 90'900ms, false}, {false, 91s, true}}},
        {"a time before the period's start never releases", {{false, -1s, false}, {false, -120s, false}}},
    };
    // The start lies far enough from zero that the -120 s offset still gives a positive time
    // point, 880 s.
    const core::ContinuousPoint created{1000s};
    for (const auto& c : cases) {
        HostSessionResourceLease lease(created);
        for (const auto& o : c.observations) {
            EXPECT_EQ(lease.observe(o.ready, created + o.after), o.releases)
                << c.name << " at " << std::chrono::duration<double>(o.after).count() << " s";
        }
    }
}

}  // namespace
}  // namespace lumorra::host
