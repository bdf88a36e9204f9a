/*
 * Asks logind over the system bus to lock the session this process belongs to. It looks the
 * session up by process id, then calls Lock on the object path it got back. True means that logind
 * answered the call, not that the screen is already locked.
 */
#include "LumorraPlatform/system/SystemScreenLockRequest.h"

#include <gio/gio.h>
#include <unistd.h>

namespace lumorra::platform {

namespace {
// Applies to each of the two calls in turn, so a silent service can block the caller for about 10
// seconds.
constexpr int busCallTimeoutMs = 5000;
}

bool SystemScreenLockRequest::requestLock() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    bool ok = false;
    GVariant* session = g_dbus_connection_call_sync(
        bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "GetSessionByPID",
        g_variant_new("(u)", static_cast<guint32>(::getpid())), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
        busCallTimeoutMs, nullptr, &error);
    if (session) {
        const gchar* path = nullptr;
        // "&o" lends the string out of the session reply instead of copying it, so session has to
        // stay referenced until the Lock call is done.
        g_variant_get(session, "(&o)", &path);
        GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.login1", path,
                                                      "org.freedesktop.login1.Session", "Lock", nullptr, nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, busCallTimeoutMs, nullptr, &error);
        ok = reply != nullptr;
        if (reply) g_variant_unref(reply);
        g_variant_unref(session);
    }
    // Does nothing if no call failed; otherwise it frees the error of whichever call did.
    g_clear_error(&error);
    g_object_unref(bus);
    return ok;
}

}  // namespace lumorra::platform
