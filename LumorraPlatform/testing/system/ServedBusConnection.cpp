/*
 * Holds a bus connection whose objects are served on a GLib loop thread of its own, so a test can
 * block in its own thread while calls to those objects are answered. Setup and closing both run on
 * that thread, and the caller waits for them.
 */
#include "LumorraPlatform/testing/system/ServedBusConnection.h"

#include "LumorraPlatform/testing/system/SessionBusName.h"
#include "linux/support/GLibLoopThread.h"

#include <future>

namespace lumorra::testing {

struct ServedBusConnection::Loop {
    platform::detail::GLibLoopThread thread;
};

ServedBusConnection::ServedBusConnection(const std::string& address, std::function<bool(ServedBusConnection&)> serve)
    : loop_(std::make_unique<Loop>()), connection_(connectToBus(address)) {
    // Without a connection, serve is not called and ok_ keeps its initial value.
    if (!connection_) return;
    std::promise<bool> served;
    auto done = served.get_future();
    // GDBus delivers calls to the main context of the thread that registered the object, so serve
    // has to register from the loop thread.
    loop_->thread.invoke([this, &serve, &served] { served.set_value(serve(*this)); });
    ok_ = done.get();
}

ServedBusConnection::~ServedBusConnection() {
    if (!connection_) return;
    invoke([this] {
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    });
}

void ServedBusConnection::invoke(std::function<void()> work) {
    std::promise<void> ran;
    auto done = ran.get_future();
    // Capturing locals by reference works because this method waits until the work has run.
    loop_->thread.invoke([&work, &ran] {
        work();
        ran.set_value();
    });
    done.wait();
}

bool ServedBusConnection::exportObject(const char* path, const char* introspection, const GDBusInterfaceVTable& vtable,
                                       void* data, const char* name) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
    if (!node) return false;
    // Only the first interface in the XML is exported. The object is registered before the name is
    // requested, so a client that sees the name finds the object there.
    const guint object =
        g_dbus_connection_register_object(connection_, path, node->interfaces[0], &vtable, data, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    return object != 0 && requestBusName(connection_, name);
}

}  // namespace lumorra::testing
