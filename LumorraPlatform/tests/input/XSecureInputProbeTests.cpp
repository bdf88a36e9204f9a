#include "LumorraPlatform/input/XSecureInputProbe.h"

#include "LumorraPlatform/testing/system/XvfbServer.h"
#include "tests/capture/X11TestClient.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <gtest/gtest.h>

namespace lumorra::platform {
namespace {

using testing::XvfbServer;

class XSecureInputProbeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(server.display.empty()) << "Xvfb did not start (scripts/install-deps.sh installs it)";
        ASSERT_TRUE(prompt.ok());
        ASSERT_TRUE(other.ok());
    }

    static int grab(X11TestClient& client) {
        Display* d = client.display();
        const int result = XGrabKeyboard(d, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync, CurrentTime);
        XSync(d, False);
        return result;
    }
    static void ungrab(X11TestClient& client) {
        XUngrabKeyboard(client.display(), CurrentTime);
        XSync(client.display(), False);
    }
    // A mapped window of the given _NET_WM_WINDOW_TYPE.
    static Window typed(X11TestClient& client, const char* type) {
        Display* d = client.display();
        const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
        const Atom atom = XInternAtom(d, type, False);
        XChangeProperty(d, w, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&atom), 1);
        XMapWindow(d, w);
        XSync(d, False);
        return w;
    }

    XvfbServer server{{"-noreset"}, "64x64x24"};
    X11TestClient prompt{server.display};
    X11TestClient other{server.display};
    XSecureInputProbe probe{server.display};
};

TEST_F(XSecureInputProbeTest, AnotherClientsKeyboardGrabIsSecureInput) {
    ASSERT_EQ(grab(prompt), GrabSuccess);
    EXPECT_TRUE(probe.secureInputEnabled());
    EXPECT_TRUE(probe.secureInputEnabled());
    ungrab(prompt);
    EXPECT_FALSE(probe.secureInputEnabled());
}

TEST_F(XSecureInputProbeTest, AGrabWhileAMenuIsOpenIsNot) {
    typed(prompt, "_NET_WM_WINDOW_TYPE_DIALOG");
    ASSERT_EQ(grab(prompt), GrabSuccess);
    EXPECT_TRUE(probe.secureInputEnabled());
    for (const char* type : {"_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
                             "_NET_WM_WINDOW_TYPE_COMBO"}) {
        SCOPED_TRACE(type);
        const Window menu = typed(prompt, type);
        EXPECT_FALSE(probe.secureInputEnabled());
        XUnmapWindow(prompt.display(), menu);
        XSync(prompt.display(), False);
        EXPECT_TRUE(probe.secureInputEnabled());
    }
}

TEST_F(XSecureInputProbeTest, WithoutAGrabTheProbeLeavesNoneBehind) {
    EXPECT_FALSE(probe.secureInputEnabled());
    EXPECT_EQ(grab(other), GrabSuccess);
    ungrab(other);
    EXPECT_FALSE(probe.secureInputEnabled());
    EXPECT_FALSE(probe.secureInputEnabled());
    EXPECT_EQ(grab(other), GrabSuccess);
}

}  // namespace
}  // namespace lumorra::platform
