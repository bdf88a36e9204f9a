#include "LumorraPlatform/system/SystemSessionEndEvents.h"

#include "linux/support/GLibLoopThread.h"

#include <boost/asio/post.hpp>
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <gio/gio.h>
#include <poll.h>
#include <unistd.h>

#include <thread>

#include <future>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace lumorra::platform {

namespace {

constexpr const char* login1 = "org.freedesktop.login1";
constexpr const char* sessionInterface = "org.freedesktop.login1.Session";

std::optional<std::string> callForString(GDBusConnection* bus, const char* destination, const char* path,
                                         const char* interface, const char* method, GVariant* parameters,
                                         const char* replyType) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, destination, path, interface, method, parameters,
                                                  G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE,
                                                  detail::kBusCallTimeoutMs, nullptr, &error);
    if (!reply) {
        g_clear_error(&error);
        return std::nullopt;
    }
    const gchar* text = nullptr;
    g_variant_get_child(reply, 0, replyType[1] == 'o' ? "&o" : "&s", &text);
    std::optional<std::string> answer = text ? std::optional<std::string>(text) : std::nullopt;
    g_variant_unref(reply);
    return answer;
}

}  // namespace

struct SystemSessionEndEvents::Observers {
    struct Observer {
        SessionEndEvent event;
        core::asio::any_io_executor executor;
        std::function<void()> handler;
    };

    // Posts one delivery per observer of `event`; each looks its observer up again when it runs, so a
    // removal in between drops it.
    static void announce(const std::shared_ptr<Observers>& self, SessionEndEvent event) {
        std::vector<std::pair<ObserverToken, core::asio::any_io_executor>> due;
        {
            const std::scoped_lock hold(self->mutex);
            for (const auto& [token, observer] : self->observers) {
                if (observer.event == event) due.emplace_back(token, observer.executor);
            }
        }
        for (auto& [token, executor] : due) {
            boost::asio::post(executor, [weak = std::weak_ptr<Observers>(self), token = token] {
                auto observers = weak.lock();
                if (!observers) return;
                std::function<void()> handler;
                {
                    const std::scoped_lock hold(observers->mutex);
                    const auto found = observers->observers.find(token);
                    if (found == observers->observers.end()) return;
                    handler = found->second.handler;
                }
                handler();
            });
        }
    }

    std::mutex mutex;
    std::map<ObserverToken, Observer> observers;
    ObserverToken next = 1;
};

// Touched on the loop's thread only, after construction.
struct SystemSessionEndEvents::Bus {
    std::weak_ptr<Observers> observers;
    GDBusConnection* connection = nullptr;
    guint ownerSubscription = 0;
    guint changeSubscription = 0;
    // The unique name that owns login1 now; empty while nobody does.
    std::string owner;
    bool watching = false;
    detail::GLibLoopThread loop;

    static void ownerChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                             GVariant* parameters, gpointer data) {
        const gchar* name = nullptr;
        const gchar* previous = nullptr;
        const gchar* next = nullptr;
        g_variant_get(parameters, "(&s&s&s)", &name, &previous, &next);
        static_cast<Bus*>(data)->owner = next ? next : "";
    }

    static void propertiesChanged(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                                  GVariant* parameters, gpointer data) {
        auto* bus = static_cast<Bus*>(data);
        // The match rule names login1, but another subscription on the connection could let any
        // sender's signal in: only the name's current owner speaks for it.
        if (!sender || bus->owner.empty() || bus->owner != sender) return;
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
        const gchar* interface = nullptr;
        GVariant* changed = nullptr;
        g_variant_get(parameters, "(&s@a{sv}@as)", &interface, &changed, nullptr);
        std::optional<bool> active;
        if (g_strcmp0(interface, sessionInterface) == 0) {
            GVariant* value = g_variant_lookup_value(changed, "Active", G_VARIANT_TYPE_BOOLEAN);
            if (value) {
                active = g_variant_get_boolean(value) != 0;
                g_variant_unref(value);
            }
        }
        g_variant_unref(changed);
        // Becoming active again ends nothing.
        if (!active || *active) return;
        if (auto observers = bus->observers.lock()) Observers::announce(observers, SessionEndEvent::sessionResigned);
    }

    // On the loop's thread: the owner first (its changes are followed from before the question), then
    // the session, then its changes.
    void start(const std::optional<std::string>& systemBusAddress) {
        std::optional<std::string> address = systemBusAddress;
        if (!address) {
            GError* error = nullptr;
            gchar* text = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
            g_clear_error(&error);
            if (text) {
                address = text;
                g_free(text);
            }
        }
        if (!address) return;
        connection = detail::connectToBus(address);
        if (!connection) return;
        ownerSubscription = g_dbus_connection_signal_subscribe(
            connection, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
            login1, G_DBUS_SIGNAL_FLAGS_NONE, &Bus::ownerChanged, this, nullptr);
        owner = callForString(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "GetNameOwner", g_variant_new("(s)", login1), "(s)")
                    .value_or("");
        const auto session = callForString(connection, login1, "/org/freedesktop/login1",
                                           "org.freedesktop.login1.Manager", "GetSessionByPID",
                                           g_variant_new("(u)", static_cast<guint32>(::getpid())), "(o)");
        if (!session) return;
        changeSubscription = g_dbus_connection_signal_subscribe(
            connection, login1, "org.freedesktop.DBus.Properties", "PropertiesChanged", session->c_str(),
            sessionInterface, G_DBUS_SIGNAL_FLAGS_NONE, &Bus::propertiesChanged, this, nullptr);
        watching = true;
    }

    void finish() {
        if (!connection) return;
        if (changeSubscription) g_dbus_connection_signal_unsubscribe(connection, changeSubscription);
        if (ownerSubscription) g_dbus_connection_signal_unsubscribe(connection, ownerSubscription);
        g_object_unref(connection);
        connection = nullptr;
    }
};

