/*
 * Checks how GNOME's proxy settings become a dictionary with keys such as HTTPSProxy and
 * ExceptionsList. The fixture writes settings through a memory backend and read() converts what
 * that same backend holds, so each test sets its keys first and reads afterwards. The macro has to
 * be defined before gsettingsbackend.h is included, because that header refuses to compile without
 * it.
 */
#define G_SETTINGS_ENABLE_BACKEND
#include "LumorraPlatform/network/GnomeSystemProxySource.h"

#include "linux/network/GnomeProxySettings.h"
#include "linux/support/GSettingsKeys.h"

#include <gio/gsettingsbackend.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace lumorra::platform {
namespace {

// GNOME's proxy settings in a memory backend, so the user's own settings are neither read nor changed.
class GnomeProxySettingsTest : public ::testing::Test {
protected:
    // GSettings aborts the process when a schema is not installed, so the probe looks for it
    // first. A skip returns before the backend is made, and TearDown still runs, hence its null
    // check.
    void SetUp() override {
        GSettings* probe = detail::settingsWithKeys("org.gnome.system.proxy", {"mode", "ignore-hosts"});
        if (!probe) GTEST_SKIP() << "GNOME's proxy schema is not installed";
        g_object_unref(probe);
        backend_ = g_memory_settings_backend_new();
    }
    void TearDown() override {
        if (backend_) g_object_unref(backend_);
    }

    // Opens a short-lived GSettings on the shared backend, where the value stays after the object
    // is released. The new GVariant is floating and g_settings_set_value takes it over, so callers
    // do not unref it. The key must exist in the schema with a matching type.
    void set(const char* schema, const char* key, GVariant* value) {
        GSettings* settings = g_settings_new_with_backend(schema, backend_);
        ASSERT_TRUE(g_settings_set_value(settings, key, value));
        g_object_unref(settings);
    }
    void setString(const char* schema, const char* key, const char* value) { set(schema, key, g_variant_new_string(value)); }
    void setInt(const char* schema, const char* key, int value) { set(schema, key, g_variant_new_int32(value)); }

    nlohmann::json read() { return detail::gnomeProxyDictionary(backend_); }

    // One owned reference, released in TearDown; null when the test was skipped.
    GSettingsBackend* backend_ = nullptr;
};

TEST_F(GnomeProxySettingsTest, OnlyTheManualModeNamesProxies) {
    setString("org.gnome.system.proxy.https", "host", "127.0.0.1");
    setInt("org.gnome.system.proxy.https", "port", 3128);
    // Host and port stay set in both rounds, so the mode alone accounts for the empty object.
    for (const char* mode : {"none", "auto"}) {
        SCOPED_TRACE(mode);
        setString("org.gnome.system.proxy", "mode", mode);
        EXPECT_EQ(read(), nlohmann::json::object());
    }
}

TEST_F(GnomeProxySettingsTest, ManualHostsPortsUserAndExceptionsBecomeTheDictionary) {
    setString("org.gnome.system.proxy", "mode", "manual");
    const char* ignored[] = {"localhost", "*.corp.example"};
    set("org.gnome.system.proxy", "ignore-hosts", g_variant_new_strv(ignored, 2));
    setString("org.gnome.system.proxy.https", "host", "127.0.0.1");
    setInt("org.gnome.system.proxy.https", "port", 3128);
    setString("org.gnome.system.proxy.http", "host", "::1");
    setInt("org.gnome.system.proxy.http", "port", 8080);
    set("org.gnome.system.proxy.http", "use-authentication", g_variant_new_boolean(TRUE));
    setString("org.gnome.system.proxy.http", "authentication-user", "ann");

    // The whole object is compared, so an extra key would fail too: HTTPS gets no authentication
    // entries, and proxies without a host do not appear. The IPv6 host keeps its form without
    // brackets.
    EXPECT_EQ(read(), (nlohmann::json{{"HTTPSEnable", true},
                                      {"HTTPSProxy", "127.0.0.1"},
                                      {"HTTPSPort", 3128},
                                      {"HTTPEnable", true},
                                      {"HTTPProxy", "::1"},
                                      {"HTTPPort", 8080},
                                      {"HTTPProxyAuthenticated", true},
                                      {"HTTPUser", "ann"},
                                      {"ExceptionsList", {"localhost", "*.corp.example"}}}));
}

TEST_F(GnomeProxySettingsTest, AnEmptyHostLeavesItsProxyOut) {
    setString("org.gnome.system.proxy", "mode", "manual");
    // Only the port is written, so the host keeps the schema's default and the port alone must not
    // bring the proxy in.
    setInt("org.gnome.system.proxy.socks", "port", 1080);
    const nlohmann::json dictionary = read();
    EXPECT_FALSE(dictionary.contains("SOCKSEnable"));
    EXPECT_FALSE(dictionary.contains("SOCKSPort"));
    // GNOME's default exceptions come along.
    EXPECT_TRUE(dictionary.contains("ExceptionsList"));
}

}  // namespace
}  // namespace lumorra::platform
