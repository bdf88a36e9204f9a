#include "LumorraRemoteMac/privacy/HostLocalPrivacyMode.h"

#include "LumorraCore/testing/ManualClock.h"
#include "LumorraPlatform/testing/app/FixedHostPermissions.h"
#include "LumorraPlatform/testing/defaults/MemoryUserDefaults.h"
#include "LumorraPlatform/testing/desktop/ScriptedCoverWindowServer.h"
#include "LumorraPlatform/testing/input/ScriptedGlobalHotkeys.h"
#include "LumorraPlatform/testing/input/ScriptedHardwareInputTap.h"
#include "LumorraPlatform/testing/notifications/RecordingDistributedNotificationCenter.h"
#include "LumorraPlatform/testing/system/ScriptedScreenLockEvents.h"
#include "LumorraPlatform/testing/system/ScriptedSessionEndEvents.h"

#include "../capture/ShareableContentFixture.h"

#include "LumorraPlatform/app/SystemRunningApplications.h"
#include "LumorraPlatform/capture/SystemWindowServer.h"
#include "LumorraPlatform/desktop/SystemCoverWindowServer.h"
#include "LumorraPlatform/testing/system/XvfbServer.h"
#include "LumorraPlatform/testing/system/XDisplayConnection.h"
#include "LumorraRemoteMac/privacy/HostLocalPrivacyCover.h"

#include <gtest/gtest.h>

// After gtest: Xlib defines macros (Bool, None) that gtest's own names clash with.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <unistd.h>

#include <algorithm>
#include <variant>

// Suppressions for the whole test program. The covers' drawings load fontconfig, which keeps its
// configuration and caches for the life of the process; the leak checker sees only fontconfig's own frames
// of them. The session tests build the WebRTC engine, and loading webrtcbin makes GLib drop its first quark
// table on purpose; the checker sees only g_malloc of it (GLib has no frame pointers).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:g_malloc\n"; }

namespace lumorra::host {
namespace {

using namespace std::chrono_literals;
using platform::CoverScreen;

class RecordingPower final : public HostPowerAssertionBackend {
public:
    bool refuse = false;
    std::vector<std::string> calls;
    std::optional<AssertionID> create(HostPowerAssertionType, const std::string& name) override {
        calls.push_back("create " + name);
        if (refuse) return std::nullopt;
        return 7;
    }
    void release(AssertionID id) override { calls.push_back("release " + std::to_string(id)); }
    void declareUserActivity(const std::string& name) override { calls.push_back("activity " + name); }
    std::optional<bool> externalPowerConnected() override { return std::nullopt; }
};

class HostLocalPrivacyModeTest : public ::testing::Test {
public:
    HostLocalPrivacyModeTest() {
        clock.attach(main);
        clock.advance(1000s);
        server->screenList = {CoverScreen{1, {0, 0, 100, 100}, std::nullopt},
                              CoverScreen{2, {100, 0, 100, 100}, std::nullopt}};
        mode = HostLocalPrivacyMode::create(dependencies(server));
    }
    ~HostLocalPrivacyModeTest() override {
        mode.reset();
        clock.runUntilIdle();
    }

    HostLocalPrivacyMode::Dependencies dependencies(std::shared_ptr<platform::CoverWindowServer> covers) {
        return {{main.get_executor(), std::move(covers), log, nullptr, &clock},
                store,
                {[] { return std::optional<std::string>(); }, [] { return std::vector<std::string>{"en"}; }},
                power,
                tap,
                HostLocalPrivacyCarbonHotkeys::create({main.get_executor(), hotkeys, log}),
                [this] { return secureInput; },
                permissions,
                lockEvents,
                distributed,
                sessionEvents,
                log};
    }

