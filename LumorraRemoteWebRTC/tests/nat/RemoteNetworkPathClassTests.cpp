#include "LumorraRemoteWebRTC/nat/RemoteNetworkPathClass.h"

#include "LumorraPlatform/testing/network/ScriptedNetworkPathMonitor.h"
#include "LumorraCore/testing/Eventually.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumorra::webrtc {
namespace {

using platform::NetworkInterfaceType;
using Type = NetworkInterfaceType;

TEST(RemoteNetworkPathClass, ClassifiesByTheFirstInterfaceThatIsNeitherOtherNorLoopback) {
    const struct {
        bool satisfied;
        std::vector<Type> types;
        std::string expected;
    } cases[] = {
        {false, {Type::wifi}, "unavailable"},
        {false, {}, "unavailable"},
        {true, {Type::loopback, Type::wifi}, "wifi"},
        {true, {Type::other, Type::cellular}, "cellular"},
        {true, {Type::wiredEthernet, Type::wifi}, "wired"},
        {true, {Type::other, Type::loopback, Type::wiredEthernet}, "wired"},
        {true, {}, "other"},
        {true, {Type::other, Type::loopback}, "other"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RemoteNetworkPathClass::classify(c.satisfied, c.types), c.expected) << c.expected;
    }
}

TEST(RemoteNetworkPathClass, ObserverIsAbsentUntilTheFirstUpdateThenKeepsTheLatest) {
    core::asio::io_context context;
    auto monitor = std::make_unique<testing::ScriptedNetworkPathMonitor>();
    auto* feed = monitor.get();
    RemoteNetworkPathClass::Observer observer(std::move(monitor), context.get_executor());
    EXPECT_TRUE(feed->started());
    EXPECT_EQ(observer.value(), std::nullopt);

    feed->deliver({true, {Type::loopback, Type::wifi}});
    EXPECT_EQ(observer.value(), std::nullopt);  // not delivered until its executor runs it
    context.run();
    EXPECT_EQ(observer.value(), "wifi");

    feed->deliver({false, {Type::wifi}});
    feed->deliver({true, {Type::other, Type::cellular}});
    context.restart();
    context.run();
    EXPECT_EQ(observer.value(), "cellular");
}

TEST(RemoteNetworkPathClass, ProcessObserverHoldsAClassOnceTheSystemPathArrives) {
    auto& observer = RemoteNetworkPathClass::observer();
    EXPECT_EQ(&observer, &RemoteNetworkPathClass::observer());
    EXPECT_TRUE(lumorra::testing::eventually([&] { return observer.value().has_value(); }));
    const auto value = observer.value();
    ASSERT_TRUE(value.has_value());
    EXPECT_TRUE(*value == "unavailable" || *value == "wifi" || *value == "cellular" || *value == "wired" ||
                *value == "other")
        << *value;
}

}  // namespace
}  // namespace lumorra::webrtc
