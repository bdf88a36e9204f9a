#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

namespace lumorra::testing {

// A stand-in service's own connection to a private bus, served on a GLib loop of its own. `serve` runs on
// that loop once connected and says whether the service is up; the connection is closed on the loop when
// this goes, so the bus lets go of the service's names before the next test takes them. Declare it as the
// last member of its owner, so the owner's state outlives every call the bus delivers.
class ServedBusConnection {
public:
    ServedBusConnection(const std::string& address, std::function<bool(ServedBusConnection&)> serve);
    ~ServedBusConnection();
    ServedBusConnection(const ServedBusConnection&) = delete;
    ServedBusConnection& operator=(const ServedBusConnection&) = delete;

    bool ok() const noexcept { return ok_; }
    GDBusConnection* connection() const noexcept { return connection_; }
    // Runs `work` on the loop and returns once it ran.
    void invoke(std::function<void()> work);

    // Exports one object with the one interface `introspection` describes, its calls going to `vtable` with
    // `data`, and asks the bus for `name`: what a stand-in's `serve` does. False when either fails.
    bool exportObject(const char* path, const char* introspection, const GDBusInterfaceVTable& vtable, void* data,
                      const char* name);

private:
    struct Loop;
    std::unique_ptr<Loop> loop_;
    GDBusConnection* connection_ = nullptr;
    bool ok_ = false;
};

}  // namespace lumorra::testing
