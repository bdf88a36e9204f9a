/*
 * Lets a test emit logind's signals and answer logind's reads on a bus of its own. BusClient sends
 * the signals from the calling thread and waits for the bus to route them; FakeLogind adds a
 * server thread that answers method calls and property reads over the same connection. The two
 * sides share no state: changeProperty announces a value but leaves the FakeSession as it was, so
 * a later read still returns what the constructor was given. PrivateBusTest supplies the address,
 * and ok() has to be checked before anything is sent.
 */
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
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace lumorra::platform::logindtest {

using namespace std::chrono_literals;

// The default both for changeProperty and for the session FakeLogind reports for a pid, so a
// signal sent without a path concerns the caller's own session.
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

    // Announces one boolean property: LockedHint and true go out as the session interface, a map
    // with that one entry, and an empty list of invalidated names. FakeLogind's connection is the
    // one that owns logind's name, so a subscriber that filters on that sender does not hear a
    // plain BusClient.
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

    // logind sends true before the machine sleeps and false after it has woken.
    void prepareForSleep(bool starting) {
        g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                      "PrepareForSleep", g_variant_new("(b)", starting ? TRUE : FALSE), nullptr);
        sync();
    }

    // The bus handles one connection's messages in order, so a reply to any call proves that the
    // signals before it were routed; it does not show that a receiver has handled them. The reply
    // itself is unused, and an error or the 5 second limit ends the wait silently.
    void sync() {
        GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply) g_variant_unref(reply);
    }

protected:
    GDBusConnection* connection_;
};

// One session the fake logind describes, served at `path` with its properties.
struct FakeSession {
    // Each session needs a path of its own: a second registration of the same interface at one
    // path fails and makes ok() false.
    std::string path;
    std::string id;
    std::uint32_t user = 0;
    std::string type = "x11";
    std::string seat = "seat0";  // empty: no seat
    std::string state = "active";
    bool active = true;
    bool lockedHint = false;
};

// logind as far as the platform's readers need it: the name, the session of any pid (`ownSession`), the
// given sessions with their properties, and seat0 with those of them on it (`activeSession` its active
// one, empty for none).
class FakeLogind : public BusClient {
public:
    // The base connects on the calling thread; the server thread then registers the objects and
    // takes the name before this returns, so a watcher started afterwards can read at once if ok()
    // is true.
    explicit FakeLogind(const std::string& address, std::vector<FakeSession> sessions = {},
                        std::string ownSession = kSessionPath, std::string activeSession = {})
        : BusClient(address), sessions_(std::move(sessions)), ownSession_(std::move(ownSession)),
          activeSession_(std::move(activeSession)) {
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        std::promise<bool> ready;
        auto served = ready.get_future();
        thread_ = std::thread([this, &ready] {
            // Objects registered by serve() are called on the thread's default context, so it must
            // be set first and be the one the loop runs.
            g_main_context_push_thread_default(context_);
            ready.set_value(serve());
            g_main_loop_run(loop_);
            g_main_context_pop_thread_default(context_);
        });
        ok_ = served.get();
    }
    // Stops the server thread before the members and then the base go, so no handler reads
    // sessions_ while it is destroyed, and the connection is closed last, by ~BusClient.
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
    // Hides the base's ok() and is stricter: it also needs the registrations and the name. Through
    // a BusClient reference only the connection is checked.
    bool ok() const { return ok_; }

