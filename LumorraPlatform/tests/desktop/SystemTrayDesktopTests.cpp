#include "LumorraPlatform/desktop/SystemTrayDesktop.h"

#include "LumorraCore/testing/RealParts.h"
#include "LumorraCore/testing/RunUntil.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/testing/system/PrivateBus.h"
#include "LumorraPlatform/testing/system/ServedBusConnection.h"
#include "LumorraPlatform/testing/system/XvfbServer.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gio/gio.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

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

bool desktopSchemasInstalled() {
    return schemaInstalled("org.gnome.desktop.interface", "color-scheme") &&
           schemaInstalled("org.gnome.desktop.a11y.interface", "high-contrast");
}

// The keys of one schema that a test sets, back at their defaults when it goes, however the test ends:
// later tests of the process read the same settings.
class ChangedSettings {
public:
    explicit ChangedSettings(const char* schema) : settings_(g_settings_new(schema)) {}
    ~ChangedSettings() {
        for (const std::string& key : changed_) g_settings_reset(settings_, key.c_str());
        g_object_unref(settings_);
    }
    ChangedSettings(const ChangedSettings&) = delete;
    ChangedSettings& operator=(const ChangedSettings&) = delete;

    // Takes the floating `value`.
    void set(const char* key, GVariant* value) {
        changed_.insert(key);
        g_settings_set_value(settings_, key, value);
    }

private:
    GSettings* settings_;
    std::set<std::string> changed_;
};

TEST(SystemTrayDesktopTest, FollowsTheDesktopSettings) {
    ASSERT_TRUE(inMemorySettings);
    if (!desktopSchemasInstalled()) LUMORRA_MISSING_REAL_PART("the GNOME desktop schemas are not installed");
    boost::asio::io_context io;
    testing::TemporaryHome home;
    // A bus that is not there: no portal.
    SystemTrayDesktop desktop("", io.get_executor(), "unix:path=" + (home.path() / "no-bus").string());
    EXPECT_EQ(desktop.settings(), TrayDesktopSettings{});
    std::vector<TrayDesktopSettings> seen;
    desktop.setObserver([&](const TrayDesktopSettings& settings) { seen.push_back(settings); });

    ChangedSettings interface("org.gnome.desktop.interface");
    ChangedSettings a11y("org.gnome.desktop.a11y.interface");
    interface.set("color-scheme", g_variant_new_string("prefer-dark"));
    ASSERT_NO_FATAL_FAILURE(testing::runUntil(io, [&] { return !seen.empty() && seen.back().darkAppearance; }));
    interface.set("enable-animations", g_variant_new_boolean(FALSE));
    ASSERT_NO_FATAL_FAILURE(testing::runUntil(io, [&] { return seen.back().reduceMotion; }));
    a11y.set("high-contrast", g_variant_new_boolean(TRUE));
    ASSERT_NO_FATAL_FAILURE(testing::runUntil(io, [&] { return seen.back().reduceTransparency; }));
    EXPECT_EQ(desktop.settings(), (TrayDesktopSettings{true, true, true}));

    interface.set("color-scheme", g_variant_new_string("prefer-light"));
    ASSERT_NO_FATAL_FAILURE(testing::runUntil(io, [&] { return !seen.back().darkAppearance; }));
    EXPECT_EQ(desktop.settings(), (TrayDesktopSettings{false, true, true}));
}

// The settings portal of xdg-desktop-portal as far as the appearance goes: Read of the colour scheme, and
// SettingChanged when the test switches it.
class FakeSettingsPortal {
public:
    explicit FakeSettingsPortal(const std::string& address)
        : bus_(address, [this](testing::ServedBusConnection& bus) { return serve(bus); }) {}
    bool ok() const { return bus_.ok(); }

    // 0 no preference, 1 prefer dark, 2 prefer light.
    void switchTo(std::uint32_t scheme) {
        scheme_ = scheme;
        bus_.invoke([this, scheme] {
            g_dbus_connection_emit_signal(bus_.connection(), nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
                                          "SettingChanged",
                                          g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(scheme)),
                                          nullptr);
            g_dbus_connection_flush_sync(bus_.connection(), nullptr, nullptr);
        });
    }

private:
    bool serve(testing::ServedBusConnection& bus) {
        static constexpr const char* introspection = R"(
<node><interface name="org.freedesktop.portal.Settings">
  <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
</interface></node>)";
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               GDBusMethodInvocation* invocation, gpointer data) {
                const gchar* space = nullptr;
                const gchar* key = nullptr;
                g_variant_get(parameters, "(&s&s)", &space, &key);
                if (g_strcmp0(space, "org.freedesktop.appearance") != 0 || g_strcmp0(key, "color-scheme") != 0) {
                    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound", "no such setting");
                    return;
                }
                // Read answers the value inside one more variant, as the portal does.
                const std::uint32_t scheme = static_cast<FakeSettingsPortal*>(data)->scheme_;
                g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(scheme))));
            },
            nullptr, nullptr, {}};
        return bus.exportObject("/org/freedesktop/portal/desktop", introspection, vtable, this,
                                "org.freedesktop.portal.Desktop");
    }

    std::atomic<std::uint32_t> scheme_{1};
    testing::ServedBusConnection bus_;  // last: closed before the scheme its calls read
};

TEST(SystemTrayDesktopTest, ThePortalsColourSchemeStandsOverGSettings) {
    ASSERT_TRUE(inMemorySettings);
    if (!desktopSchemasInstalled()) LUMORRA_MISSING_REAL_PART("the GNOME desktop schemas are not installed");
    if (!testing::PrivateBus::available()) LUMORRA_MISSING_REAL_PART("dbus-daemon is not installed");
    testing::TemporaryHome home;
    testing::PrivateBus bus(home.temporaryRoot());
    ASSERT_FALSE(bus.address().empty());
    FakeSettingsPortal portal(bus.address());
    ASSERT_TRUE(portal.ok());

    boost::asio::io_context io;
    SystemTrayDesktop desktop("", io.get_executor(), bus.address());
    // Read from the portal at the start: without it the rest shows nothing of the portal.
    ASSERT_TRUE(desktop.settings().darkAppearance) << "the portal prefers dark; GSettings has its default";
    std::vector<TrayDesktopSettings> seen;
    desktop.setObserver([&](const TrayDesktopSettings& settings) { seen.push_back(settings); });
    portal.switchTo(2);
    ASSERT_NO_FATAL_FAILURE(testing::runUntil(io, [&] { return !seen.empty() && !seen.back().darkAppearance; }));
    // GSettings' own key no longer decides while the portal has spoken; its other keys still do.
    ChangedSettings interface("org.gnome.desktop.interface");
    interface.set("color-scheme", g_variant_new_string("prefer-dark"));
    interface.set("enable-animations", g_variant_new_boolean(FALSE));
    ASSERT_NO_FATAL_FAILURE(testing::runUntil(io, [&] { return seen.back().reduceMotion; }));
    EXPECT_FALSE(seen.back().darkAppearance);
    portal.switchTo(1);
    testing::runUntil(io, [&] { return seen.back().darkAppearance; });
}

TEST(SystemTrayDesktopTest, ScreensAreCutToTheWorkArea) {
    testing::XvfbServer xvfb{{"-noreset"}, "640x480x24"};
    if (xvfb.display.empty()) LUMORRA_MISSING_REAL_PART("Xvfb did not start");
    boost::asio::io_context io;
    testing::TemporaryHome home;
    SystemTrayDesktop desktop(xvfb.display, io.get_executor(), "unix:path=" + (home.path() / "no-bus").string());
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
