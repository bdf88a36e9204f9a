#include "LumorraRemoteMac/privacy/HostLocalPrivacyCarbonHotkeys.h"
#include "LumorraRemoteMac/privacy/HostPrivacyHotkeyCenter.h"

#include "LumorraCore/testing/ManualClock.h"
#include "LumorraPlatform/testing/app/FixedHostPermissions.h"
#include "LumorraPlatform/testing/input/ScriptedGlobalHotkeys.h"

#include "../capture/ShareableContentFixture.h"

#include <gtest/gtest.h>

namespace lumorra::host {
namespace {

using platform::GlobalHotkeyID;
using namespace std::chrono_literals;

constexpr std::uint32_t lmlp = platform::fourCharCode("LMLP");

class HostLocalPrivacyCarbonHotkeysTest : public ::testing::Test {
protected:
    HostLocalPrivacyCarbonHotkeysTest() {
        clock.attach(main);
        clock.advance(1000s);
    }
    std::int32_t press(std::uint32_t signature, std::uint32_t id) {
        const auto status = hotkeys->press(GlobalHotkeyID{signature, id});
        clock.runUntilIdle();
        return status;
    }
    std::vector<std::uint32_t> ids() const {
        std::vector<std::uint32_t> out;
        for (const auto& r : hotkeys->registrations())
            if (r.id.signature == lmlp) out.push_back(r.id.id);
        return out;
    }

    core::asio::io_context main;
    testing::ManualClock clock;
    std::shared_ptr<testing::ScriptedGlobalHotkeys> hotkeys = std::make_shared<testing::ScriptedGlobalHotkeys>();
    std::shared_ptr<testsupport::RecordingDiagLog> log = std::make_shared<testsupport::RecordingDiagLog>();
    std::shared_ptr<HostLocalPrivacyCarbonHotkeys> carbon =
        HostLocalPrivacyCarbonHotkeys::create({main.get_executor(), hotkeys, log});
};

TEST_F(HostLocalPrivacyCarbonHotkeysTest, TheEnterKeyIsRegisteredOnceAndKeepsTheFirstCallback) {
    int first = 0, second = 0;
    EXPECT_TRUE(HostLocalPrivacyEnterHotkey::install(*carbon, [&] { ++first; }));
    EXPECT_TRUE(HostLocalPrivacyEnterHotkey::install(*carbon, [&] { ++second; }));
    const auto registrations = hotkeys->registrations();
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(registrations[0].keyCode, 37);
    EXPECT_EQ(registrations[0].modifiers, 0x1800u);
    EXPECT_EQ(registrations[0].id, (GlobalHotkeyID{lmlp, 1}));
    EXPECT_EQ(press(lmlp, 1), 0);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(press(platform::fourCharCode("LMPV"), 1), platform::GlobalHotkeys::notHandled);
    EXPECT_EQ(first, 1);
}

TEST_F(HostLocalPrivacyCarbonHotkeysTest, AFailedEnterRegistrationIsTracedAndTriedAgainLater) {
    hotkeys->refuseRegistrations = true;
    EXPECT_FALSE(HostLocalPrivacyEnterHotkey::install(*carbon, [] {}));
    ASSERT_FALSE(log->lines().empty());
    EXPECT_NE(log->lines().back().find("local privacy enter hotkey unavailable"), std::string::npos);
    hotkeys->refuseRegistrations = false;
    EXPECT_TRUE(HostLocalPrivacyEnterHotkey::install(*carbon, [] {}));
}

TEST_F(HostLocalPrivacyCarbonHotkeysTest, ReleaseIdsStartAtTwoEachTimeAndTheEnterKeyStays) {
    int entered = 0, released = 0;
    ASSERT_TRUE(HostLocalPrivacyEnterHotkey::install(*carbon, [&] { ++entered; }));
    const std::vector<HostPrivacyHotkey> chords{{40, 2 | 1}, HostPrivacyHotkey::defaultRelease()};
    carbon->registerRelease(chords, [&] { ++released; });
    EXPECT_EQ(ids(), (std::vector<std::uint32_t>{1, 2, 3}));
    carbon->registerRelease(chords, [&] { ++released; });
    EXPECT_EQ(ids(), (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(hotkeys->registrations().size(), 3u);
    EXPECT_EQ(hotkeys->registrations()[2].modifiers, 0x1900u);
    EXPECT_EQ(press(lmlp, 3), 0);
    EXPECT_EQ(released, 1);

    carbon->unregisterRelease();
    EXPECT_EQ(ids(), (std::vector<std::uint32_t>{1}));
    EXPECT_EQ(press(lmlp, 2), 0);
    EXPECT_EQ(released, 1);
    EXPECT_EQ(press(lmlp, 1), 0);
    EXPECT_EQ(entered, 1);
    EXPECT_EQ(hotkeys->handlerCount(), 1u);
}

TEST_F(HostLocalPrivacyCarbonHotkeysTest, TheCurtainsSignaturePassesOnToItsHandler) {
    auto center = HostPrivacyHotkeyCenter::create(
        {main.get_executor(), hotkeys, std::make_shared<testing::ScriptedKeyDownMonitors>(),
         std::make_shared<testing::FixedHostPermissions>(platform::HostPermissionSnapshot{true, true}), log, &clock});
    int curtain = 0, entered = 0;
    ASSERT_TRUE(center->registerHotkey({31, 2 | 4 | 8}, [&] { ++curtain; }));
    // Installed after the center, so this handler is asked first.
    ASSERT_TRUE(HostLocalPrivacyEnterHotkey::install(*carbon, [&] { ++entered; }));
    EXPECT_EQ(press(HostPrivacyHotkeyCenter::hotkeySignature, 1), 0);
    EXPECT_EQ(curtain, 1);
    EXPECT_EQ(entered, 0);
    EXPECT_EQ(press(platform::fourCharCode("XXXX"), 1), platform::GlobalHotkeys::notHandled);
}

}  // namespace
}  // namespace lumorra::host