    static constexpr const char* kSeatPath = "/org/freedesktop/login1/seat/seat0";

private:
    // serve() picks the interfaces by position: 0 manager, 1 session, 2 seat. sessionProperty
    // needs a branch for each session property listed here.
    static constexpr const char* kIntrospection = R"xml(
<node>
<interface name="org.freedesktop.login1.Manager">
  <method name="GetSessionByPID"><arg type="u" direction="in"/><arg type="o" direction="out"/></method>
  <method name="GetSeat"><arg type="s" direction="in"/><arg type="o" direction="out"/></method>
</interface>
<interface name="org.freedesktop.login1.Session">
  <property name="Id" type="s" access="read"/>
  <property name="User" type="(uo)" access="read"/>
  <property name="Type" type="s" access="read"/>
  <property name="Seat" type="(so)" access="read"/>
  <property name="State" type="s" access="read"/>
  <property name="Active" type="b" access="read"/>
  <property name="LockedHint" type="b" access="read"/>
</interface>
<interface name="org.freedesktop.login1.Seat">
  <property name="Sessions" type="a(so)" access="read"/>
  <property name="ActiveSession" type="(so)" access="read"/>
</interface>
</node>)xml";

    static GVariant* sessionProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                     GError**, gpointer data) {
        const auto* session = static_cast<const FakeSession*>(data);
        const std::string property = name;
        if (property == "Id") return g_variant_new_string(session->id.c_str());
        if (property == "User") return g_variant_new("(uo)", session->user, "/org/freedesktop/login1/user/_0");
        if (property == "Type") return g_variant_new_string(session->type.c_str());
        if (property == "Seat") {
            // An object path may not be empty, so a session without a seat gives an empty name
            // with the path "/".
            return g_variant_new("(so)", session->seat.c_str(), session->seat.empty() ? "/" : kSeatPath);
        }
        if (property == "State") return g_variant_new_string(session->state.c_str());
        if (property == "Active") return g_variant_new_boolean(session->active);
        if (property == "LockedHint") return g_variant_new_boolean(session->lockedHint);
        return nullptr;
    }

    static GVariant* seatProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                  GError**, gpointer data) {
        const auto* self = static_cast<const FakeLogind*>(data);
        if (std::string(name) == "Sessions") {
            GVariantBuilder sessions;
            g_variant_builder_init(&sessions, G_VARIANT_TYPE("a(so)"));
            for (const FakeSession& session : self->sessions_) {
                if (session.seat == "seat0") g_variant_builder_add(&sessions, "(so)", session.id.c_str(), session.path.c_str());
            }
            return g_variant_builder_end(&sessions);
        }
        // The active session is found by path alone, whatever its seat or `active` field say; an
        // empty or unknown path ends in the "no session" pair below.
        for (const FakeSession& session : self->sessions_) {
            if (session.path == self->activeSession_) return g_variant_new("(so)", session.id.c_str(), session.path.c_str());
        }
        return g_variant_new("(so)", "", "/");
    }

    bool serve() {
        if (!connection_) return false;
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        static const GDBusInterfaceVTable manager = {
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
               GDBusMethodInvocation* invocation, gpointer data) {
                const auto* self = static_cast<const FakeLogind*>(data);
                if (std::string(method) == "GetSeat") {
                    // Without sessions no seat object is registered either, so GetSeat fails to
                    // match. With sessions, seat0 is the answer whatever name was asked for.
                    if (self->sessions_.empty()) {
                        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.login1.NoSuchSeat",
                                                                   "no seat");
                        return;
                    }
                    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", kSeatPath));
                    return;
                }
                // Answers GetSessionByPID: the pid is ignored, and the path need not belong to a
                // session served here.
                g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", self->ownSession_.c_str()));
            },
            nullptr, nullptr, {}};
        static const GDBusInterfaceVTable session = {nullptr, &FakeLogind::sessionProperty, nullptr, {}};
        static const GDBusInterfaceVTable seat = {nullptr, &FakeLogind::seatProperty, nullptr, {}};
        bool registered = g_dbus_connection_register_object(connection_, "/org/freedesktop/login1", node->interfaces[0],
                                                            &manager, this, nullptr, nullptr) != 0;
        // Each object gets a pointer to its element of sessions_, so the vector must not change
        // after this.
        for (FakeSession& described : sessions_) {
            registered = registered && g_dbus_connection_register_object(connection_, described.path.c_str(),
                                                                         node->interfaces[1], &session, &described,
                                                                         nullptr, nullptr) != 0;
        }
        if (!sessions_.empty()) {
            registered = registered && g_dbus_connection_register_object(connection_, kSeatPath, node->interfaces[2], &seat,
                                                                         this, nullptr, nullptr) != 0;
        }
        g_dbus_node_info_unref(node);
        // Requested last, so a client that sees the name finds the objects in place; standing
        // first in the expression, it is requested even if a registration failed.
        return lumorra::testing::requestBusName(connection_, "org.freedesktop.login1") && registered;
    }

    std::vector<FakeSession> sessions_;
    std::string ownSession_;
    std::string activeSession_;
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

    // Declared before bus_, so the bus is destroyed before the directory it was given.
    lumorra::testing::TemporaryHome home_;
    std::unique_ptr<lumorra::testing::PrivateBus> bus_;
    std::string address_;
};

}  // namespace lumorra::platform::logindtest
