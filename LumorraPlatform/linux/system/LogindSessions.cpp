#include "linux/system/LogindSessions.h"

#include "linux/support/GLibLoopThread.h"

#include <gio/gio.h>
#include <unistd.h>

#include <charconv>

namespace lumorra::platform::detail {

namespace {

constexpr const char* kLogin1 = "org.freedesktop.login1";

GVariant* call(GDBusConnection* bus, const char* path, const char* interface, const char* method,
               GVariant* parameters, const char* replyType) {
    if (!bus) {
        if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
        return nullptr;
    }
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, kLogin1, path, interface, method, parameters,
                                                  G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs,
                                                  nullptr, &error);
    g_clear_error(&error);
    return reply;
}

// The a{sv} of Properties.GetAll, owned by the caller.
GVariant* allProperties(GDBusConnection* bus, const std::string& path, const char* interface) {
    GVariant* reply = call(bus, path.c_str(), "org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", interface),
                           "(a{sv})");
    if (!reply) return nullptr;
    GVariant* properties = g_variant_get_child_value(reply, 0);
    g_variant_unref(reply);
    return properties;
}

std::optional<std::string> stringProperty(GVariant* properties, const char* name) {
    GVariant* value = g_variant_lookup_value(properties, name, G_VARIANT_TYPE_STRING);
    if (!value) return std::nullopt;
    std::string text = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    return text;
}

std::optional<bool> boolProperty(GVariant* properties, const char* name) {
    GVariant* value = g_variant_lookup_value(properties, name, G_VARIANT_TYPE_BOOLEAN);
    if (!value) return std::nullopt;
    const bool flag = g_variant_get_boolean(value) != 0;
    g_variant_unref(value);
    return flag;
}

}  // namespace

std::optional<std::string> logindSessionOfThisProcess(GDBusConnection* bus) {
    GVariant* reply = call(bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "GetSessionByPID",
                           g_variant_new("(u)", static_cast<guint32>(::getpid())), "(o)");
    if (!reply) return std::nullopt;
    const gchar* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    std::string session = path;
    g_variant_unref(reply);
    return session;
}

std::optional<LogindSession> readLogindSession(GDBusConnection* bus, const std::string& path) {
    GVariant* properties = allProperties(bus, path, "org.freedesktop.login1.Session");
    if (!properties) return std::nullopt;
    LogindSession session;
    session.id = stringProperty(properties, "Id").value_or("");
    session.type = stringProperty(properties, "Type").value_or("");
    session.state = stringProperty(properties, "State").value_or("");
    session.active = boolProperty(properties, "Active").value_or(false);
    session.lockedHint = boolProperty(properties, "LockedHint");
    bool hasUser = false;
    if (GVariant* user = g_variant_lookup_value(properties, "User", G_VARIANT_TYPE("(uo)"))) {
        g_variant_get(user, "(u&o)", &session.user, nullptr);
        hasUser = true;
        g_variant_unref(user);
    }
    if (GVariant* seat = g_variant_lookup_value(properties, "Seat", G_VARIANT_TYPE("(so)"))) {
        const gchar* name = nullptr;
        g_variant_get(seat, "(&s&o)", &name, nullptr);
        session.seat = name ? name : "";
        g_variant_unref(seat);
    }
    g_variant_unref(properties);
    if (!hasUser) return std::nullopt;
    return session;
}

std::optional<LogindSeat> readLogindSeat0(GDBusConnection* bus) {
    GVariant* reply = call(bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "GetSeat",
                           g_variant_new("(s)", "seat0"), "(o)");
    if (!reply) return std::nullopt;
    const gchar* text = nullptr;
    g_variant_get(reply, "(&o)", &text);
    const std::string path = text;
    g_variant_unref(reply);
    GVariant* properties = allProperties(bus, path, "org.freedesktop.login1.Seat");
    if (!properties) return std::nullopt;
    LogindSeat seat;
    if (GVariant* sessions = g_variant_lookup_value(properties, "Sessions", G_VARIANT_TYPE("a(so)"))) {
        GVariantIter iterator;
        g_variant_iter_init(&iterator, sessions);
        const gchar* id = nullptr;
        const gchar* object = nullptr;
        while (g_variant_iter_next(&iterator, "(&s&o)", &id, &object)) seat.sessions.emplace_back(object);
        g_variant_unref(sessions);
    }
    if (GVariant* active = g_variant_lookup_value(properties, "ActiveSession", G_VARIANT_TYPE("(so)"))) {
        const gchar* id = nullptr;
        const gchar* object = nullptr;
        g_variant_get(active, "(&s&o)", &id, &object);
        // No active session reads as an empty id and the root path.
        if (id && *id && object && std::string_view(object) != "/") seat.active = object;
        g_variant_unref(active);
    }
    g_variant_unref(properties);
    return seat;
}

std::optional<std::uint32_t> numericSessionID(const std::string& id) {
    std::uint32_t value = 0;
    const char* end = id.data() + id.size();
    const auto [stop, error] = std::from_chars(id.data(), end, value);
    if (id.empty() || error != std::errc() || stop != end) return std::nullopt;
    return value;
}

PlatformDictionary sessionDictionaryOf(const LogindSession& session) {
    PlatformDictionary dictionary{
        {"kCGSSessionUserIDKey", std::int64_t{session.user}},
        {"kCGSSessionOnConsoleKey", session.active && session.seat == "seat0"},
        {"kCGSessionLoginDoneKey", session.state == "active" || session.state == "online"},
    };
    if (const auto id = numericSessionID(session.id)) dictionary.emplace("kCGSSessionAuditIDKey", std::int64_t{*id});
    if (session.lockedHint) dictionary.emplace("CGSSessionScreenIsLocked", *session.lockedHint);
    return dictionary;
}

}  // namespace lumorra::platform::detail