    std::size_t liveCovers() const {
        std::size_t n = 0;
        for (const auto& [panel, state] : server->panels)
            n += !state.destroyed && state.title == "Lumorra Local Privacy" ? 1 : 0;
        return n;
    }
    std::size_t linesWith(std::string_view text) const {
        std::size_t n = 0;
        for (const auto& line : log->lines()) n += line == text ? 1 : 0;
        return n;
    }
    // The texts of every live drawing view.
    std::vector<std::string> drawnTexts() const {
        std::vector<std::string> texts;
        for (const auto& [view, state] : server->views) {
            if (state.removed || !state.drawing) continue;
            for (const auto& item : state.drawing->items)
                if (const auto* text = std::get_if<platform::CoverText>(&item)) texts.push_back(text->text);
        }
        return texts;
    }
    bool shows(std::string_view text) const {
        for (const auto& t : drawnTexts())
            if (t == text) return true;
        return false;
    }
    std::size_t changedPosts() const {
        std::size_t n = 0;
        for (const auto& post : distributed->posts()) n += post == "ai.lumorra.local-privacy.changed" ? 1 : 0;
        return n;
    }
    std::size_t carbonReleases() const {
        std::size_t n = 0;
        for (const auto& r : hotkeys->registrations())
            n += r.id.signature == HostLocalPrivacyCarbonHotkeys::signature && r.id.id >= 2 ? 1 : 0;
        return n;
    }
    void click() {
        tap->emit({1, 0, 0, 0, false});
        clock.runUntilIdle();
    }
    HostLocalPrivacyMode::EnterResult enter() {
        const auto result = mode->enter();
        clock.runUntilIdle();
        return result;
    }

