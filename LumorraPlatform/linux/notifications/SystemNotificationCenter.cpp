/*
 * Shows notices through the desktop's D-Bus notification service and passes the user's actions
 * back to a delegate. Public calls queue work on a GLib loop thread, which owns the connection,
 * the categories and the id tables, so these need no lock; only the delegate has one. The bus is
 * connected on first need, and the service's capabilities are fetched before the first notice,
 * since they shape its content. Two tables link the caller's identifiers to the service's numeric
 * ids, and both are forgotten with the connection.
 */
#include "LumorraPlatform/notifications/SystemNotificationCenter.h"

#include "linux/support/GLibLoopThread.h"

#include <gio/gio.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

namespace lumorra::platform {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// What the service's notice id stands for here.
struct Delivered {
    // These are kept from the request because an action signal brings only the notice id and the
    // action key, while the delegate's response needs the rest.
    std::string identifier;
    std::string category;
    nlohmann::json userInfo;
};

}  // namespace

struct SystemNotificationCenter::Impl {
    explicit Impl(std::optional<std::string> address) : busAddress(std::move(address)) {}

    ~Impl() {
        // The loop thread's last work: drop the bus while the loop still runs its cancellations.
        loop.invoke([this] {
            disconnect();
            // disconnect() leaves a fresh cancellable behind, or the original if there was no
            // connection; either way one reference remains to be dropped.
            g_object_unref(cancellable);
        });
    }

    // All below but the delegate belong to the loop thread.
    std::optional<std::string> busAddress;
    GDBusConnection* connection = nullptr;
    GCancellable* cancellable = g_cancellable_new();
    guint actionSubscription = 0;
    guint closedSubscription = 0;
    // Unset means not asked yet on this connection, whereas an empty set is a service that
    // answered with no capabilities.
    std::optional<std::set<std::string>> capabilities;
    std::map<std::string, std::vector<NotificationAction>> categories;
    // Holds the newest notice id for an identifier, the one a repeated request replaces. The table
    // below leads from an id back to its notice.
    std::map<std::string, guint32> idOfIdentifier;
    std::map<guint32, Delivered> deliveredById;

    // Needed because the delegate is set on the caller's thread and read on the loop thread.
    std::mutex delegateMutex;
    std::weak_ptr<NotificationCenterDelegate> delegate;

    // Last member: its destructor runs (and joins) before the state above goes away.
    detail::GLibLoopThread loop;

    GDBusConnection* ensureConnection();
    void disconnect();
    void withCapabilities(std::function<void(bool reachable)> next);
    void notify(NotificationRequest request, AddCompletion completion);
    void actionInvoked(guint32 id, const std::string& key);
    void closed(guint32 id);
};

namespace {

void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant* parameters,
              gpointer data) {
    auto* impl = static_cast<SystemNotificationCenter::Impl*>(data);
    // The type is checked before unpacking, since g_variant_get requires a value that matches its
    // format string.
    if (g_strcmp0(signal, "ActionInvoked") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        guint32 id = 0;
        const gchar* key = nullptr;
        // "&s" borrows the key from `parameters`, which is enough here: actionInvoked receives it
        // as a std::string.
        g_variant_get(parameters, "(u&s)", &id, &key);
        impl->actionInvoked(id, key);
    } else if (g_strcmp0(signal, "NotificationClosed") == 0 &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        guint32 id = 0;
        guint32 reason = 0;
        g_variant_get(parameters, "(uu)", &id, &reason);
        impl->closed(id);
    }
}

void onConnectionClosed(GDBusConnection* connection, gboolean, GError*, gpointer data) {
    auto* impl = static_cast<SystemNotificationCenter::Impl*>(data);
    // A signal from a connection that is no longer the current one must not tear down its
    // successor.
    if (impl->connection == connection) impl->disconnect();
}

// A D-Bus call on the loop thread whose reply goes to `done` (null on error).
void callService(GDBusConnection* connection, GCancellable* cancellable, const char* method, GVariant* parameters,
                 const GVariantType* replyType, std::function<void(GVariant* reply)> done) {
    // The C callback can carry only a pointer, so the function goes to the heap. The callback
    // takes it back into a unique_ptr, which frees it on every way out.
    auto* state = new std::function<void(GVariant*)>(std::move(done));
    g_dbus_connection_call(
        connection, kService, kPath, kInterface, method, parameters, replyType, G_DBUS_CALL_FLAGS_NONE, detail::kBusCallTimeoutMs,
        cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(GVariant*)>> callback(
                static_cast<std::function<void(GVariant*)>*>(data));
            GError* error = nullptr;
            // Cancellation and timeouts also end here, with a null reply, so callers waiting on
            // `done` still get an answer.
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (error) g_error_free(error);
            // An exception must not travel through GLib's C frames, so it ends here and the reply
            // is still released.
            try {
                (*callback)(reply);
            } catch (...) {
            }
            if (reply) g_variant_unref(reply);
        },
        state);
}

}  // namespace

