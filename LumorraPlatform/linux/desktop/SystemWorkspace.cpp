/*
 * Shows files and folders in the file manager, opens URLs or starts programs, and picks a
 * terminal. The reveal and open requests are posted to a GLib loop thread and return at once, with
 * failures dropped silently. Reveals go to the FileManager1 service over a connection made at the
 * first request and kept for later ones.
 */
#include "LumorraPlatform/desktop/SystemWorkspace.h"

#include "linux/support/GLibLoopThread.h"

#include <gio/gio.h>

#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lumorra::platform {

namespace {


// Calls one FileManager1 method with the folder's URI; `done` learns whether it succeeded.
void callFileManager(GDBusConnection* connection, const char* method, const std::string& uri,
                     std::function<void(bool)> done) {
    // The ^as format wants a null-terminated array. It copies the strings, so uri need not outlive
    // this function.
    const gchar* uris[] = {uri.c_str(), nullptr};
    g_dbus_connection_call(
        connection, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        method, g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, detail::kBusCallTimeoutMs, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes back the function allocated for this call. GIO runs the callback once whether
            // the call succeeds, fails or times out, so it is freed on each path.
            std::unique_ptr<std::function<void(bool)>> callback(static_cast<std::function<void(bool)>*>(data));
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            const bool ok = reply != nullptr;
            if (reply) g_variant_unref(reply);
            g_clear_error(&error);
            (*callback)(ok);
        },
        new std::function<void(bool)>(std::move(done)));
}

}  // namespace

struct SystemWorkspace::Impl {
    explicit Impl(std::optional<std::string> address) : busAddress(std::move(address)) {}
    // The connection belongs to the loop thread, so its release is queued there; the loop member
    // is then destroyed ahead of the fields the task uses.
    ~Impl() {
        loop.invoke([this] {
            if (connection) g_object_unref(connection);
            connection = nullptr;
        });
    }

    std::optional<std::string> busAddress;
    GDBusConnection* connection = nullptr;  // loop thread only
    detail::GLibLoopThread loop;            // last: joined before the state above goes
};

SystemWorkspace::SystemWorkspace(std::optional<std::string> busAddress)
    : impl_(std::make_unique<Impl>(std::move(busAddress))) {}

SystemWorkspace::~SystemWorkspace() = default;

std::shared_ptr<SystemWorkspace> SystemWorkspace::shared() {
    // Allocated and never deleted, so the workspace lasts until the process ends and its thread is
    // not torn down among the other statics.
    static auto* workspace = new std::shared_ptr<SystemWorkspace>(std::make_shared<SystemWorkspace>());
    return *workspace;
}

namespace {

// On the loop thread: the live connection (made again when closed) and the path's URI; none without a bus.
std::optional<std::string> connectedURI(GDBusConnection*& connection, const std::optional<std::string>& busAddress,
                                        const std::string& path) {
    // Replaces the caller's connection through the reference. If connecting fails it stays null,
    // and the next request tries again.
    if (!connection || g_dbus_connection_is_closed(connection)) {
        if (connection) g_object_unref(connection);
        connection = detail::connectToBus(busAddress);
    }
    if (!connection) return std::nullopt;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri) return std::nullopt;
    std::string text = uri;
    g_free(uri);
    return text;
}

}  // namespace

void SystemWorkspace::revealItem(const std::filesystem::path& item) {
    impl_->loop.invoke([impl = impl_.get(), path = item.string()] {
        const auto uri = connectedURI(impl->connection, impl->busAddress, path);
        if (!uri) return;
        GDBusConnection* connection = impl->connection;
        // The reply may come after the workspace has dropped or replaced its connection, so the
        // call holds a reference until then.
        g_object_ref(connection);
        callFileManager(connection, "ShowItems", *uri, [connection](bool) { g_object_unref(connection); });
    });
}

// Asks for the folder to be opened and, if the file manager refuses, for it to be shown as an item
// in its parent.
void SystemWorkspace::revealDirectory(const std::filesystem::path& directory) {
    impl_->loop.invoke([impl = impl_.get(), path = directory.string()] {
        const auto uri = connectedURI(impl->connection, impl->busAddress, path);
        if (!uri) return;
        const std::string text = *uri;
        GDBusConnection* connection = impl->connection;
        g_object_ref(connection);
        // One reference covers both attempts: it is released here after a success, or by the
        // second call's callback. The URI is copied because the callback outlives this task.
        callFileManager(connection, "ShowFolders", text, [connection, text](bool opened) {
            if (!opened)
                callFileManager(connection, "ShowItems", text, [connection](bool) { g_object_unref(connection); });
            else
                g_object_unref(connection);
        });
    });
}

void SystemWorkspace::openURL(const std::string& url) {
    impl_->loop.invoke([url] {
        // Null for anything but a local file URI, so a web address goes straight to the default
        // handler.
        gchar* path = g_filename_from_uri(url.c_str(), nullptr, nullptr);
        if (path) {
            const std::string program = path;
            g_free(path);
            // An application is an executable program: start it rather than hand the file to a viewer.
            if (g_file_test(program.c_str(), G_FILE_TEST_IS_REGULAR) && ::access(program.c_str(), X_OK) == 0) {
                // The regular file test matters because folders carry the execute bit too. The
                // program gets no arguments and no shell is involved.
                gchar* argv[] = {const_cast<gchar*>(program.c_str()), nullptr};
                // GLib reaps the child by itself with these flags. A failed start is not passed on
                // to the default handler.
                g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr);
                return;
            }
        }
        g_app_info_launch_default_for_uri(url.c_str(), nullptr, nullptr);
    });
}

// Checked at each call, so a terminal installed later is found. The fallback is returned without a
// check.
std::filesystem::path SystemWorkspace::terminalApplication() const {
    if (::access(kDebianTerminal, X_OK) == 0) return kDebianTerminal;
    return kFallbackTerminal;
}

}  // namespace lumorra::platform
