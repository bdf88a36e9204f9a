#include "LumorraPlatform/input/X11InputState.h"

#include "LumorraPlatform/testing/system/XvfbServer.h"

#include <gtest/gtest.h>

// After GoogleTest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdint>
#include <memory>

namespace lumorra::platform {
namespace {

using lumorra::testing::XvfbServer;

class X11InputStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(server.display.empty()) << "Xvfb did not start (scripts/install-deps.sh installs it)";
        ASSERT_NE(user.get(), nullptr);
    }

    // Another client of the server, standing for the person at the keyboard.
    void key(KeySym keysym, bool down) {
        XTestFakeKeyEvent(user.get(), XKeysymToKeycode(user.get(), keysym), down ? True : False, CurrentTime);
        XSync(user.get(), False);
    }
    void button(unsigned number, bool down) {
        XTestFakeButtonEvent(user.get(), number, down ? True : False, CurrentTime);
        XSync(user.get(), False);
    }

    XvfbServer server{{"-noreset"}, "64x64x24"};
    std::unique_ptr<Display, int (*)(Display*)> user{XOpenDisplay(server.display.c_str()), XCloseDisplay};
    X11InputState state{server.display};
};

TEST_F(X11InputStateTest, KeysAreReadByTheirMacKeyCodes) {
    for (std::uint16_t code = 0; code < 128; ++code) EXPECT_FALSE(state.keyIsDown(code)) << code;
    key(XK_l, true);
    EXPECT_TRUE(state.keyIsDown(37));  // L
    EXPECT_FALSE(state.keyIsDown(38));
    key(XK_l, false);
    EXPECT_FALSE(state.keyIsDown(37));
}

TEST_F(X11InputStateTest, ModifiersAndButtonsComeFromThePointerMask) {
    EXPECT_EQ(state.modifierFlags(), 0u);
    const struct {
        KeySym keysym;
        std::uint64_t flag;
    } modifiers[] = {{XK_Shift_L, InputState::shiftFlag},
                     {XK_Control_L, InputState::controlFlag},
                     {XK_Alt_L, InputState::optionFlag},
                     {XK_Super_L, InputState::commandFlag}};
    for (const auto& m : modifiers) {
        key(m.keysym, true);
        EXPECT_EQ(state.modifierFlags(), m.flag) << m.keysym;
        key(m.keysym, false);
    }
    EXPECT_EQ(state.modifierFlags(), 0u);

    const struct {
        unsigned xButton;
        std::int32_t button;
    } buttons[] = {{1, 0}, {3, 1}, {2, 2}};
    for (const auto& b : buttons) {
        button(b.xButton, true);
        for (std::int32_t other = 0; other < 3; ++other) EXPECT_EQ(state.buttonIsDown(other), other == b.button);
        button(b.xButton, false);
        EXPECT_FALSE(state.buttonIsDown(b.button));
    }
}

TEST(X11InputStateWithoutServerTest, EveryQuerySaysHeld) {
    X11InputState state(":1979");
    EXPECT_TRUE(state.keyIsDown(37));
    EXPECT_TRUE(state.buttonIsDown(0));
    const std::uint64_t all = InputState::shiftFlag | InputState::controlFlag | InputState::optionFlag |
                              InputState::commandFlag;
    EXPECT_EQ(state.modifierFlags() & all, all);
}

}  // namespace
}  // namespace lumorra::platform
