/*
 * Builds a nested event specifier, then checks that sending it, asking for permission and running
 * a script each report a refusal as an ordinary return value.
 */
#include "LumorraPlatform/app/SystemAppleEvents.h"
#include "LumorraPlatform/app/SystemAppleScriptRunner.h"

#include <gtest/gtest.h>

namespace lumorra::platform {
namespace {

// No program here takes these events or scripts: every one is refused as not permitted.
TEST(SystemAppleEventsTest, EverySendPermissionAndScriptIsRefused) {
    SystemAppleEvents events;
    const auto window = events.property(appleEventCode("GFWn"), nullptr);
    ASSERT_TRUE(window);
    // The window specifier becomes the container of this one, so the chain reads from the inner
    // property outwards.
    const auto id = events.property(appleEventCode("ID  "), std::make_shared<const AppleEventSpecifier>(*window));
    ASSERT_TRUE(id);
    EXPECT_EQ(id->container->property, appleEventCode("GFWn"));
    // The four characters pack with the first in the highest byte: G is 0x47, F 0x46, W 0x57 and n
    // 0x6E.
    EXPECT_EQ(appleEventCode("GFWn"), 0x4746576EU);
    EXPECT_EQ(events.getData(AppleEventTarget{1234}, *id, 135187, 0.25),
              (std::variant<std::int32_t, AppleEventReply>(AppleEvents::notPermitted)));
    for (const char* bundle : {"com.mitchellh.ghostty", "com.apple.Terminal", "com.googlecode.iterm2", ""})
        EXPECT_EQ(events.permissionToAutomate(bundle), AppleEvents::notPermitted) << bundle;
    // Permission can be asked by bundle or by process, and both forms must agree.
    EXPECT_EQ(events.permissionToAutomate(AppleEventTarget{1234}), AppleEvents::notPermitted);
    EXPECT_EQ(events.askPermissionToAutomate("com.apple.Terminal", true), AppleEvents::notPermitted);

    SystemAppleScriptRunner scripts;
    EXPECT_TRUE(std::holds_alternative<AppleScriptError>(scripts.run("return 1")));
}

}  // namespace
}  // namespace lumorra::platform
