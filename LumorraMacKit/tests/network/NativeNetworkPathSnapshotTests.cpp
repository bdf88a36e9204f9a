/*
 * Checks how a network path becomes the small snapshot that is reported, and how that snapshot is
 * written as JSON. Both are plain value conversions with no shared state.
 */
#include "LumorraMacKit/network/NativeNetworkPathSnapshot.h"

#include <gtest/gtest.h>

namespace lumorra::mackit {
namespace {

using Type = platform::NetworkInterfaceType;

// Several rules can match one path, so their order decides. Cellular wins over Wi-Fi and is marked
// expensive even if the path is not: {wifi, cellular} with expensive false gives "cellular", true.
// Next, an expensive or constrained path is "metered", and only then do Wi-Fi and Ethernet count,
// whatever their order in the list.
TEST(NativeNetworkPathSnapshot, ClassifiesThePathInTheTablesOrder) {
    const struct {
        std::string name;
        platform::NetworkPath path;
        NativeNetworkPathSnapshot expected;
    } cases[] = {
        {"not satisfied", {false, {Type::cellular}, true, true}, {"unknown", false, false}},
        {"cellular", {true, {Type::cellular}, false, false}, {"cellular", true, false}},
        {"cellular behind Wi-Fi, constrained", {true, {Type::wifi, Type::cellular}, false, true}, {"cellular", true, true}},
        {"expensive Wi-Fi", {true, {Type::wifi}, true, false}, {"metered", true, false}},
        {"constrained Ethernet", {true, {Type::wiredEthernet}, false, true}, {"metered", false, true}},
        {"Wi-Fi before Ethernet", {true, {Type::wiredEthernet, Type::wifi}, false, false}, {"wifi", false, false}},
        {"Ethernet", {true, {Type::loopback, Type::wiredEthernet}, false, false}, {"ethernet", false, false}},
        {"other only", {true, {Type::other, Type::loopback}, false, false}, {"unknown", false, false}},
    };
    for (const auto& c : cases) EXPECT_EQ(NativeNetworkPathSnapshot::classify(c.path), c.expected) << c.name;
}

TEST(NativeNetworkPathSnapshot, JsonHoldsTheThreeFields) {
    EXPECT_EQ(NativeNetworkPathSnapshot({"metered", true, false}).json(),
              NativeJSON(NativeJSON::Object{{"kind", "metered"}, {"expensive", true}, {"constrained", false}}));
}

}  // namespace
}  // namespace lumorra::mackit
