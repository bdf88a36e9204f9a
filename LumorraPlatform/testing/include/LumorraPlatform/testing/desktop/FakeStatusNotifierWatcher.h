#pragma once

#include <memory>
#include <string>

namespace lumorra::testing {

// The desktop's status notifier watcher on a private bus, as far as an item needs it: it owns the watcher's
// name, remembers the item that registered, and presses and reads items as a desktop does.
class FakeStatusNotifierWatcher {
public:
    explicit FakeStatusNotifierWatcher(const std::string& busAddress);
    ~FakeStatusNotifierWatcher();
    FakeStatusNotifierWatcher(const FakeStatusNotifierWatcher&) = delete;
    FakeStatusNotifierWatcher& operator=(const FakeStatusNotifierWatcher&) = delete;

    bool ok() const;
    // The service name of the last item that registered.
    std::string registered() const;
    // Activate at a screen point; false when the call failed.
    bool activate(const std::string& service, int x, int y);
    // A property of the item, printed as GVariant text; empty when it cannot be read.
    std::string property(const std::string& service, const char* name);
    // Returns once the bus has handled everything sent before.
    void sync();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumorra::testing
