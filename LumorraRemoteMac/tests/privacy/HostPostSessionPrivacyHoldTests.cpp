#include "LumorraRemoteMac/privacy/HostPostSessionPrivacyHold.h"

#include "LumorraCore/testing/ManualClock.h"
#include "LumorraPlatform/testing/app/FixedHostPermissions.h"
#include "LumorraPlatform/testing/defaults/MemoryUserDefaults.h"
#include "LumorraPlatform/testing/desktop/ScriptedCoverWindowServer.h"
#include "LumorraPlatform/testing/input/ScriptedGlobalHotkeys.h"
#include "LumorraPlatform/testing/notifications/RecordingDistributedNotificationCenter.h"
#include "LumorraPlatform/testing/system/ScriptedScreenLockEvents.h"
#include "LumorraRemoteMac/privacy/HostPrivacyCoverCopy.h"

#include "../capture/ShareableContentFixture.h"

#include <gtest/gtest.h>

namespace lumorra::host {
namespace {

using namespace std::chrono_literals;
using platform::CoverScreen;

// Members are public because the trigger lambdas in a test reach them through a reference to this
// base class, which protected access would refuse.
class HostPostSessionPrivacyHoldTest : public ::testing::Test {
public:
    HostPostSessionPrivacyHoldTest() {
        clock.attach(main);
        clock.advance(1000s);
        // Two screens side by side, which is why an active hold shows two covers.
        server->screenList = {CoverScreen{1, {0, 0, 100, 100}, std::nullopt},
                              CoverScreen{2, {100, 0, 100, 100}, std::nullopt}};
    }

    // Builds a new hotkey center with each hold and keeps it in hotkeyCenter, so a test can
    // register on the same center as the hold. The language callbacks read the fixture's fields
    // when called, so a test can set them before it activates the hold.
    std::shared_ptr<HostPostSessionPrivacyHold> makeHold() {
        auto center = HostPrivacyHotkeyCenter::create({main.get_executor(), hotkeys, monitors, permissions, log, &clock});
        hotkeyCenter = center;
        return HostPostSessionPrivacyHold::create(
            {{main.get_executor(), server, log, nullptr, &clock},
             std::make_shared<HostPrivacyPreferenceStore>(defaults),
             {[this] { return chosenLanguage; }, [this] { return systemLanguages; }},
             center,
             lockEvents,
             distributed,
             log});
    }
    // Destroyed panels stay in the server's map with a flag, so they have to be filtered out here.
    std::size_t liveCovers() const {
        std::size_t n = 0;
        for (const auto& [panel, state] : server->panels)
            n += !state.destroyed && state.title == "Lumorra Local Privacy" ? 1 : 0;
        return n;
    }
    // Matches whole lines, so a line with a different reason or extra text is not counted.
    std::size_t linesWith(std::string_view text) const {
        std::size_t n = 0;
        for (const auto& line : log->lines()) n += line == text ? 1 : 0;
        return n;
    }
    std::vector<std::string> liveViewTexts() const {
        std::vector<std::string> texts;
        for (const auto& [view, state] : server->views)
            if (!state.removed) texts.push_back(state.text);
        return texts;
    }
    void pressRelease() {
        EXPECT_EQ(hotkeys->press(platform::GlobalHotkeyID{HostPrivacyHotkeyCenter::hotkeySignature, 1}), 0);
        clock.runUntilIdle();
    }
    // Checks the teardown as well as the log: one line with this reason, and no cover, hotkey
    // registration, lock observer or notification observer left behind.
    bool releasedOnlyWith(std::string_view reason) const {
        return linesWith("privacy post-session hold released reason=" + std::string(reason)) == 1 && liveCovers() == 0 &&
               hotkeys->registrations().empty() && lockEvents->observerCount() == 0 &&
               distributed->observerCount("ai.lumorra.local-privacy.release-requested") == 0;
    }

