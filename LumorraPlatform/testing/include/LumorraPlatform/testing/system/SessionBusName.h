#pragma once

#include <gio/gio.h>

namespace lumorra::testing {

// Asks the bus for a well-known name, as the service a test stands in for would: true once the bus
// answered (the name is owned, or queued behind its owner).
bool requestBusName(GDBusConnection* connection, const char* name);

}  // namespace lumorra::testing
