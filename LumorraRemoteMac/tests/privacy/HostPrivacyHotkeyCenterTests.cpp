#include "LumorraRemoteMac/privacy/HostCarbonPrivacyHotkeys.h"
#include "LumorraRemoteMac/privacy/HostPrivacyHotkeyCenter.h"

#include "LumorraCore/testing/ManualClock.h"
#include "LumorraPlatform/testing/app/FixedHostPermissions.h"
#include "LumorraPlatform/testing/input/ScriptedGlobalHotkeys.h"
#include "LumorraRemoteMac/input/HostInjectedKeyLedger.h"

#include "../capture/ShareableContentFixture.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace lumorra::host {
namespace {

using platform::GlobalHotkeyID;
using platform::KeyDownEvent;
using Scope = platform::KeyDownMonitors::Scope;
using M = protocol::RemoteKeyModifiers;
using namespace std::chrono_literals;

constexpr std::uint64_t controlFlag = 0x40000, optionFlag = 0x80000, shiftFlag = 0x20000, commandFlag = 0x100000,
                        capsFlag = 0x10000;
// Key codes that no other test records as injected.
constexpr HostPrivacyHotkey releaseKey{31, 2 | 4 | 8};
constexpr std::uint64_t releaseFlags = controlFlag | optionFlag | commandFlag;

class HostPrivacyHotkeyCenterTest : public ::testing::Test {
protected:
    HostPrivacyHotkeyCenterTest() {
        clock.attach(main);
        clock.advance(1000s);
    }

    std::shared_ptr<HostPrivacyHotkeyCenter> makeCenter() {
        return HostPrivacyHotkeyCenter::create(
            {main.get_executor(), hotkeys, monitors, permissions, log, &clock});
    }
    void press(Scope scope, std::uint16_t key = releaseKey.keyCode, std::uint64_t flags = releaseFlags,
               bool repeat = false) {
        monitors->deliver(scope, {key, flags, repeat});
        clock.runUntilIdle();
    }
    void pressCarbon() {
        EXPECT_EQ(hotkeys->press(GlobalHotkeyID{HostPrivacyHotkeyCenter::hotkeySignature, 1}), 0);
        clock.runUntilIdle();
    }
    std::size_t linesStartingWith(std::string_view prefix) const {
        std::size_t n = 0;
        for (const auto& line : log->lines()) n += line.starts_with(prefix) ? 1 : 0;
        return n;
    }

    core::asio::io_context main;
    testing::ManualClock clock;
    std::shared_ptr<testing::ScriptedGlobalHotkeys> hotkeys = std::make_shared<testing::ScriptedGlobalHotkeys>();
    std::shared_ptr<testing::ScriptedKeyDownMonitors> monitors = std::make_shared<testing::ScriptedKeyDownMonitors>();
    std::shared_ptr<testing::FixedHostPermissions> permissions =
        std::make_shared<testing::FixedHostPermissions>(platform::HostPermissionSnapshot{true, true});
    std::shared_ptr<testsupport::RecordingDiagLog> log = std::make_shared<testsupport::RecordingDiagLog>();
};

TEST_F(HostPrivacyHotkeyCenterTest, RegistrationPutsBothPathsInPlaceAndOnlyTheLatestCounts) {
    auto center = makeCenter();
    int first = 0, second = 0;
    ASSERT_TRUE(center->registerHotkey(releaseKey, [&] { ++first; }));
    ASSERT_TRUE(center->registerHotkey({32, 2 | 4}, [&] { ++second; }));
    EXPECT_EQ(log->lines().back(), "privacy release paths carbon=true monitor=true ax=true");

    const auto registrations = hotkeys->registrations();
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(registrations[0].keyCode, 32);
    EXPECT_EQ(registrations[0].modifiers, 0x1800u);
    EXPECT_EQ(registrations[0].id, (GlobalHotkeyID{platform::fourCharCode("LMPV"), 1}));
    EXPECT_EQ(hotkeys->handlerCount(), 1u);
    EXPECT_EQ(monitors->count(Scope::global), 1u);
    EXPECT_EQ(monitors->count(Scope::local), 1u);

    press(Scope::global);  // the first chord no longer fires
    press(Scope::local, 32, controlFlag | optionFlag);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);

    // Any party's unregister takes it all down; the handler stays installed.
    center->unregister();
    EXPECT_TRUE(hotkeys->registrations().empty());
    EXPECT_EQ(monitors->count(Scope::global) + monitors->count(Scope::local), 0u);
    EXPECT_EQ(hotkeys->handlerCount(), 1u);
    clock.advance(1s);
    EXPECT_EQ(hotkeys->press(GlobalHotkeyID{HostPrivacyHotkeyCenter::hotkeySignature, 1}), 0);
    clock.runUntilIdle();
    EXPECT_EQ(second, 1);
}

TEST_F(HostPrivacyHotkeyCenterTest, APathThatFailsIsReportedAndWithNeitherNothingIsKept) {
    hotkeys->refuseRegistrations = true;
    permissions = std::make_shared<testing::FixedHostPermissions>(platform::HostPermissionSnapshot{true, false});
    auto center = makeCenter();
    int calls = 0;
    ASSERT_TRUE(center->registerHotkey(releaseKey, [&] { ++calls; }));
    EXPECT_EQ(log->lines().back(), "privacy release paths carbon=false monitor=true ax=false");

    monitors->refuseGlobal = true;
    const auto linesBefore = log->lines().size();
    EXPECT_FALSE(center->registerHotkey(releaseKey, [&] { ++calls; }));
    EXPECT_EQ(log->lines().size(), linesBefore);
    EXPECT_FALSE(center->isRegistered());
    press(Scope::local);  // the local monitor is installed anyway, but nothing is registered
    EXPECT_EQ(calls, 0);
}

