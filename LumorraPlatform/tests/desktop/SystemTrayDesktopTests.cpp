#include "LumorraPlatform/desktop/SystemTrayDesktop.h"

#include "LumorraCore/testing/RealParts.h"
#include "LumorraPlatform/testing/system/XvfbServer.h"

#include "LumorraCore/testing/RunUntil.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gio/gio.h>

#include <cstdlib>

namespace lumorra::platform {
namespace {

bool schemaInstalled(const char* id, const char* key) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, id, TRUE) : nullptr;
    const bool found = schema && g_settings_schema_has_key(schema, key);
    if (schema) g_settings_schema_unref(schema);
    return found;
}

// The settings live in GLib's in-memory backend, so the tests write none of the user's. GLib picks the
// backend once per process, at the first read of any setting, so it is chosen before any test runs.
const bool inMemorySettings = ::setenv("GSETTINGS_BACKEND", "memory", 1) == 0;

TEST(SystemTrayDesktopTest, FollowsTheDesktopSettings) {
    ASSERT_TRUE(inMemorySettings);
    if (!schemaInstalled("org.gnome.desktop.interface", "color-scheme") ||
        !schemaInstalled("org.gnome.desktop.a11y.interface", "high-contrast")) {
        LUMORRA_MISSING_REAL_PART("the GNOME desktop schemas are not installed");
    }
    boost::asio::io_context io;
    SystemTrayDesktop desktop("", io.get_executor());
    EXPECT_EQ(desktop.settings(), TrayDesktopSettings{});
    std::vector<TrayDesktopSettings> seen;
    desktop.setObserver([&](const TrayDesktopSettings& settings) { seen.push_back(settings); });

    GSettings* interface = g_settings_new("org.gnome.desktop.interface");
    GSettings* a11y = g_settings_new("org.gnome.desktop.a11y.interface");
    g_settings_set_string(interface, "color-scheme", "prefer-dark");
    testing::runUntil(io, [&] { return !seen.empty() && seen.back().darkAppearance; });
    g_settings_set_boolean(interface, "enable-animations", FALSE);
    testing::runUntil(io, [&] { return seen.back().reduceMotion; });
    g_settings_set_boolean(a11y, "high-contrast", TRUE);
    testing::runUntil(io, [&] { return seen.back().reduceTransparency; });
    EXPECT_EQ(desktop.settings(), (TrayDesktopSettings{true, true, true}));

    g_settings_set_string(interface, "color-scheme", "prefer-light");
    testing::runUntil(io, [&] { return !seen.back().darkAppearance; });
    EXPECT_EQ(desktop.settings(), (TrayDesktopSettings{false, true, true}));
    // Later tests of the process read the same settings: back to the defaults.
    g_settings_reset(interface, "color-scheme");
    g_settings_reset(interface, "enable-animations");
    g_settings_reset(a11y, "high-contrast");
    g_object_unref(interface);
    g_object_unref(a11y);
}

TEST(SystemTrayDesktopTest, ScreensAreCutToTheWorkArea) {
    testing::XvfbServer xvfb{{"-noreset"}, "640x480x24"};
    if (xvfb.display.empty()) LUMORRA_MISSING_REAL_PART("Xvfb did not start");
    boost::asio::io_context io;
    SystemTrayDesktop desktop(xvfb.display, io.get_executor());
    EXPECT_EQ(desktop.visibleScreenFrames(), (std::vector<PlatformRect>{{0, 0, 640, 480}}));

    // A panel of 24 pixels at the top, as a window manager would publish it.
    std::unique_ptr<Display, int (*)(Display*)> d(XOpenDisplay(xvfb.display.c_str()), XCloseDisplay);
    ASSERT_TRUE(d);
    const long area[4] = {0, 24, 640, 456};
    XChangeProperty(d.get(), DefaultRootWindow(d.get()), XInternAtom(d.get(), "_NET_WORKAREA", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(area), 4);
    XSync(d.get(), False);
    EXPECT_EQ(desktop.visibleScreenFrames(), (std::vector<PlatformRect>{{0, 24, 640, 456}}));
}

}  // namespace
}  // namespace lumorra::platform
