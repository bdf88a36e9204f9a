#include "LumorraPlatform/input/SystemGlobalHotkeys.h"

#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/RealParts.h"
#include "LumorraPlatform/input/XTestInputSink.h"
#include "LumorraPlatform/testing/system/XvfbServer.h"

#include "linux/support/XlibDisplays.h"

#include <gtest/gtest.h>

// After GoogleTest: Xlib's macros would break its headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <mutex>
#include <string>
#include <vector>

namespace lumorra::platform {
namespace {

constexpr std::uint16_t keyL = 37;
constexpr std::uint64_t controlFlag = 0x40000, optionFlag = 0x80000;

class SystemGlobalHotkeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (server.display.empty()) LUMORRA_MISSING_REAL_PART("Xvfb did not start");
        keys = std::make_unique<SystemGlobalHotkeys>(server.display);
        sink = std::make_unique<XTestInputSink>(server.display, clock);
    }
    void type(std::uint16_t key, std::uint64_t flags) {
        for (const bool down : {true, false}) {
            auto event = sink->makeSource()->create(KeyInputEvent{key, down, flags});
            ASSERT_TRUE(event);
            event->body = KeyInputEvent{key, down, flags};  // creation starts from no flags, as in X
            sink->post(*event, InputEventRoute::hidTap());
        }
    }

    testing::XvfbServer server{{"-noreset"}, "64x64x24"};
    testing::ManualClock clock;
    // What the handlers write to outlives the hotkeys: their thread may still deliver a late event (an
    // auto-repeat, say) until the hotkeys are destroyed.
    std::mutex lock;
    std::vector<GlobalHotkeyID> pressed;
    std::vector<KeyDownEvent> seen;
    std::vector<KeyDownEvent> later;
    std::vector<KeyEvent> events;
    std::unique_ptr<SystemGlobalHotkeys> keys;
    std::unique_ptr<XTestInputSink> sink;
};

TEST_F(SystemGlobalHotkeysTest, AGrabbedChordFiresAndTheGlobalMonitorSeesEveryPress) {
    ASSERT_TRUE(keys->installHandler([&](std::optional<GlobalHotkeyID> id) {
        const std::scoped_lock hold(lock);
        pressed.push_back(id.value_or(GlobalHotkeyID{}));
        return GlobalHotkeys::noError;
    }));
    const auto reference = keys->registerHotkey(keyL, 0x1800, {fourCharCode("LMPV"), 1});
    ASSERT_TRUE(reference);
    const auto monitor = keys->addMonitor(KeyDownMonitors::Scope::global, [&](const KeyDownEvent& event) {
        const std::scoped_lock hold(lock);
        seen.push_back(event);
    });
    ASSERT_TRUE(monitor);
    EXPECT_TRUE(keys->addMonitor(KeyDownMonitors::Scope::local, [](const KeyDownEvent&) {}));

    type(keyL, 0);                         // not the chord
    type(keyL, controlFlag | optionFlag);  // the chord
    ASSERT_TRUE(lumorra::testing::eventually([&] {
        const std::scoped_lock hold(lock);
        return !pressed.empty();
    }));
    {
        const std::scoped_lock hold(lock);
        EXPECT_EQ(pressed.size(), 1u);
        EXPECT_EQ(pressed[0], (GlobalHotkeyID{fourCharCode("LMPV"), 1}));
    }
    ASSERT_TRUE(lumorra::testing::eventually([&] {
        const std::scoped_lock hold(lock);
        for (const auto& event : seen)
            if (event.keyCode == keyL && (event.flags & (controlFlag | optionFlag)) == (controlFlag | optionFlag))
                return true;
        return false;
    }));
    {
        const std::scoped_lock hold(lock);
        bool plain = false;
        for (const auto& event : seen) {
            EXPECT_FALSE(event.isRepeat);
            plain = plain || (event.keyCode == keyL && event.flags == 0);
        }
        EXPECT_TRUE(plain);
    }

    keys->unregisterHotkey(*reference);
    type(keyL, controlFlag | optionFlag);
    type(0, 0);  // the monitor sees this one after the chord, so the chord was handled by then
    ASSERT_TRUE(lumorra::testing::eventually([&] {
        const std::scoped_lock hold(lock);
        return !seen.empty() && seen.back().keyCode == 0;
    }));
    const std::scoped_lock hold(lock);
    EXPECT_EQ(pressed.size(), 1u);
}