GDBusConnection* SystemNotificationCenter::Impl::ensureConnection() {
    if (connection) return connection;
    connection = detail::connectToBus(busAddress);
    // A failed attempt leaves the pointer null, so the next request tries again.
    if (!connection) return nullptr;
    g_signal_connect(connection, "closed", G_CALLBACK(onConnectionClosed), this);
    actionSubscription = g_dbus_connection_signal_subscribe(connection, kService, kInterface, "ActionInvoked", kPath,
                                                            nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onSignal, this, nullptr);
    closedSubscription =
        g_dbus_connection_signal_subscribe(connection, kService, kInterface, "NotificationClosed", kPath, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, onSignal, this, nullptr);
    return connection;
}

void SystemNotificationCenter::Impl::disconnect() {
    if (!connection) return;
    // Pending calls are cancelled first. A cancelled GCancellable stays cancelled, so calls on the
    // next connection need the new one created below.
    g_cancellable_cancel(cancellable);
    g_object_unref(cancellable);
    cancellable = g_cancellable_new();
    // Detached before the close, so that closing the connection ourselves does not call back into
    // onConnectionClosed.
    g_signal_handlers_disconnect_by_data(connection, this);
    g_dbus_connection_signal_unsubscribe(connection, actionSubscription);
    g_dbus_connection_signal_unsubscribe(connection, closedSubscription);
    g_dbus_connection_close(connection, nullptr, nullptr, nullptr);
    g_object_unref(connection);
    connection = nullptr;
    // The next connection may lead to a different service, so its abilities have to be asked for
    // again.
    capabilities.reset();
    // The service's ids mean nothing on another connection's service.
    idOfIdentifier.clear();
    deliveredById.clear();
}

void SystemNotificationCenter::Impl::withCapabilities(std::function<void(bool reachable)> next) {
    GDBusConnection* bus = ensureConnection();
    if (!bus) {
        // Without a bus the answer comes synchronously, before this function returns; otherwise it
        // follows with the service's reply.
        next(false);
        return;
    }
    callService(bus, cancellable, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                [this, next = std::move(next)](GVariant* reply) {
                    if (!reply) {
                        next(false);
                        return;
                    }
                    std::set<std::string> found;
                    GVariantIter* iter = nullptr;
                    // The iterator is allocated here and freed after the loop. The strings it
                    // yields are borrowed and copied into the set.
                    g_variant_get(reply, "(as)", &iter);
                    const gchar* capability = nullptr;
                    while (g_variant_iter_next(iter, "&s", &capability)) found.insert(capability);
                    g_variant_iter_free(iter);
                    capabilities = std::move(found);
                    next(true);
                });
}

void SystemNotificationCenter::Impl::notify(NotificationRequest request, AddCompletion completion) {
    // Connecting is left to the caller; without a connection the completion gets an error text and
    // nothing is sent.
    if (!connection) {
        if (completion) completion(std::string("notification service unavailable"));
        return;
    }
    const bool actions = capabilities && capabilities->contains("actions");
    const bool markup = capabilities && capabilities->contains("body-markup");

    // The list is flat, with key and label alternating: the default action with an empty label,
    // then for example "reply", "Reply". It stays empty for a service without action support.
    GVariantBuilder actionList;
    g_variant_builder_init(&actionList, G_VARIANT_TYPE("as"));
    if (actions) {
        g_variant_builder_add(&actionList, "s", std::string(defaultActionIdentifier).c_str());
        g_variant_builder_add(&actionList, "s", "");
        const auto category = categories.find(request.content.categoryIdentifier);
        // An unknown category is no error; the notice then offers just the default action.
        if (category != categories.end()) {
            for (const NotificationAction& action : category->second) {
                g_variant_builder_add(&actionList, "s", action.identifier.c_str());
                g_variant_builder_add(&actionList, "s", action.title.c_str());
            }
        }
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    if (!request.content.defaultSound)
        g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));

    std::string body = request.content.body;
    // A service that reads markup would interpret characters such as < and &, so they are escaped
    // to appear as typed. Without that capability the body goes out unchanged, as the escapes
    // themselves could become visible.
    if (markup) {
        gchar* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
        body = escaped;
        g_free(escaped);
    }
    // 0 asks for a new notice, while a known id makes the service update that one in place.
    guint32 replaces = 0;
    if (const auto known = idOfIdentifier.find(request.identifier); known != idOfIdentifier.end()) {
        replaces = known->second;
    }
    // g_variant_new consumes both builders, so neither is cleared here. The final -1 leaves the
    // display time to the service.
    GVariant* parameters = g_variant_new("(susssasa{sv}i)", "Lumorra", replaces, "", request.content.title.c_str(),
                                         body.c_str(), &actionList, &hints, -1);
    callService(connection, cancellable, "Notify", parameters, G_VARIANT_TYPE("(u)"),
                [this, request = std::move(request), completion = std::move(completion), replaces](GVariant* reply) {
                    if (!reply) {
                        if (completion) completion(std::string("notification service did not accept the notice"));
                        return;
                    }
                    guint32 id = 0;
                    g_variant_get(reply, "(u)", &id);
                    // The service may answer with another id than the one to be replaced. With 7
                    // replaced and 9 returned, the entry for 7 goes and the identifier points to
                    // 9; an equal id just has its entry overwritten.
                    if (replaces != 0 && replaces != id) deliveredById.erase(replaces);
                    idOfIdentifier[request.identifier] = id;
                    deliveredById[id] =
                        Delivered{request.identifier, request.content.categoryIdentifier, request.content.userInfo};
                    if (completion) completion(std::nullopt);
                });
}