TEST_F(HostPrivacyHotkeyCenterTest, OnePressOnBothPathsReleasesOnceAndPressesAreDedupedForHalfASecond) {
    auto center = makeCenter();
    int calls = 0;
    ASSERT_TRUE(center->registerHotkey(releaseKey, [&] { ++calls; }));

    pressCarbon();
    press(Scope::global);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(linesStartingWith("privacy release hotkey pressed"), 1u);
    EXPECT_EQ(log->lines().back(), "privacy release hotkey pressed source=carbon");

    clock.advance(400ms);
    press(Scope::global);
    EXPECT_EQ(calls, 1);
    clock.advance(200ms);  // 0.6 s after the accepted press
    press(Scope::global);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(log->lines().back(), "privacy release hotkey pressed source=monitor");
}

TEST_F(HostPrivacyHotkeyCenterTest, MonitorsMatchTheChordAndNeverFireOnRepeats) {
    auto center = makeCenter();
    int calls = 0;
    ASSERT_TRUE(center->registerHotkey({32, 2 | 4}, [&] { ++calls; }));
    struct Case {
        std::uint64_t flags;
        bool repeat;
        bool fires;
    };
    const Case cases[] = {
        {controlFlag | optionFlag | shiftFlag, false, false},
        {controlFlag | optionFlag, true, false},
        {controlFlag, false, false},
        {controlFlag | optionFlag | capsFlag, false, true},
    };
    for (const auto& c : cases) {
        clock.advance(1s);
        const int before = calls;
        press(Scope::global, 32, c.flags, c.repeat);
        EXPECT_EQ(calls - before, c.fires ? 1 : 0) << c.flags << " repeat " << c.repeat;
    }
    clock.advance(1s);
    press(Scope::global, 33, controlFlag | optionFlag);
    EXPECT_EQ(calls, 1);
}

TEST_F(HostPrivacyHotkeyCenterTest, AKeyInjectedForTheControllerIsIgnoredFor750Milliseconds) {
    auto center = makeCenter();
    int calls = 0;
    // The ledger is process-wide: this key code is injected by no other test.
    constexpr HostPrivacyHotkey injectedKey{30, 2 | 4 | 8};
    ASSERT_TRUE(center->registerHotkey(injectedKey, [&] { ++calls; }));
    HostInjectedKeyLedger::recordKeyDown(injectedKey.keyCode, HostInjectedKeyLedger::uptimeSeconds(clock));

    clock.advance(700ms);
    press(Scope::global, injectedKey.keyCode);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(log->lines().back(), "privacy release hotkey ignored: injected by controller");
    clock.advance(100ms);
    press(Scope::global, injectedKey.keyCode);
    EXPECT_EQ(calls, 1);
}

TEST_F(HostPrivacyHotkeyCenterTest, AForeignOrUnreadableHotKeyIsPassedOn) {
    auto center = makeCenter();
    int calls = 0;
    ASSERT_TRUE(center->registerHotkey(releaseKey, [&] { ++calls; }));
    EXPECT_EQ(hotkeys->press(GlobalHotkeyID{platform::fourCharCode("LMLP"), 1}), -9874);
    EXPECT_EQ(hotkeys->press(std::nullopt), -9874);
    // The number is not compared.
    EXPECT_EQ(hotkeys->press(GlobalHotkeyID{HostPrivacyHotkeyCenter::hotkeySignature, 7}), 0);
    clock.runUntilIdle();
    EXPECT_EQ(calls, 1);
}

TEST(HostPrivacyHotkeyCenterStatics, CarbonModifiersAndTheDeduper) {
    EXPECT_EQ(HostPrivacyHotkeyCenter::carbonModifiers({M::command(), M::shift()}), 0x0300u);
    EXPECT_EQ(HostPrivacyHotkeyCenter::carbonModifiers({M::control(), M::option()}), 0x1800u);
    EXPECT_EQ(HostPrivacyHotkeyCenter::carbonModifiers({M::capsLock(), M::function()}), 0u);
    EXPECT_EQ(HostPrivacyHotkeyCenter::carbonModifiers({}), 0u);

    HostPrivacyReleaseDeduper deduper(0.5);
    EXPECT_TRUE(deduper.shouldFire(10.0));
    EXPECT_FALSE(deduper.shouldFire(10.4));
    EXPECT_EQ(deduper.lastFire, 10.0);
    EXPECT_TRUE(deduper.shouldFire(9.0));  // earlier than the last: fires
    EXPECT_TRUE(deduper.shouldFire(9.5));
}

TEST(HostCarbonPrivacyHotkeysTest, OperationsRunOnTheMainContext) {
    core::asio::io_context main;
    core::asio::io_context caller;
    auto hotkeys = std::make_shared<testing::ScriptedGlobalHotkeys>();
    auto monitors = std::make_shared<testing::ScriptedKeyDownMonitors>();
    auto center = HostPrivacyHotkeyCenter::create({main.get_executor(), hotkeys, monitors, nullptr, nullptr, nullptr});
    HostCarbonPrivacyHotkeys registering(main.get_executor(), center);

    std::optional<bool> registered;
    bool unregistered = false;
    auto run = [&]() -> core::asio::awaitable<void> {
        registered = co_await registering.registerHotkey(releaseKey, [] {});
        co_await registering.unregister();
        unregistered = true;
    };
    core::asio::co_spawn(caller, run, core::asio::detached);
    for (int i = 0; i < 1000 && !unregistered; ++i) {
        caller.poll();
        caller.restart();
        main.poll();
        main.restart();
    }
    EXPECT_EQ(registered, true);
    EXPECT_TRUE(unregistered);
    EXPECT_FALSE(center->isRegistered());
}

}  // namespace
}  // namespace lumorra::host
