#include "LumorraRemoteProtocol/nat/RemoteNatClassifier.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumorra::protocol {
namespace {

std::vector<RemoteNatMappedSample> samples(const std::vector<std::uint16_t>& ports, const std::string& address = "203.0.113.5") {
    std::vector<RemoteNatMappedSample> list;
    for (std::size_t i = 0; i < ports.size(); ++i) list.push_back({"stun" + std::to_string(i), address, ports[i], 5000});
    return list;
}

struct Case {
    const char* name;
    std::vector<std::uint16_t> ports;
    RemoteNatKind kind;
    std::optional<std::int64_t> step;
};

TEST(RemoteNatClassifier, KindAndStepFollowThePortDifferences) {
    const std::vector<Case> cases = {
        {"equal ports", {50000, 50000, 50000}, RemoteNatKind::cone, std::nullopt},
        {"counting up", {40000, 40002, 40004}, RemoteNatKind::linearSymmetric, 2},
        {"counting down", {40004, 40002, 40000}, RemoteNatKind::linearSymmetric, -2},
        {"step 17", {40000, 40017}, RemoteNatKind::randomSymmetric, std::nullopt},
        {"step 16", {40000, 40016}, RemoteNatKind::linearSymmetric, 16},
        {"step -16", {40016, 40000}, RemoteNatKind::linearSymmetric, -16},
        {"first difference 0", {1000, 1000, 1002}, RemoteNatKind::randomSymmetric, std::nullopt},
        {"differences disagree", {1000, 1002, 1000}, RemoteNatKind::randomSymmetric, std::nullopt},
        {"one sample", {1000}, RemoteNatKind::unknown, std::nullopt},
    };
    for (const Case& c : cases) {
        const RemoteNatProfile profile = RemoteNatClassifier::profile(samples(c.ports));
        EXPECT_EQ(profile.kind, c.kind) << c.name;
        EXPECT_EQ(profile.step, c.step) << c.name;
        EXPECT_EQ(profile.mappedPorts, c.ports) << c.name;
        EXPECT_EQ(profile.mappedAddress, "203.0.113.5") << c.name;
        EXPECT_EQ(profile.localPort, 5000) << c.name;
    }
}

TEST(RemoteNatClassifier, TwoPublicAddressesAreUnknownWithTheFirstAddressAndAllPorts) {
    std::vector<RemoteNatMappedSample> list = samples({40000, 40002});
    list[1].mappedAddress = "198.51.100.9";
    list[1].localPort = 6000;
    EXPECT_EQ(RemoteNatClassifier::profile(list),
              (RemoteNatProfile{RemoteNatKind::unknown, "203.0.113.5", {40000, 40002}, 5000, std::nullopt}));
}

TEST(RemoteNatClassifier, UnusableSamplesAreDroppedFirst) {
    const RemoteNatMappedSample good{"s", "203.0.113.5", 40000, 5000};
    RemoteNatMappedSample portZero = good, emptyAddress = good, longAddress = good, localZero = good;
    portZero.mappedPort = 0;
    emptyAddress.mappedAddress.clear();
    longAddress.mappedAddress.assign(65, '1');
    localZero.localPort = 0;

    // Each bad sample in front would otherwise decide the address, the local port or the kind.
    for (const RemoteNatMappedSample& bad : {portZero, emptyAddress, longAddress, localZero}) {
        const std::vector<RemoteNatMappedSample> list{bad, good};
        EXPECT_EQ(RemoteNatClassifier::profile(list),
                  (RemoteNatProfile{RemoteNatKind::unknown, "203.0.113.5", {40000}, 5000, std::nullopt}));
    }
    RemoteNatMappedSample edge = good;
    edge.mappedAddress.assign(64, '1');
    const std::vector<RemoteNatMappedSample> twoEdges{edge, edge};
    EXPECT_EQ(RemoteNatClassifier::profile(twoEdges).kind, RemoteNatKind::cone);

    EXPECT_EQ(RemoteNatClassifier::profile({}), RemoteNatProfile{});
    const std::vector<RemoteNatMappedSample> allBad{portZero, localZero};
    EXPECT_EQ(RemoteNatClassifier::profile(allBad), (RemoteNatProfile{RemoteNatKind::unknown, "", {}, 0, std::nullopt}));
}

}  // namespace
}  // namespace lumorra::protocol
