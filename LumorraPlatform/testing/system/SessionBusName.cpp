/*
 * Provides blocking helpers to join a message bus and to request a name on it; errors are reduced
 * to null or false.
 */
#include "LumorraPlatform/testing/system/SessionBusName.h"

namespace lumorra::testing {

// Opens a separate connection instead of the process-wide shared one, and the caller has to unref
// it. The message bus flag makes GDBus send the Hello call a bus demands first.
GDBusConnection* connectToBus(const std::string& address) {
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_clear_error(&error);
    return connection;
}


bool requestBusName(GDBusConnection* connection, const char* name) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 0u),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    // No reply covers both a bus error and the five-second timeout.
    if (!reply) {
        g_clear_error(&error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

}  // namespace lumorra::testing
