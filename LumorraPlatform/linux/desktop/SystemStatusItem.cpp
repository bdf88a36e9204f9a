/*
 * Puts a tray icon on the session bus as a StatusNotifierItem and turns clicks on it into a
 * callback. Bus work happens on a private GLib loop thread: the constructor waits there for the
 * item to be served, named and registered, and the setters hand it new pixels or text followed by
 * a change signal. Hosts then read the properties back, which is why the pixmap and tooltip sit
 * behind a mutex. An activation travels the other way, posted from the loop to the main executor,
 * where it records the button's place and runs the action.
 */
#include "LumorraPlatform/desktop/SystemStatusItem.h"

#include "linux/support/GLibLoopThread.h"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstdio>
#include <future>
#include <mutex>

namespace lumorra::platform {

namespace {

// The watcher is told a bus name and no path, so hosts look for the object at this fixed one.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
// Activate brings a point and no size, so the button is taken to be a square of this side around
// it.
constexpr double kButtonSquare = 18;

// GIO checks incoming calls against this description before call() sees them, so the argument
// formats there and the types returned by property() have to agree with the signatures here.
constexpr const char* kIntrospection = R"xml(
<node><interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewIcon"/>
  <signal name="NewToolTip"/>
</interface></node>)xml";

// Counts across the process, so that two items with the same pid still get different service
// names.
std::atomic<int> items{0};

}  // namespace

// The part of the item that the loop thread works on. Queued tasks share ownership of it, while
// connection, object and closedHandler change in start() and finish(), both run on the loop.
struct SystemStatusItem::Bus {
    detail::GLibLoopThread loop;
    GDBusConnection* connection = nullptr;
    guint object = 0;
    gulong closedHandler = 0;
    // The bus went away under the item. The item keeps its button and its place, so an open panel stays
    // where it is; what it publishes goes nowhere.
    std::atomic<bool> lost{false};
    // Written in start() while the constructor waits, so serviceName() can read it without the
    // lock.
    std::string service;
    core::asio::any_io_executor main;
    // Weak, so that a click still queued when the item goes finds nothing to run instead of
    // keeping its state alive.
    std::weak_ptr<std::function<void()>> action;
    std::weak_ptr<std::optional<PlatformRect>> rect;

    // Guards the four fields below. The bytes and their dimensions change under one lock, so a
    // reader cannot pair new pixels with an old size.
    std::mutex mutex;
    std::vector<std::uint8_t> pixmap;  // A, R, G, B bytes, straight alpha
    int width = 0;
    int height = 0;
    std::string tooltip = "Lumorra";

