#pragma once

#include <gio/gio.h>

#include <string>

namespace lumorra::testing {

// A client connection to the bus at `address` (a private test bus); null when it cannot connect.
GDBusConnection* connectToBus(const std::string& address);

// Asks the bus for a well-known name, as the service a test stands in for would: true once the bus
// answered (the name is owned, or queued behind its owner).
bool requestBusName(GDBusConnection* connection, const char* name);

}  // namespace lumorra::testing
