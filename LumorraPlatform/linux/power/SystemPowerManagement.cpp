#include "LumorraPlatform/power/SystemPowerManagement.h"

#include "linux/support/XlibDisplays.h"
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <system_error>

namespace lumorra::platform {

namespace {

std::string firstLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// The inhibitor's descriptor; -1 when logind cannot be reached or refuses.
int logindInhibit(const std::string& reason) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return -1;
    }
    GUnixFDList* fds = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
        g_variant_new("(ssss)", "idle:sleep", "Lumorra", reason.c_str(), "block"), G_VARIANT_TYPE("(h)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, &fds, nullptr, &error);
    int fd = -1;
    if (reply && fds) {
        gint32 index = -1;
        g_variant_get(reply, "(h)", &index);
        fd = g_unix_fd_list_get(fds, index, nullptr);
    }
    g_clear_error(&error);
    if (reply) g_variant_unref(reply);
    if (fds) g_object_unref(fds);
    g_object_unref(bus);
    return fd;
}

}  // namespace

struct SystemPowerManagement::X {
    Display* display = nullptr;
    ~X() {
        if (display) xlib::closeDisplay(display);
    }
};

SystemPowerManagement::SystemPowerManagement(std::filesystem::path powerSupplyRoot)
    : powerSupplyRoot_(std::move(powerSupplyRoot)), x_(std::make_unique<X>()) {}

SystemPowerManagement::~SystemPowerManagement() {
    const std::scoped_lock hold(lock_);
    for (const auto& [id, held] : held_) ::close(held.fd);
    if (displayHolds_ > 0) suspendScreenSaver(false);
}

void SystemPowerManagement::suspendScreenSaver(bool suspend) {
    if (!x_->display) x_->display = xlib::openDisplay(nullptr);
    if (!x_->display) return;
    int event = 0;
    int error = 0;
    if (XScreenSaverQueryExtension(x_->display, &event, &error)) XScreenSaverSuspend(x_->display, suspend);
    XFlush(x_->display);
}

std::optional<std::uint32_t> SystemPowerManagement::inhibit(Inhibit what, const std::string& reason) {
    const int fd = logindInhibit(reason);
    if (fd < 0) return std::nullopt;
    const std::scoped_lock hold(lock_);
    const bool display = what == Inhibit::idleSleepDisplay;
    const auto id = ++nextID_;
    held_[id] = {fd, display};
    if (display && displayHolds_++ == 0) suspendScreenSaver(true);
    return id;
}

void SystemPowerManagement::release(std::uint32_t id) {
    const std::scoped_lock hold(lock_);
    const auto it = held_.find(id);
    if (it == held_.end()) return;
    ::close(it->second.fd);
    if (it->second.display && --displayHolds_ == 0) suspendScreenSaver(false);
    held_.erase(it);
}

void SystemPowerManagement::declareUserActivity() {
    const std::scoped_lock hold(lock_);
    if (!x_->display) x_->display = xlib::openDisplay(nullptr);
    if (!x_->display) return;
    XResetScreenSaver(x_->display);
    XFlush(x_->display);
}

std::optional<bool> SystemPowerManagement::externalPowerConnected() {
    return externalPowerFromSupplies(powerSupplyRoot_);
}

std::optional<bool> SystemPowerManagement::externalPowerFromSupplies(const std::filesystem::path& root) {
    std::error_code ec;
    bool any = false;
    for (std::filesystem::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        any = true;
        if (firstLine(it->path() / "type") == "Mains" && firstLine(it->path() / "online") == "1") return true;
    }
    if (!any) return std::nullopt;
    return false;
}

}  // namespace lumorra::platform