    core::asio::io_context main;
    testing::ManualClock clock;
    std::shared_ptr<testing::ScriptedCoverWindowServer> server = std::make_shared<testing::ScriptedCoverWindowServer>();
    std::shared_ptr<testing::ScriptedGlobalHotkeys> hotkeys = std::make_shared<testing::ScriptedGlobalHotkeys>();
    std::shared_ptr<testing::ScriptedKeyDownMonitors> monitors = std::make_shared<testing::ScriptedKeyDownMonitors>();
    std::shared_ptr<testing::FixedHostPermissions> permissions =
        std::make_shared<testing::FixedHostPermissions>(platform::HostPermissionSnapshot{true, true});
    std::shared_ptr<testing::MemoryUserDefaults> defaults = std::make_shared<testing::MemoryUserDefaults>();
    std::shared_ptr<testing::ScriptedScreenLockEvents> lockEvents = std::make_shared<testing::ScriptedScreenLockEvents>();
    std::shared_ptr<testing::RecordingDistributedNotificationCenter> distributed =
        std::make_shared<testing::RecordingDistributedNotificationCenter>();
    std::shared_ptr<testsupport::RecordingDiagLog> log = std::make_shared<testsupport::RecordingDiagLog>();
    std::shared_ptr<HostPrivacyHotkeyCenter> hotkeyCenter;
    // Empty means that no language was chosen in the app, which leaves the choice to
    // systemLanguages.
    std::optional<std::string> chosenLanguage;
    std::vector<std::string> systemLanguages{"en"};
};

TEST_F(HostPostSessionPrivacyHoldTest, ActivatingTwiceKeepsOneShieldOneRegistrationAndOneLine) {
    auto hold = makeHold();
    hold->activate();
    clock.runUntilIdle();
    ASSERT_TRUE(hold->isActive());
    EXPECT_EQ(liveCovers(), 2u);
    // The second activation must change nothing: still one cover per screen, one registration and
    // one log line.
    hold->activate();
    clock.runUntilIdle();
    EXPECT_EQ(liveCovers(), 2u);
    EXPECT_EQ(hotkeys->registrations().size(), 1u);
    EXPECT_EQ(linesWith("privacy post-session fail-closed hold active"), 1u);
    EXPECT_EQ(lockEvents->observerCount(), 2u);
    EXPECT_EQ(distributed->observerCount("ai.lumorra.local-privacy.release-requested"), 1u);
}

TEST_F(HostPostSessionPrivacyHoldTest, EachTriggerReleasesOnceWithItsReason) {
    struct Case {
        std::string reason;
        std::function<void(HostPostSessionPrivacyHoldTest&)> trigger;
    };
    const std::vector<Case> cases{
        {"hotkey", [](HostPostSessionPrivacyHoldTest& t) { t.pressRelease(); }},
        {"screen_locked", [](HostPostSessionPrivacyHoldTest& t) { t.lockEvents->announce(platform::ScreenLockEvent::locked); }},
        {"remote_release",
         [](HostPostSessionPrivacyHoldTest& t) { t.distributed->post("ai.lumorra.local-privacy.release-requested"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        // The log is shared by the cases, and the counts below run over all of it.
        log->clear();
        auto hold = makeHold();
        hold->activate();
        clock.runUntilIdle();
        lockEvents->announce(platform::ScreenLockEvent::unlocked);  // an unlock never ends it
        clock.runUntilIdle();
        ASSERT_TRUE(hold->isActive());
        c.trigger(*this);
        clock.runUntilIdle();
        EXPECT_FALSE(hold->isActive());
        EXPECT_TRUE(releasedOnlyWith(c.reason));
        // A later trigger finds the hold down and writes nothing.
        distributed->post("ai.lumorra.local-privacy.release-requested");
        lockEvents->announce(platform::ScreenLockEvent::locked);
        clock.runUntilIdle();
        // A direct call on a hold that is already down must be as silent as the late triggers
        // above.
        hold->release("hotkey");
        // Counts by prefix, so a second release is caught whatever its reason.
        std::size_t released = 0;
        for (const auto& line : log->lines()) released += line.starts_with("privacy post-session hold released") ? 1 : 0;
        EXPECT_EQ(released, 1u);
    }
}

TEST_F(HostPostSessionPrivacyHoldTest, ALaterSessionsRegistrationTakesTheHotkeyOver) {
    auto hold = makeHold();
    hold->activate();
    int sessionPresses = 0;
    // The center passes a press to the newest registration only: the session's callback runs once
    // and the hold stays up.
    ASSERT_TRUE(hotkeyCenter->registerHotkey(HostPrivacyHotkey::defaultRelease(), [&] { ++sessionPresses; }));
    pressRelease();
    EXPECT_EQ(sessionPresses, 1);
    EXPECT_TRUE(hold->isActive());
    // The hotkey no longer belongs to the hold, but its other triggers still work, so the
    // notification can end it.
    hotkeyCenter->unregister();
    distributed->post("ai.lumorra.local-privacy.release-requested");
    clock.runUntilIdle();
    EXPECT_TRUE(releasedOnlyWith("remote_release"));
}

TEST_F(HostPostSessionPrivacyHoldTest, TheHintIsChineseOrEnglishNeverAnotherLanguage) {
    const auto release = HostPrivacyHotkey::defaultRelease();
    struct Case {
        std::optional<std::string> app;
        std::vector<std::string> system;
        std::string hint;
    };
    // German alone, or French in the app over German, falls back to English. "zh-Hans-CN" gives
    // the "zh-Hans" text, so the region does not matter.
    const std::vector<Case> cases{
        {std::nullopt, {"de"}, HostPrivacyCoverCopy::hint(release, "en")},
        {"fr", {"de"}, HostPrivacyCoverCopy::hint(release, "en")},
        {std::nullopt, {"zh-Hans-CN"}, HostPrivacyCoverCopy::hint(release, "zh-Hans")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.app.value_or("-"));
        chosenLanguage = c.app;
        systemLanguages = c.system;
        // Drops views from the previous case, so that only this hold's texts are compared.
        server->views.clear();
        auto hold = makeHold();
        hold->activate();
        clock.runUntilIdle();
        const auto texts = liveViewTexts();
        // Without this an empty list would pass the loop below unchecked.
        ASSERT_FALSE(texts.empty());
        for (const auto& text : texts) EXPECT_EQ(text, c.hint);
        hold->release("hotkey");
    }
}

}  // namespace
}  // namespace lumorra::host
