#include "LumorraRemoteWebRTC/nat/RemoteCellularNetworkState.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumorra::webrtc {
namespace {

using Type = platform::NetworkInterfaceType;

TEST(RemoteCellularNetworkState, OnlyACellularPathSetsTheFlag) {
    const struct {
        bool satisfied;
        std::vector<Type> types;
        bool cellular;
    } cases[] = {
        {true, {Type::cellular}, true},
        {true, {Type::other, Type::loopback, Type::cellular}, true},
        {true, {Type::wifi, Type::cellular}, false},
        {true, {Type::wiredEthernet}, false},
        {true, {Type::other}, false},
        {false, {Type::cellular}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "satisfied " << c.satisfied << ", " << c.types.size() << " types");
        EXPECT_EQ(RemoteCellularNetworkState::isCellular(c.satisfied, c.types), c.cellular);
        RemoteCellularNetworkState state;
        state.update(!c.cellular);
        state.update(c.satisfied, c.types);
        EXPECT_EQ(state.usesCellular(), c.cellular);
    }
}

TEST(RemoteCellularNetworkState, StartsClearAndAnUnsatisfiedPathClearsAnEarlierCellularFlag) {
    RemoteCellularNetworkState state;
    EXPECT_FALSE(state.usesCellular());
    state.update(true);
    EXPECT_TRUE(state.usesCellular());
    const std::vector<Type> types{Type::cellular};
    state.update(false, types);
    EXPECT_FALSE(state.usesCellular());
}

}  // namespace
}  // namespace lumorra::webrtc