    // Builds the IconPixmap value with one entry, or an empty array when there is no image. The
    // result is floating and GIO takes it over from property().
    GVariant* pixmaps() {
        const std::scoped_lock lock(mutex);
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
        if (!pixmap.empty()) {
            // The array copies the bytes, so the variant stays valid after the lock is released
            // and the pixmap replaced.
            GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap.data(), pixmap.size(), 1);
            // The @ passes a finished variant, whose floating reference the builder consumes;
            // there is nothing to unref here.
            g_variant_builder_add(&builder, "(ii@ay)", width, height, bytes);
        }
        return g_variant_builder_end(&builder);
    }

    // Broadcasts a change without its value, so hosts read the property again. The new value must
    // therefore be stored before this is called. After finish() there is no connection and it does
    // nothing.
    void emit(const char* signal) {
        if (connection) g_dbus_connection_emit_signal(connection, nullptr, kItemPath, kItemInterface, signal, nullptr, nullptr);
    }

    // Runs on the loop for each method in the description. Activate is acted on; the others just
    // get the empty reply, without which a caller would wait for its timeout.
    static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
                     GDBusMethodInvocation* invocation, gpointer data) {
        auto* bus = static_cast<Bus*>(data);
        if (g_strcmp0(method, "Activate") == 0) {
            gint32 x = 0;
            gint32 y = 0;
            g_variant_get(parameters, "(ii)", &x, &y);
            // Centred on the click: one at 100, 20 gives a square from 91, 11 with sides of 18.
            const PlatformRect square{x - kButtonSquare / 2, y - kButtonSquare / 2, kButtonSquare, kButtonSquare};
            // The action belongs to the main executor. The task copies the weak pointers rather
            // than the bus, and the reply below goes out without waiting for it.
            core::asio::post(bus->main, [action = bus->action, rect = bus->rect, square] {
                const auto place = rect.lock();
                const auto run = action.lock();
                if (!place || !run) return;
                *place = square;
                // The place is stored first, so the action can already ask buttonScreenRect()
                // where to open a panel. Calling an empty function would throw, hence the check.
                if (*run) (*run)();
            });
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    static GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                              gpointer data) {
        auto* bus = static_cast<Bus*>(data);
        if (g_strcmp0(name, "Category") == 0) return g_variant_new_string("ApplicationStatus");
        if (g_strcmp0(name, "Id") == 0 || g_strcmp0(name, "Title") == 0) return g_variant_new_string("Lumorra");
        if (g_strcmp0(name, "Status") == 0) return g_variant_new_string("Active");
        if (g_strcmp0(name, "IconName") == 0) return g_variant_new_string("");
        if (g_strcmp0(name, "IconPixmap") == 0) return bus->pixmaps();
        // Tells the host that the item takes Activate and is not merely a menu.
        if (g_strcmp0(name, "ItemIsMenu") == 0) return g_variant_new_boolean(FALSE);
        if (g_strcmp0(name, "ToolTip") == 0) {
            // Copied out so that the lock is not held while the variant is built.
            std::string tooltip;
            {
                const std::scoped_lock lock(bus->mutex);
                tooltip = bus->tooltip;
            }
            // An empty array has no child to take its type from, so the element type is spelled
            // out. The tooltip goes in the title field, the third of the four.
            return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                                 tooltip.c_str(), "");
        }
        return nullptr;
    }

    static void closed(GDBusConnection*, gboolean remotePeerVanished, GError*, gpointer data) {
        auto* bus = static_cast<Bus*>(data);
        // A close from our own side is ignored, and the exchange keeps the message to one per
        // item.
        if (!remotePeerVanished || bus->lost.exchange(true)) return;
        std::fprintf(stderr, "%s\n", kLostBusLine);
    }

    // On the loop: serve the item, take a name and tell the watcher. False when either is missing.
    bool start(const std::optional<std::string>& address) {
        connection = detail::connectToBus(address);
        if (!connection) return false;
        closedHandler = g_signal_connect(connection, "closed", G_CALLBACK(&Bus::closed), this);
        static const GDBusInterfaceVTable vtable = {&Bus::call, &Bus::property, nullptr, {}};
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        // Served before the name is taken and the watcher told, since a host may ask for
        // properties as soon as it hears of the item. The registration holds its own reference to
        // the interface, so the node can go.
        object = g_dbus_connection_register_object(connection, kItemPath, node->interfaces[0], &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(node);
        if (object == 0) return false;
        // Process id, then item number: the second item of process 4321 ends in "-4321-2".
        service = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++items);
        // This call and the next block the loop, and with it the waiting constructor, for up to
        // the bus timeout each.
        GVariant* named = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", service.c_str(), 4u),
                                                      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, detail::kBusCallTimeoutMs,
                                                      nullptr, nullptr);
        if (!named) return false;
        guint32 result = 0;
        g_variant_get(named, "(u)", &result);
        g_variant_unref(named);
        if (result != 1) return false;
        // With no watcher to answer, the call fails and the item ends up without a button.
        GVariant* registered = g_dbus_connection_call_sync(
            connection, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
            "RegisterStatusNotifierItem", g_variant_new("(s)", service.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
            detail::kBusCallTimeoutMs, nullptr, nullptr);
        if (!registered) return false;
        g_variant_unref(registered);
        return true;
    }

    // Undoes start() from whatever step it reached, on the loop. Each field is checked and then
    // cleared, so a second call does nothing. Closing the connection also gives up the service
    // name.
    void finish() {
        if (object) g_dbus_connection_unregister_object(connection, object);
        object = 0;
        // Our own close is no loss of the bus.
        if (closedHandler) g_signal_handler_disconnect(connection, closedHandler);
        closedHandler = 0;
        if (connection) {
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        connection = nullptr;
    }
};

SystemStatusItem::SystemStatusItem(core::asio::any_io_executor main, std::optional<std::string> busAddress,
                                   const TrayDesktop* desktop)
    : main_(std::move(main)), desktop_(desktop) {
    auto bus = std::make_shared<Bus>();
    // Filled in before start(), because a click can arrive as soon as the item is registered.
    bus->main = main_;
    bus->action = action_;
    bus->rect = rect_;
    // The task uses these locals by reference, which holds because get() blocks until start() has
    // returned.
    std::promise<bool> started;
    auto done = started.get_future();
    bus->loop.invoke([&bus = *bus, &started, &busAddress] { started.set_value(bus.start(busAddress)); });
    if (done.get()) {
        bus_ = std::move(bus);
    } else {
        // A failed start may have left a connection or a served object behind. bus_ stays null,
        // which the publishing methods take as having no button.
        bus->loop.invoke([&bus = *bus] { bus.finish(); });
        std::fprintf(stderr, "%s\n", kNoHostLine);
    }
}