// Reads the display's screen-saver notifications on its own thread; a pipe wakes it to stop.
struct SystemSessionEndEvents::ScreenSaver {
    Display* display = nullptr;
    int eventBase = 0;
    int wake[2] = {-1, -1};
    std::thread thread;

    ScreenSaver(const std::optional<std::string>& displayName, std::weak_ptr<Observers> observers) {
        display = XOpenDisplay(displayName ? displayName->c_str() : nullptr);
        if (!display) return;
        int errorBase = 0;
        if (!XScreenSaverQueryExtension(display, &eventBase, &errorBase) || ::pipe(wake) != 0) {
            XCloseDisplay(display);
            display = nullptr;
            return;
        }
        XScreenSaverSelectInput(display, DefaultRootWindow(display), ScreenSaverNotifyMask);
        // Selected before the constructor returns, so no start after it is missed.
        XSync(display, False);
        thread = std::thread([this, observers = std::move(observers)] { run(observers); });
    }

    ~ScreenSaver() {
        if (!display) return;
        const char stop = 0;
        [[maybe_unused]] const auto written = ::write(wake[1], &stop, 1);
        thread.join();
        XCloseDisplay(display);
        ::close(wake[0]);
        ::close(wake[1]);
    }

    void run(const std::weak_ptr<Observers>& observers) {
        for (;;) {
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type != eventBase + ScreenSaverNotify) continue;
                const auto& notify = reinterpret_cast<const XScreenSaverNotifyEvent&>(event);
                if (notify.state != ScreenSaverOn) continue;
                if (auto live = observers.lock()) Observers::announce(live, SessionEndEvent::screensaverStarted);
            }
            pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents != 0) return;
            if ((fds[0].revents & (POLLERR | POLLHUP)) != 0) return;
        }
    }
};

SystemSessionEndEvents::SystemSessionEndEvents(std::optional<std::string> systemBusAddress,
                                               std::optional<std::string> displayName)
    : observers_(std::make_shared<Observers>()), bus_(std::make_unique<Bus>()) {
    screenSaver_ = std::make_unique<ScreenSaver>(displayName, observers_);
    bus_->observers = observers_;
    std::promise<void> started;
    bus_->loop.invoke([this, &started, systemBusAddress] {
        bus_->start(systemBusAddress);
        started.set_value();
    });
    started.get_future().wait();
}

SystemSessionEndEvents::~SystemSessionEndEvents() {
    screenSaver_.reset();
    std::promise<void> finished;
    bus_->loop.invoke([this, &finished] {
        bus_->finish();
        finished.set_value();
    });
    finished.get_future().wait();
}

SessionEndEvents::ObserverToken SystemSessionEndEvents::addObserver(SessionEndEvent event,
                                                                    core::asio::any_io_executor executor,
                                                                    std::function<void()> handler) {
    const std::scoped_lock hold(observers_->mutex);
    const ObserverToken token = observers_->next++;
    observers_->observers.emplace(token, Observers::Observer{event, std::move(executor), std::move(handler)});
    return token;
}

void SystemSessionEndEvents::removeObserver(ObserverToken token) {
    const std::scoped_lock hold(observers_->mutex);
    observers_->observers.erase(token);
}

bool SystemSessionEndEvents::watching() const {
    std::promise<bool> answer;
    bus_->loop.invoke([this, &answer] { answer.set_value(bus_->watching); });
    return answer.get_future().get();
}

bool SystemSessionEndEvents::watchingScreenSaver() const {
    return screenSaver_->display != nullptr;
}

}  // namespace lumorra::platform
