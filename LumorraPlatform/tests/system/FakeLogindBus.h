#pragma once

// A private bus standing in for the system bus, with a fake logind on it, for the tests of the
// platform's logind watchers.

#include "LumorraCore/testing/RealParts.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/testing/system/PrivateBus.h"
#include "LumorraPlatform/testing/system/SessionBusName.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace lumorra::platform::logindtest {

using namespace std::chrono_literals;

constexpr const char* kSessionPath = "/org/freedesktop/login1/session/_31";

// A bus client that can say what logind says. Its signals are routed by the bus in the order it sends
// them; sync() returns once the bus has routed everything sent before it.
class BusClient {
public:
    explicit BusClient(const std::string& address) : connection_(lumorra::testing::connectToBus(address)) {}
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
        return lumorra::testing::requestBusName(connection_, "org.freedesktop.login1") && object != 0;
    }

    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
    bool ok_ = false;
};

// Starts the private bus; tests skip where dbus-daemon is missing.
class PrivateBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!lumorra::testing::PrivateBus::available()) {
            LUMORRA_MISSING_REAL_PART("dbus-daemon is not installed (package dbus-daemon); the bus test needs it");
        }
        bus_ = std::make_unique<lumorra::testing::PrivateBus>(home_.temporaryRoot());
        ASSERT_FALSE(bus_->address().empty()) << "dbus-daemon printed no address";
        address_ = bus_->address();
    }

    lumorra::testing::TemporaryHome home_;
    std::unique_ptr<lumorra::testing::PrivateBus> bus_;
    std::string address_;
};

}  // namespace lumorra::platform::logindtest
