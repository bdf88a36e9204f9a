#include "LumorraPlatform/system/SystemSessionEndEvents.h"

#include "LumorraCore/testing/ChildProcess.h"
#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/testing/system/XvfbServer.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

namespace lumorra::platform {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSessionPath = "/org/freedesktop/login1/session/_31";

GDBusConnection* connect(const std::string& address) {
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_clear_error(&error);
    return connection;
}

// A bus client that can say what logind says. Its signals are routed by the bus in the order it sends
// them; sync() returns once the bus has routed everything sent before it.
class BusClient {
public:
    explicit BusClient(const std::string& address) : connection_(connect(address)) {}
    ~BusClient() {
        if (!connection_) return;
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }
    bool ok() const { return connection_ != nullptr; }

    void changeProperty(const char* name, bool value, const char* path = kSessionPath) {
        GVariantBuilder changed;
        g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&changed, "{sv}", name, g_variant_new_boolean(value));
        g_dbus_connection_emit_signal(connection_, nullptr, path, "org.freedesktop.DBus.Properties",
                                      "PropertiesChanged",
                                      g_variant_new("(sa{sv}@as)", "org.freedesktop.login1.Session", &changed,
                                                    g_variant_new_strv(nullptr, 0)),
                                      nullptr);
        sync();
    }

    void sync() {
        GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply) g_variant_unref(reply);
    }

protected:
    GDBusConnection* connection_;
};

// logind as far as the events need it: the name, the session of any pid, and the session's changes.
class FakeLogind : public BusClient {
public:
    explicit FakeLogind(const std::string& address) : BusClient(address) {
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        std::promise<bool> ready;
        auto served = ready.get_future();
        thread_ = std::thread([this, &ready] {
            g_main_context_push_thread_default(context_);
            ready.set_value(serve());
            g_main_loop_run(loop_);
            g_main_context_pop_thread_default(context_);
        });
        ok_ = served.get();
    }
    ~FakeLogind() {
        g_main_context_invoke(
            context_,
            [](gpointer loop) {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_);
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }
    bool ok() const { return ok_; }

private:
    bool serve() {
        if (!connection_) return false;
        static constexpr const char* introspection = R"(
<node><interface name="org.freedesktop.login1.Manager">
  <method name="GetSessionByPID"><arg type="u" direction="in"/><arg type="o" direction="out"/></method>
</interface></node>)";
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
               GDBusMethodInvocation* invocation, gpointer) {
                g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", kSessionPath));
            },
            nullptr, nullptr, {}};
        const guint object = g_dbus_connection_register_object(connection_, "/org/freedesktop/login1",
                                                               node->interfaces[0], &vtable, nullptr, nullptr, nullptr);
        g_dbus_node_info_unref(node);
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.login1", 0u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
            nullptr, nullptr);
        if (reply) g_variant_unref(reply);
        return object != 0 && reply != nullptr;
    }

    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
    bool ok_ = false;
};

// A private bus standing in for the system bus.
class SystemSessionEndEventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (access("/usr/bin/dbus-daemon", X_OK) != 0) {
            GTEST_SKIP() << "dbus-daemon is not installed (package dbus-daemon); the bus test needs it";
        }
        daemon_ = std::make_unique<lumorra::testing::ChildProcess>(
            "/usr/bin/dbus-daemon", std::vector<std::string>{"--session", "--nofork", "--print-address=1",
                                                             "--address=unix:dir=" + home_.temporaryRoot().string()});
        const auto line = daemon_->readLine(10s);
        ASSERT_TRUE(line && !line->empty()) << "dbus-daemon printed no address";
        address_ = *line;
    }

    bool waitForEvents(std::size_t count) {
        return lumorra::testing::eventually([&] {
            main_.restart();
            main_.poll();
            return seen_ >= count;
        });
    }

    lumorra::testing::TemporaryHome home_;
    std::unique_ptr<lumorra::testing::ChildProcess> daemon_;
    std::string address_;
    core::asio::io_context main_;
    std::size_t seen_ = 0;
};

TEST_F(SystemSessionEndEventsTest, OnlyLogindsSessionTurningInactiveResigns) {
    FakeLogind logind(address_);
    ASSERT_TRUE(logind.ok());
    BusClient impostor(address_);
    ASSERT_TRUE(impostor.ok());
    SystemSessionEndEvents events(address_);
    ASSERT_TRUE(events.watching());
    const auto token =
        events.addObserver(SessionEndEvent::sessionResigned, main_.get_executor(), [this] { ++seen_; });
    events.addObserver(SessionEndEvent::screensaverStarted, main_.get_executor(), [this] { seen_ += 100; });

    // Everything before logind's own change is routed ahead of it: seen, it would count first.
    impostor.changeProperty("Active", false);
    logind.changeProperty("Active", true);
    logind.changeProperty("LockedHint", true);
    logind.changeProperty("Active", false, "/org/freedesktop/login1/session/_32");
    logind.changeProperty("Active", false);
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(seen_, 1u);

    events.removeObserver(token);
    logind.changeProperty("Active", false);
    logind.changeProperty("LockedHint", false);
    main_.restart();
    main_.poll();
    EXPECT_EQ(seen_, 1u);
}

TEST_F(SystemSessionEndEventsTest, WithoutLogindOrABusNothingIsWatched) {
    SystemSessionEndEvents noLogind(address_);
    EXPECT_FALSE(noLogind.watching());
    SystemSessionEndEvents noBus("unix:path=/nonexistent/lumorra-test-bus");
    EXPECT_FALSE(noBus.watching());
}

TEST_F(SystemSessionEndEventsTest, TheScreenSaverTurningOnStartsIt) {
    lumorra::testing::XvfbServer server{{"-noreset"}};
    if (server.display.empty()) GTEST_SKIP() << "Xvfb did not start";
    SystemSessionEndEvents events("unix:path=/nonexistent/lumorra-test-bus", server.display);
    ASSERT_TRUE(events.watchingScreenSaver());
    events.addObserver(SessionEndEvent::screensaverStarted, main_.get_executor(), [this] { ++seen_; });
    events.addObserver(SessionEndEvent::sessionResigned, main_.get_executor(), [this] { seen_ += 100; });

    Display* client = XOpenDisplay(server.display.c_str());
    ASSERT_NE(client, nullptr);
    XForceScreenSaver(client, ScreenSaverActive);
    XSync(client, False);
    ASSERT_TRUE(waitForEvents(1));
    // Turning off is no start; the next start is.
    XForceScreenSaver(client, ScreenSaverReset);
    XForceScreenSaver(client, ScreenSaverActive);
    XSync(client, False);
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_EQ(seen_, 2u);
    XCloseDisplay(client);
}

}  // namespace
}  // namespace lumorra::platform
