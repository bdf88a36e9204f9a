#include "linux/support/GLibLoopThread.h"

#include <gio/gio.h>

#include <future>

namespace lumorra::platform::detail {

namespace {

gboolean runWork(gpointer data) {
    auto* work = static_cast<std::function<void()>*>(data);
    try {
        (*work)();
    } catch (...) {
        // Nothing may unwind through GLib.
    }
    return G_SOURCE_REMOVE;
}

void dropWork(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

GLibLoopThread::GLibLoopThread() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    std::promise<void> started;
    auto ready = started.get_future();
    thread_ = std::thread([this, &started] {
        g_main_context_push_thread_default(context_);
        started.set_value();
        g_main_loop_run(loop_);
        // Let work that was already queued, and the cancellations it caused, finish.
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_pop_thread_default(context_);
    });
    ready.wait();
}

GLibLoopThread::~GLibLoopThread() {
    invoke([loop = loop_] { g_main_loop_quit(loop); });
    if (onLoopThread()) {
        thread_.detach();  // the loop ends once this call returns; its context is leaked with it
        return;
    }
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

void GLibLoopThread::invoke(std::function<void()> work) {
    g_main_context_invoke_full(context_, G_PRIORITY_DEFAULT, runWork, new std::function<void()>(std::move(work)),
                               dropWork);
}

void GLibLoopThread::post(std::function<void()> work) {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, runWork, new std::function<void()>(std::move(work)), dropWork);
    g_source_attach(source, context_);
    g_source_unref(source);
}

GDBusConnection* connectToBus(const std::optional<std::string>& busAddress) {
    GError* error = nullptr;
    gchar* address = busAddress ? g_strdup(busAddress->c_str())
                                : g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) {
        g_clear_error(&error);
        return nullptr;
    }
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    g_clear_error(&error);
    if (connection) g_dbus_connection_set_exit_on_close(connection, FALSE);
    return connection;
}

GDBusConnection* connectToSystemBus(const std::optional<std::string>& busAddress) {
    if (busAddress) return connectToBus(busAddress);
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    g_clear_error(&error);
    if (!address) return nullptr;
    const std::string system = address;
    g_free(address);
    return connectToBus(system);
}

}  // namespace lumorra::platform::detail
