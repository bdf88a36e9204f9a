#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace lumorra::testing {

class ChildProcess;

// A message bus of the test's own (dbus-daemon with the session configuration, so any client may own
// any name), standing in for the system or session bus. Its socket lies in the given folder; the bus
// stops with the object.
class PrivateBus {
public:
    static constexpr const char* kDaemon = "/usr/bin/dbus-daemon";
    // Whether dbus-daemon is installed.
    static bool available();

    explicit PrivateBus(const std::filesystem::path& directory);
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // The bus's address; empty when it did not start.
    const std::string& address() const { return address_; }
    // Ends the bus at once, as a session's bus ends: its clients see their connections close.
    void stop();

private:
    std::unique_ptr<ChildProcess> daemon_;
    std::string address_;
};

}  // namespace lumorra::testing
