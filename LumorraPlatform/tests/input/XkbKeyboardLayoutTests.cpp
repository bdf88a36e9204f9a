#include "LumorraPlatform/input/XkbKeyboardLayout.h"

#include "LumorraCore/testing/ChildProcess.h"
#include "LumorraPlatform/testing/system/XvfbServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using lumorra::platform::XkbKeyboardLayout;

namespace {

bool setLayout(const std::string& display, const std::vector<std::string>& arguments) {
    std::vector<std::string> all{"-display", display};
    all.insert(all.end(), arguments.begin(), arguments.end());
    lumorra::testing::ChildProcess setxkbmap("/usr/bin/setxkbmap", all);
    return setxkbmap.wait() == 0;
}

}  // namespace

TEST(XkbKeyboardLayout, NamesTheCurrentGroupsLayout) {
    EXPECT_EQ(XkbKeyboardLayout(":4711").currentLayoutId(), std::nullopt);

    const lumorra::testing::XvfbServer server({"-noreset"});
    ASSERT_FALSE(server.display.empty()) << "Xvfb did not start (scripts/install-deps.sh installs it)";
    const XkbKeyboardLayout layout(server.display);
    ASSERT_TRUE(setLayout(server.display, {"us"})) << "setxkbmap failed (scripts/install-deps.sh installs it)";
    EXPECT_EQ(layout.currentLayoutId(), "com.apple.keylayout.US");
    ASSERT_TRUE(setLayout(server.display, {"gb"}));
    EXPECT_EQ(layout.currentLayoutId(), "gb");
    ASSERT_TRUE(setLayout(server.display, {"-layout", "us", "-variant", "dvorak"}));
    EXPECT_EQ(layout.currentLayoutId(), "us(dvorak)");
    // Of two layouts, the first group's is current.
    ASSERT_TRUE(setLayout(server.display, {"-layout", "us,de", "-variant", ","}));
    EXPECT_EQ(layout.currentLayoutId(), "com.apple.keylayout.US");
}