void SystemNotificationCenter::Impl::actionInvoked(guint32 id, const std::string& key) {
    const auto found = deliveredById.find(id);
    if (found == deliveredById.end()) return;  // another program's notice
    NotificationResponse response{key, found->second.category, found->second.userInfo, found->second.identifier};
    std::shared_ptr<NotificationCenterDelegate> target;
    {
        // The lock covers only taking a strong reference. The delegate is called after it is
        // released, on the loop thread, and may therefore call setDelegate itself without
        // deadlock.
        std::scoped_lock lock(delegateMutex);
        target = delegate.lock();
    }
    if (target) target->didReceive(response, [] {});
}

void SystemNotificationCenter::Impl::closed(guint32 id) {
    const auto found = deliveredById.find(id);
    if (found == deliveredById.end()) return;
    const auto current = idOfIdentifier.find(found->second.identifier);
    // The identifier is dropped only if it still points to this notice. If it has moved on from 7
    // to 9, a late close of 7 must not make 9 unreachable.
    if (current != idOfIdentifier.end() && current->second == id) idOfIdentifier.erase(current);
    deliveredById.erase(found);
}

SystemNotificationCenter::SystemNotificationCenter(std::optional<std::string> busAddress)
    : impl_(std::make_unique<Impl>(std::move(busAddress))) {}

SystemNotificationCenter::~SystemNotificationCenter() = default;

std::shared_ptr<SystemNotificationCenter> SystemNotificationCenter::shared() {
    // Never destroyed: the loop thread is not joined while the process exits.
    static auto* center = new std::shared_ptr<SystemNotificationCenter>(std::make_shared<SystemNotificationCenter>());
    return *center;
}

void SystemNotificationCenter::setCategories(std::vector<NotificationCategory> categories) {
    impl_->loop.invoke([impl = impl_.get(), categories = std::move(categories)] {
        // The new list replaces the old one entirely, and for a repeated identifier the last entry
        // wins. Notices already shown keep the actions they were sent with.
        impl->categories.clear();
        for (const NotificationCategory& category : categories)
            impl->categories[category.identifier] = category.actions;
    });
}

// The options argument is ignored, and no prompt is shown: authorization is granted exactly when
// the service answers the capability query.
void SystemNotificationCenter::requestAuthorization(std::uint8_t, AuthorizationCompletion completion) {
    impl_->loop.invoke([impl = impl_.get(), completion = std::move(completion)] {
        impl->withCapabilities([completion](bool reachable) { completion(reachable); });
    });
}

void SystemNotificationCenter::add(NotificationRequest request, AddCompletion completion) {
    impl_->loop.invoke([impl = impl_.get(), request = std::move(request),
                        completion = std::move(completion)]() mutable {
        auto send = [impl, request = std::move(request), completion = std::move(completion)](bool reachable) mutable {
            if (!reachable) {
                // An empty completion is allowed; the failure then goes unreported.
                if (completion) completion(std::string("notification service unavailable"));
                return;
            }
            impl->notify(std::move(request), std::move(completion));
        };
        // Known capabilities on a live connection let the notice go out at once; otherwise the
        // same lambda runs after the query, so both ways share one error path.
        if (impl->capabilities && impl->connection) {
            send(true);
        } else {
            impl->withCapabilities(std::move(send));
        }
    });
}

void SystemNotificationCenter::removeDelivered(std::vector<std::string> identifiers) {
    impl_->loop.invoke([impl = impl_.get(), identifiers = std::move(identifiers)] {
        for (const std::string& identifier : identifiers) {
            const auto found = impl->idOfIdentifier.find(identifier);
            // Identifiers with no current notice, including those the user has already closed, are
            // skipped.
            if (found == impl->idOfIdentifier.end()) continue;
            const guint32 id = found->second;
            // Both entries go before the service is told, so the NotificationClosed signal that
            // follows finds nothing left to do.
            impl->idOfIdentifier.erase(found);
            impl->deliveredById.erase(id);
            if (impl->connection) {
                callService(impl->connection, impl->cancellable, "CloseNotification", g_variant_new("(u)", id), nullptr,
                            [](GVariant*) {});
            }
        }
    });
}

void SystemNotificationCenter::setDelegate(std::weak_ptr<NotificationCenterDelegate> delegate) {
    std::scoped_lock lock(impl_->delegateMutex);
    // Held weakly, so the center does not keep the delegate alive; once it is gone, actions are
    // dropped silently.
    impl_->delegate = std::move(delegate);
}

}  // namespace lumorra::platform