    core::asio::io_context main;
    testing::ManualClock clock;
    std::shared_ptr<testing::ScriptedCoverWindowServer> server = std::make_shared<testing::ScriptedCoverWindowServer>();
    std::shared_ptr<testing::ScriptedGlobalHotkeys> hotkeys = std::make_shared<testing::ScriptedGlobalHotkeys>();
    std::shared_ptr<testing::ScriptedHardwareInputTap> tap = std::make_shared<testing::ScriptedHardwareInputTap>();
    std::shared_ptr<testing::FixedHostPermissions> permissions =
        std::make_shared<testing::FixedHostPermissions>(platform::HostPermissionSnapshot{true, false});
    std::shared_ptr<testing::MemoryUserDefaults> defaults = std::make_shared<testing::MemoryUserDefaults>();
    std::shared_ptr<HostPrivacyPreferenceStore> store = std::make_shared<HostPrivacyPreferenceStore>(defaults);
    std::shared_ptr<RecordingPower> power = std::make_shared<RecordingPower>();
    std::shared_ptr<testing::ScriptedScreenLockEvents> lockEvents = std::make_shared<testing::ScriptedScreenLockEvents>();
    std::shared_ptr<testing::ScriptedSessionEndEvents> sessionEvents =
        std::make_shared<testing::ScriptedSessionEndEvents>();
    std::shared_ptr<testing::RecordingDistributedNotificationCenter> distributed =
        std::make_shared<testing::RecordingDistributedNotificationCenter>();
    std::shared_ptr<testsupport::RecordingDiagLog> log = std::make_shared<testsupport::RecordingDiagLog>();
    bool secureInput = false;
    std::shared_ptr<HostLocalPrivacyMode> mode;
};

TEST_F(HostLocalPrivacyModeTest, WithoutATapItRefusesAndChangesNothing) {
    tap->refuse = true;
    EXPECT_EQ(enter(), HostLocalPrivacyMode::EnterResult::needsAccessibility);
    EXPECT_FALSE(mode->isActive());
    EXPECT_EQ(liveCovers(), 0u);
    EXPECT_TRUE(power->calls.empty());
    EXPECT_EQ(changedPosts(), 0u);
    EXPECT_EQ(linesWith("local privacy refused: input tap unavailable ax=false"), 1u);
}

TEST_F(HostLocalPrivacyModeTest, EntersCoversAnnouncesAndASecondEnterDoesNothing) {
    EXPECT_EQ(mode->enter(), HostLocalPrivacyMode::EnterResult::entered);
    EXPECT_EQ(changedPosts(), 0u);
    clock.advance(200ms);
    EXPECT_EQ(changedPosts(), 1u);
    clock.advance(800ms);
    EXPECT_EQ(changedPosts(), 2u);
    EXPECT_EQ(liveCovers(), 2u);
    EXPECT_TRUE(tap->running());
    EXPECT_EQ(power->calls, (std::vector<std::string>{"create Lumorra privacy mode", "activity Lumorra privacy mode"}));
    EXPECT_EQ(linesWith("local privacy on assertion=true"), 1u);

    EXPECT_EQ(enter(), HostLocalPrivacyMode::EnterResult::alreadyActive);
    clock.advance(2s);
    EXPECT_EQ(changedPosts(), 2u);
    EXPECT_EQ(liveCovers(), 2u);

    // The activity is declared again every 30 s while active, and no more after exit.
    power->calls.clear();
    clock.advance(30s);
    EXPECT_EQ(power->calls, (std::vector<std::string>{"activity Lumorra privacy mode"}));
    mode->exit("hotkey");
    clock.advance(60s);
    EXPECT_EQ(power->calls, (std::vector<std::string>{"activity Lumorra privacy mode", "release 7"}));
}

TEST_F(HostLocalPrivacyModeTest, ADeviceLeftUnblockedShowsInTheStateAndTheRecord) {
    ASSERT_EQ(enter(), HostLocalPrivacyMode::EnterResult::entered);
    EXPECT_TRUE(mode->unblockedDevices().empty());
    ASSERT_TRUE(tap->leaveFree("USB Keyboard"));
    clock.runUntilIdle();
    EXPECT_TRUE(mode->isActive());
    EXPECT_EQ(mode->unblockedDevices(), (std::vector<std::string>{"USB Keyboard"}));
    EXPECT_EQ(linesWith("local privacy: a device stays unblocked, X refused its grab name=USB Keyboard"), 1u);

    // A report that arrives after the mode ended, or from an earlier entry, changes nothing.
    ASSERT_TRUE(tap->leaveFree("Late Mouse"));
    mode->exit("hotkey");
    clock.runUntilIdle();
    ASSERT_EQ(enter(), HostLocalPrivacyMode::EnterResult::entered);
    EXPECT_TRUE(mode->unblockedDevices().empty());
    EXPECT_EQ(linesWith("Late Mouse"), 0u);
}

TEST_F(HostLocalPrivacyModeTest, ARefusedAssertionStillEntersAndReleasesNothing) {
    power->refuse = true;
    EXPECT_EQ(enter(), HostLocalPrivacyMode::EnterResult::entered);
    EXPECT_EQ(linesWith("local privacy on assertion=false"), 1u);
    mode->exit("hotkey");
    EXPECT_EQ(power->calls, (std::vector<std::string>{"create Lumorra privacy mode", "activity Lumorra privacy mode"}));
}

TEST_F(HostLocalPrivacyModeTest, TheDefaultChordAlwaysReleasesAndTheIntroShowsTheUsersChord) {
    struct Case {
        const char* what;
        std::optional<HostPrivacyHotkey> stored;
        std::size_t chords;
        std::string introKey;
    };
    const Case cases[] = {
        {"default stored", HostPrivacyHotkey::defaultRelease(), 1, "P"},
        {"ctrl shift K stored", HostPrivacyHotkey{40, 2 | 1}, 2, "K"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        store->setReleaseHotkey(c.stored);
        ASSERT_EQ(enter(), HostLocalPrivacyMode::EnterResult::entered);
        EXPECT_EQ(carbonReleases(), c.chords);
        EXPECT_TRUE(shows(c.introKey));
        // The default chord on the tap releases either way.
        tap->emit({10, 0, 35, 2 | 4 | 8, false});
        clock.runUntilIdle();
        EXPECT_FALSE(mode->isActive());
        EXPECT_EQ(carbonReleases(), 0u);
        EXPECT_EQ(liveCovers(), 0u);
        EXPECT_FALSE(tap->running());
    }
    EXPECT_EQ(linesWith("local privacy off reason=hotkey"), 2u);
}

TEST_F(HostLocalPrivacyModeTest, TheLockedNoticeWaitsForTheIntroductionAndLastsThreeSeconds) {
    ASSERT_EQ(enter(), HostLocalPrivacyMode::EnterResult::entered);
    click();
    clock.advance(5s);
    click();
    EXPECT_FALSE(shows("Keyboard and mouse are locked"));
    clock.advance(5500ms);  // the introduction is over
    EXPECT_FALSE(shows("Keyboard and mouse are locked"));
    click();
    EXPECT_TRUE(shows("Keyboard and mouse are locked"));
    EXPECT_TRUE(shows("Unlock from Lumorra on your phone"));
    clock.advance(3500ms);
    EXPECT_FALSE(shows("Keyboard and mouse are locked"));
    click();  // within 4 s of the last notice
    EXPECT_FALSE(shows("Keyboard and mouse are locked"));
    clock.advance(1s);
    click();
    EXPECT_TRUE(shows("Keyboard and mouse are locked"));
}

TEST_F(HostLocalPrivacyModeTest, EachEndConditionExitsWithItsReasonAndUnlockDoesNot) {
    struct Case {
        std::string reason;
        std::function<void(HostLocalPrivacyModeTest&)> trigger;
    };
    const std::vector<Case> cases{
        {"screen_locked", [](HostLocalPrivacyModeTest& t) { t.lockEvents->announce(platform::ScreenLockEvent::locked); }},
        {"phone", [](HostLocalPrivacyModeTest& t) { t.distributed->post("ai.lumorra.local-privacy.release-requested"); }},
        {"screensaver",
         [](HostLocalPrivacyModeTest& t) { t.sessionEvents->announce(platform::SessionEndEvent::screensaverStarted); }},
        {"session_resigned",
         [](HostLocalPrivacyModeTest& t) { t.sessionEvents->announce(platform::SessionEndEvent::sessionResigned); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        ASSERT_EQ(enter(), HostLocalPrivacyMode::EnterResult::entered);
        lockEvents->announce(platform::ScreenLockEvent::unlocked);
        clock.runUntilIdle();
        ASSERT_TRUE(mode->isActive());
        clock.advance(2s);
        const auto before = changedPosts();
        c.trigger(*this);
        clock.runUntilIdle();
        EXPECT_FALSE(mode->isActive());
        EXPECT_EQ(linesWith("local privacy off reason=" + c.reason), 1u);
        EXPECT_EQ(liveCovers(), 0u);
        EXPECT_EQ(lockEvents->observerCount(), 0u);
        EXPECT_EQ(sessionEvents->observerCount(), 0u);
        EXPECT_EQ(distributed->observerCount("ai.lumorra.local-privacy.release-requested"), 0u);
        clock.advance(200ms);
        EXPECT_EQ(changedPosts(), before + 1);
        clock.advance(800ms);
        EXPECT_EQ(changedPosts(), before + 2);
        // A second exit, or one while inactive, writes and posts nothing.
        const auto lines = log->lines().size();
        mode->exit("hotkey");
        clock.advance(2s);
        EXPECT_EQ(log->lines().size(), lines);
        EXPECT_EQ(changedPosts(), before + 2);
    }
}

TEST_F(HostLocalPrivacyModeTest, UnderSecureInputTheSystemHotkeyReleases) {
    secureInput = true;
    ASSERT_EQ(enter(), HostLocalPrivacyMode::EnterResult::entered);
    EXPECT_EQ(linesWith("local privacy: secure input is on; keys to that app bypass the block"), 1u);
    secureInput = false;
    EXPECT_EQ(hotkeys->press(platform::GlobalHotkeyID{HostLocalPrivacyCarbonHotkeys::signature, 2}), 0);
    clock.runUntilIdle();
    EXPECT_TRUE(mode->isActive());  // the tap handles the chord when secure input is off
    secureInput = true;
    EXPECT_EQ(hotkeys->press(platform::GlobalHotkeyID{HostLocalPrivacyCarbonHotkeys::signature, 2}), 0);
    clock.runUntilIdle();
    EXPECT_FALSE(mode->isActive());
    EXPECT_EQ(linesWith("local privacy off reason=carbon_secure_input"), 1u);
}

// Two RandR monitors side by side on the server's one screen; the first stands for its one output.
bool splitIntoTwoMonitors(const std::string& name) {
    const lumorra::testing::XDisplayConnection connection = lumorra::testing::openXDisplay(name);
    Display* d = connection.get();
    if (!d) return false;
    const Window root = DefaultRootWindow(d);
    XRRScreenResources* resources = XRRGetScreenResources(d, root);
    const bool ok = resources && resources->noutput > 0;
    const int width = DisplayWidth(d, DefaultScreen(d)) / 2, height = DisplayHeight(d, DefaultScreen(d));
    for (int i = 0; ok && i < 2; ++i) {
        XRRMonitorInfo* monitor = XRRAllocateMonitor(d, i == 0 ? 1 : 0);
        monitor->name = XInternAtom(d, i == 0 ? "left" : "right", False);
        monitor->x = i * width;
        monitor->width = width;
        monitor->height = height;
        monitor->mwidth = 100;
        monitor->mheight = 75;
        if (i == 0) monitor->outputs[0] = resources->outputs[0];
        XRRSetMonitor(d, root, monitor);
        XRRFreeMonitors(monitor);
    }
    if (resources) XRRFreeScreenResources(resources);
    XSync(d, False);
    return ok;
}

// The mode over a real X server with two monitors. A window server on a connection of its own reads the
// window list the way another process does.
class HostLocalPrivacyModeXvfbTest : public HostLocalPrivacyModeTest {
public:
    void SetUp() override {
        ASSERT_FALSE(xvfb.display.empty()) << "Xvfb did not start (scripts/install-deps.sh installs it)";
        ASSERT_TRUE(splitIntoTwoMonitors(xvfb.display));
        covers = std::make_shared<platform::SystemCoverWindowServer>(xvfb.display, main.get_executor());
        // No system bus at this address: the session dictionary is none.
        others = std::make_unique<platform::SystemWindowServer>(xvfb.display, permissions,
                                                                "unix:path=/nonexistent/lumorra-test-bus");
        mode = HostLocalPrivacyMode::create(dependencies(covers));
    }
    ~HostLocalPrivacyModeXvfbTest() override {
        // The covers go while their connection and the server still live.
        mode.reset();
        clock.runUntilIdle();
    }

    // Our own program as the window list's owners know it.
    std::optional<std::string> ownIdentity() const { return applications.bundleIdentifier(::getpid()); }
    // What another process reads once the server has done everything the covers' connection asked: a
    // request that waits for its answer comes after all of them.
    std::vector<std::string> presence() {
        covers->screens();
        return HostLocalPrivacyCover::presenceFeatures(*others, ownIdentity(), applications);
    }
    std::vector<platform::PlatformRect> coverFrames() {
        covers->screens();
        std::vector<platform::PlatformRect> frames;
        for (const auto number : HostLocalPrivacyCover::windowIDs(others->windowList(), ownIdentity(), applications)) {
            const auto info = covers->windowInfo(number);
            frames.push_back(info && info->bounds ? *info->bounds : platform::PlatformRect{});
        }
        std::sort(frames.begin(), frames.end(), [](const auto& a, const auto& b) { return a.x < b.x; });
        return frames;
    }

    testing::XvfbServer xvfb{{"-noreset"}, "640x240x24"};
    std::shared_ptr<platform::SystemCoverWindowServer> covers;
    std::unique_ptr<platform::SystemWindowServer> others;
    platform::SystemRunningApplications applications;
};

TEST_F(HostLocalPrivacyModeXvfbTest, EnterMapsOneCoverPerMonitorThatOtherProcessesSeeUntilExit) {
    ASSERT_EQ(covers->screens().size(), 2u);
    ASSERT_TRUE(ownIdentity());
    EXPECT_TRUE(presence().empty());

    ASSERT_EQ(enter(), HostLocalPrivacyMode::EnterResult::entered);
    EXPECT_EQ(coverFrames(), (std::vector<platform::PlatformRect>{{0, 0, 320, 240}, {320, 0, 320, 240}}));
    EXPECT_EQ(presence(), (std::vector<std::string>{"local-privacy.active"}));
    // Through the introduction and the checks that keep the covers on top.
    clock.advance(15s);
    EXPECT_EQ(presence(), (std::vector<std::string>{"local-privacy.active"}));

    mode->exit("hotkey");
    clock.runUntilIdle();
    EXPECT_TRUE(presence().empty());
    EXPECT_TRUE(coverFrames().empty());
}

}  // namespace
}  // namespace lumorra::host
