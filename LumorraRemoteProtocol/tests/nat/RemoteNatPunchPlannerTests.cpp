#include "LumorraRemoteProtocol/nat/RemoteNatPunchPlanner.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace lumorra::protocol {
namespace {

using Ports = std::vector<std::uint16_t>;

// The planner ignores the local profile; give it one that would change the outcome if it were read.
const RemoteNatProfile kLocal{RemoteNatKind::randomSymmetric, "192.0.2.1", {1, 2, 3}, 9, std::nullopt};

RemoteNatProfile remote(RemoteNatKind kind, Ports ports, std::optional<std::int64_t> step = std::nullopt) {
    return {kind, "198.51.100.20", std::move(ports), 7000, step};
}

std::vector<std::pair<std::uint16_t, std::string>> plan(const RemoteNatProfile& profile, const Ports& extra = {}) {
    std::vector<std::pair<std::uint16_t, std::string>> ports;
    for (const RemoteNatPunchTarget& target : RemoteNatPunchPlanner::targets(kLocal, profile, extra)) {
        EXPECT_EQ(target.host, profile.mappedAddress);
        ports.emplace_back(target.port, target.reason);
    }
    return ports;
}

TEST(RemoteNatPunchPlanner, LinearProfilesGetReportedExtraThenPredictedPorts) {
    std::vector<std::pair<std::uint16_t, std::string>> expected = {
        {40000, "srflx"}, {40002, "srflx"}, {40004, "srflx"}, {41000, "extra"}};
    for (std::uint16_t port = 40006; port <= 40020; port += 2) expected.emplace_back(port, "linear-predict");
    EXPECT_EQ(plan(remote(RemoteNatKind::linearSymmetric, {40000, 40002, 40004}, 2), {41000}), expected);

    using P = std::vector<std::pair<std::uint16_t, std::string>>;
    EXPECT_EQ(plan(remote(RemoteNatKind::linearSymmetric, {65530}, 4)), (P{{65530, "srflx"}, {65534, "linear-predict"}}));
    EXPECT_EQ(plan(remote(RemoteNatKind::linearSymmetric, {10}, -4)),
              (P{{10, "srflx"}, {6, "linear-predict"}, {2, "linear-predict"}}));
    // Without a usable step, only the reported ports.
    EXPECT_EQ(plan(remote(RemoteNatKind::linearSymmetric, {10}, 0)), (P{{10, "srflx"}}));
    EXPECT_EQ(plan(remote(RemoteNatKind::linearSymmetric, {10})), (P{{10, "srflx"}}));
}

TEST(RemoteNatPunchPlanner, AStepFromThePeerBeyondThePortRangePredictsNothing) {
    // The step travels unchecked; these would overflow when multiplied out.
    for (std::int64_t step : {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(),
                              std::int64_t{65'536}, std::int64_t{-65'536}})
        EXPECT_EQ(plan(remote(RemoteNatKind::linearSymmetric, {1, 65535}, step)).size(), 2u) << step;
    EXPECT_EQ(plan(remote(RemoteNatKind::linearSymmetric, {1}, 65'534)),
              (std::vector<std::pair<std::uint16_t, std::string>>{{1, "srflx"}, {65535, "linear-predict"}}));
}

TEST(RemoteNatPunchPlanner, RandomAndUnknownProfilesGetNeighboursWithoutRepeats) {
    const std::vector<std::pair<std::uint16_t, std::string>> expected = {
        {50000, "srflx"},       {50001, "srflx"},       {52000, "srflx"},       {49998, "random-near"},
        {49999, "random-near"}, {50002, "random-near"}, {50003, "random-near"}, {51998, "random-near"},
        {51999, "random-near"}, {52001, "random-near"}, {52002, "random-near"}};
    EXPECT_EQ(plan(remote(RemoteNatKind::randomSymmetric, {50000, 50001, 52000})), expected);
    EXPECT_EQ(plan(remote(RemoteNatKind::unknown, {50000, 50001, 52000})), expected);

    using P = std::vector<std::pair<std::uint16_t, std::string>>;
    EXPECT_EQ(plan(remote(RemoteNatKind::unknown, {1, 65535})),
              (P{{1, "srflx"}, {65535, "srflx"}, {2, "random-near"}, {3, "random-near"}, {65533, "random-near"},
                 {65534, "random-near"}}));
}

TEST(RemoteNatPunchPlanner, TheListStopsAtThirtyTwo) {
    const Ports far = {1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000};
    const auto targets = plan(remote(RemoteNatKind::randomSymmetric, far));
    ASSERT_EQ(targets.size(), RemoteNatPunchPlanner::maximumTargets);
    for (std::size_t i = 0; i < far.size(); ++i) EXPECT_EQ(targets[i], std::make_pair(far[i], std::string("srflx")));
    EXPECT_EQ(targets.back(), std::make_pair(std::uint16_t{6002}, std::string("random-near")));

    // Only the first 16 extra ports are read, even when earlier ones were duplicates or 0.
    Ports extra(16, 1000);
    extra.push_back(9999);
    const auto cone = plan(remote(RemoteNatKind::cone, {1000}), extra);
    EXPECT_EQ(cone.size(), 1u);
}

TEST(RemoteNatPunchPlanner, ConeProfilesGetReportedAndExtraPortsOnce) {
    using P = std::vector<std::pair<std::uint16_t, std::string>>;
    EXPECT_EQ(plan(remote(RemoteNatKind::cone, {50000}), {50000, 0, 50001}), (P{{50000, "srflx"}, {50001, "extra"}}));
    EXPECT_EQ(plan(remote(RemoteNatKind::cone, {0, 50000})), (P{{50000, "srflx"}}));

    RemoteNatProfile noAddress = remote(RemoteNatKind::randomSymmetric, {50000}, 2);
    noAddress.mappedAddress.clear();
    EXPECT_TRUE(plan(noAddress, {41000}).empty());
}

TEST(RemoteNatPunchPlanner, SocketCountsAndStunPorts) {
    EXPECT_EQ(RemoteNatPunchPlanner::extraSocketCount(RemoteNatKind::cone), 0);
    EXPECT_EQ(RemoteNatPunchPlanner::extraSocketCount(RemoteNatKind::linearSymmetric), 4);
    EXPECT_EQ(RemoteNatPunchPlanner::extraSocketCount(RemoteNatKind::randomSymmetric), 8);
    EXPECT_EQ(RemoteNatPunchPlanner::extraSocketCount(RemoteNatKind::unknown), 8);
    EXPECT_EQ(RemoteNatPunchPlanner::iceStyleStunPorts(remote(RemoteNatKind::cone, {5, 3, 5, 4})), (Ports{3, 4, 5}));
}

}  // namespace
}  // namespace lumorra::protocol
