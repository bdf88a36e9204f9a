#include "LumorraMacKit/privacy/SystemHostLocalPrivacyService.h"

#include "LumorraCore/testing/ManualClock.h"
#include "LumorraPlatform/testing/app/FixedHostPermissions.h"
#include "LumorraPlatform/testing/defaults/MemoryUserDefaults.h"
#include "LumorraPlatform/testing/desktop/ScriptedCoverWindowServer.h"
#include "LumorraPlatform/testing/input/ScriptedGlobalHotkeys.h"
#include "LumorraPlatform/testing/input/ScriptedHardwareInputTap.h"
#include "LumorraPlatform/testing/notifications/RecordingDistributedNotificationCenter.h"
#include "LumorraPlatform/testing/system/ScriptedScreenLockEvents.h"
#include "LumorraPlatform/testing/system/ScriptedSessionEndEvents.h"

#include <gtest/gtest.h>

namespace lumorra::mackit {
namespace {

using namespace std::chrono_literals;

class SilentLog final : public host::HostDiagLog {
public:
    void log(std::string_view) override {}
};

class SilentPower final : public host::HostPowerAssertionBackend {
public:
    std::optional<AssertionID> create(host::HostPowerAssertionType, const std::string&) override { return 1; }
    void release(AssertionID) override {}
    void declareUserActivity(const std::string&) override {}
    std::optional<bool> externalPowerConnected() override { return std::nullopt; }
};

TEST(SystemHostLocalPrivacyService, DrivesTheModeAndHearsItsChanges) {
    core::asio::io_context main;
    testing::ManualClock clock;
    clock.attach(main);
    auto server = std::make_shared<testing::ScriptedCoverWindowServer>();
    server->screenList = {platform::CoverScreen{1, {0, 0, 100, 100}, std::nullopt}};
    auto hotkeys = std::make_shared<testing::ScriptedGlobalHotkeys>();
    auto tap = std::make_shared<testing::ScriptedHardwareInputTap>();
    auto distributed = std::make_shared<testing::RecordingDistributedNotificationCenter>();
    auto log = std::make_shared<SilentLog>();
    auto store = std::make_shared<host::HostPrivacyPreferenceStore>(std::make_shared<testing::MemoryUserDefaults>());
    auto carbon = host::HostLocalPrivacyCarbonHotkeys::create({main.get_executor(), hotkeys, log});
    auto mode = host::HostLocalPrivacyMode::create(
        {{main.get_executor(), server, log, nullptr, &clock},
         store,
         {},
         std::make_shared<SilentPower>(),
         tap,
         carbon,
         nullptr,
         std::make_shared<testing::FixedHostPermissions>(platform::HostPermissionSnapshot{true, false}),
         std::make_shared<testing::ScriptedScreenLockEvents>(),
         distributed,
         std::make_shared<testing::ScriptedSessionEndEvents>(),
         log});
    SystemHostLocalPrivacyService service({main.get_executor(), mode, carbon, store, distributed});

    int changes = 0;
    const auto token = service.observeChanges([&changes] { ++changes; });
    int presses = 0;
    ASSERT_TRUE(service.installEnterHotkey([&presses] { ++presses; }));
    ASSERT_EQ(hotkeys->registrations().size(), 1u);
    EXPECT_EQ(hotkeys->registrations()[0].keyCode, host::HostPrivacyHotkey::localPrivacyEnter().keyCode);

    tap->refuse = true;
    EXPECT_EQ(service.enter(), HostLocalPrivacyEnterResult::needsAccessibility);
    tap->refuse = false;
    EXPECT_EQ(service.enter(), HostLocalPrivacyEnterResult::entered);
    EXPECT_EQ(service.enter(), HostLocalPrivacyEnterResult::alreadyActive);
    EXPECT_TRUE(service.isActive());
    clock.advance(2s);
    EXPECT_EQ(changes, 2);
    service.exit("hotkey");
    EXPECT_FALSE(service.isActive());
    service.removeObserver(token);
    clock.advance(2s);
    EXPECT_EQ(changes, 2);

    service.setReleaseHotkey(host::HostPrivacyHotkey{40, 2 | 1});
    EXPECT_EQ(service.releaseHotkey(), (host::HostPrivacyHotkey{40, 2 | 1}));
    mode.reset();
    clock.runUntilIdle();
}

}  // namespace
}  // namespace lumorra::mackit