TEST_F(SystemGlobalHotkeysTest, KeyEventMonitorsSeeModifierChangesWithTheHeldFlagWordAndKeyDowns) {
    const auto monitor = keys->addGlobalMonitor([&](const KeyEvent& event) {
        const std::scoped_lock hold(lock);
        events.push_back(event);
    });
    ASSERT_TRUE(monitor);
    EXPECT_TRUE(keys->addLocalMonitor([](const KeyEvent&) { return true; }));
    Display* user = xlib::openDisplay(server.display.c_str());
    ASSERT_NE(user, nullptr);
    const auto press = [&](KeySym sym, bool down) {
        const KeyCode code = XKeysymToKeycode(user, sym);
        ASSERT_NE(code, 0) << sym;
        XTestFakeKeyEvent(user, code, down ? True : False, CurrentTime);
        XSync(user, False);
    };
    const struct {
        KeySym sym;
        bool down;
    } script[] = {{XK_Alt_R, true},  {XK_Alt_R, false},    {XK_Alt_L, true},    {XK_Alt_L, false},
                  {XK_Control_L, true}, {XK_Alt_R, true}, {XK_Escape, true},   {XK_Escape, false},
                  {XK_Alt_R, false}, {XK_Control_L, false}, {XK_Shift_L, true}, {XK_Super_L, true},
                  {XK_Super_L, false}, {XK_Shift_L, false}};
    for (const auto& step : script) press(step.sym, step.down);
    using T = KeyEvent::Type;
    constexpr std::uint16_t escape = 53;
    const std::vector<KeyEvent> expected{
        {T::flagsChanged, 0, 0x080040}, {T::flagsChanged, 0, 0},        {T::flagsChanged, 0, 0x080020},
        {T::flagsChanged, 0, 0},        {T::flagsChanged, 0, 0x040000}, {T::flagsChanged, 0, 0x0C0040},
        {T::keyDown, escape, 0x0C0040}, {T::flagsChanged, 0, 0x040000}, {T::flagsChanged, 0, 0},
        {T::flagsChanged, 0, 0x020000}, {T::flagsChanged, 0, 0x120000}, {T::flagsChanged, 0, 0x020000},
        {T::flagsChanged, 0, 0},
    };
    const auto text = [](const std::vector<KeyEvent>& list) {
        std::string out;
        for (const auto& event : list)
            out += std::to_string(static_cast<int>(event.type)) + "/" + std::to_string(event.keyCode) + "/" +
                   std::to_string(event.flags) + " ";
        return out;
    };
    EXPECT_TRUE(lumorra::testing::eventually([&] {
        const std::scoped_lock hold(lock);
        return events.size() >= expected.size();
    }));
    {
        const std::scoped_lock hold(lock);
        EXPECT_EQ(text(events), text(expected));
    }

    keys->removeMonitor(*monitor);
    press(XK_Alt_R, true);
    press(XK_Alt_R, false);
    // A key-down monitor added after the removal sees its press, so the removed one had its chance.
    const auto marker = keys->addMonitor(KeyDownMonitors::Scope::global, [&](const KeyDownEvent& event) {
        const std::scoped_lock hold(lock);
        later.push_back(event);
    });
    ASSERT_TRUE(marker);
    press(XK_Escape, true);
    press(XK_Escape, false);
    xlib::closeDisplay(user);
    EXPECT_TRUE(lumorra::testing::eventually([&] {
        const std::scoped_lock hold(lock);
        return !later.empty();
    }));
    const std::scoped_lock hold(lock);
    EXPECT_EQ(text(events), text(expected));
}

TEST(SystemGlobalHotkeysWithoutServerTest, NothingCanBeRegistered) {
    SystemGlobalHotkeys keys(":9999");
    EXPECT_FALSE(keys.installHandler([](std::optional<GlobalHotkeyID>) { return 0; }));
    EXPECT_FALSE(keys.registerHotkey(keyL, 0x1800, {1, 1}));
    EXPECT_FALSE(keys.addMonitor(KeyDownMonitors::Scope::global, [](const KeyDownEvent&) {}));
    EXPECT_FALSE(keys.addGlobalMonitor([](const KeyEvent&) {}));
}

}  // namespace
}  // namespace lumorra::platform
