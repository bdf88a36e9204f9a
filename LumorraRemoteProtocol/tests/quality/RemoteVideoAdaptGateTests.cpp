#include "LumorraRemoteProtocol/quality/RemoteVideoAdaptGate.h"

#include <gtest/gtest.h>

using namespace lumorra::protocol;
using Setting = RemoteVideoAdaptGate::Setting;

TEST(RemoteVideoAdaptGate, PassesOnlyValidChanges) {
    RemoteVideoAdaptGate gate;
    EXPECT_EQ(gate.consume(1920, 1080, 30), (Setting{1920, 1080, 30}));
    EXPECT_EQ(gate.consume(1920, 1080, 30), std::nullopt);
    EXPECT_EQ(gate.consume(1920, 1080, 60), (Setting{1920, 1080, 60}));
    EXPECT_EQ(gate.consume(0, 1080, 60), std::nullopt);
    EXPECT_EQ(gate.consume(1920, -1, 60), std::nullopt);
    EXPECT_EQ(gate.consume(1920, 1080, 0), std::nullopt);
    EXPECT_EQ(gate.last, (Setting{1920, 1080, 60}));  // refusals leave the last setting
    EXPECT_EQ(gate.consume(1920, 1080, 60), std::nullopt);
    EXPECT_EQ(gate.consume(1280, 720, 60), (Setting{1280, 720, 60}));
}

TEST(RemoteVideoAdaptGate, InvalidFirstSettingStoresNothing) {
    RemoteVideoAdaptGate gate;
    EXPECT_EQ(gate.consume(1920, 1080, -30), std::nullopt);
    EXPECT_EQ(gate, RemoteVideoAdaptGate{});
}