// Waits for finish(), so the object is withdrawn and its callbacks have ended before the item lets
// go of the bus. A signal emitted after that finds no connection.
SystemStatusItem::~SystemStatusItem() {
    if (!bus_) return;
    std::promise<void> finished;
    auto done = finished.get_future();
    bus_->loop.invoke([bus = bus_.get(), &finished] {
        bus->finish();
        finished.set_value();
    });
    done.wait();
}

// Tells whether the start succeeded; a bus lost later does not change the answer.
bool SystemStatusItem::hasButton() const { return bus_ != nullptr; }

std::string SystemStatusItem::serviceName() const { return bus_ ? bus_->service : std::string(); }

// The image is kept as given, even without a bus, so that setOpacity() can render it afresh
// instead of fading already faded pixels.
void SystemStatusItem::setImage(std::optional<StatusItemImage> image) {
    image_ = std::move(image);
    publishIcon();
}

void SystemStatusItem::setOpacity(double opacity) {
    opacity_ = std::clamp(opacity, 0.0, 1.0);
    publishIcon();
}

// Turns premultiplied 0xAARRGGBB pixels into A, R, G, B bytes with straight alpha, on the caller's
// thread, and hands them to the loop.
void SystemStatusItem::publishIcon() {
    if (!bus_) return;
    std::vector<std::uint8_t> bytes;
    int width = 0;
    int height = 0;
    // An image whose pixel count disagrees with its size is published as no image. The casts keep
    // the product from overflowing int.
    if (image_ && image_->argb.size() == static_cast<std::size_t>(image_->pixelWidth) * static_cast<std::size_t>(image_->pixelHeight)) {
        width = image_->pixelWidth;
        height = image_->pixelHeight;
        // Looked up at each publish, so a template icon takes up a changed appearance when it is
        // next published.
        const bool dark = desktop_ && desktop_->settings().darkAppearance;
        bytes.reserve(image_->argb.size() * 4);
        for (const std::uint32_t pixel : image_->argb) {
            const double alpha = (pixel >> 24) / 255.0;
            double channel[3] = {static_cast<double>((pixel >> 16) & 0xff), static_cast<double>((pixel >> 8) & 0xff),
                                 static_cast<double>(pixel & 0xff)};
            for (double& value : channel) {
                // A template keeps only its coverage, in the appearance's ink; others are unpremultiplied.
                value = image_->isTemplate ? (dark ? 255.0 : 0.0) : (alpha > 0 ? std::min(255.0, value / alpha) : 0.0);
            }
            // With straight alpha the opacity touches this byte alone. At opacity 0.5 the pixel
            // 0x80800000 becomes 64, 255, 0, 0: red is 128 divided by 128/255.
            bytes.push_back(static_cast<std::uint8_t>(std::lround(alpha * opacity_ * 255)));
            for (const double value : channel) bytes.push_back(static_cast<std::uint8_t>(std::lround(value)));
        }
    }
    // Owns a share of the bus and the bytes, so it needs nothing from the item when it runs.
    bus_->loop.invoke([bus = bus_, bytes = std::move(bytes), width, height]() mutable {
        {
            const std::scoped_lock lock(bus->mutex);
            bus->pixmap = std::move(bytes);
            bus->width = width;
            bus->height = height;
        }
        bus->emit("NewIcon");
    });
}

// Without a bus the text is dropped, unlike the image.
void SystemStatusItem::setTooltip(std::string tooltip) {
    if (!bus_) return;
    bus_->loop.invoke([bus = bus_, tooltip = std::move(tooltip)] {
        {
            const std::scoped_lock lock(bus->mutex);
            bus->tooltip = tooltip;
        }
        bus->emit("NewToolTip");
    });
}

// Replaces the function in place, so a click already posted runs the new one. There is no lock
// around it or the rect: use both from the main executor.
void SystemStatusItem::setAction(std::function<void()> action) { *action_ = std::move(action); }

// Here the rect comes from the last Activate that ran on the main executor.
std::optional<PlatformRect> SystemStatusItem::buttonScreenRect() const { return *rect_; }

}  // namespace lumorra::platform
