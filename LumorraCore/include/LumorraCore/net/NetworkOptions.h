#pragma once

#include <map>
#include <string>

#include "LumorraCore/async/Clock.h"
#include "LumorraCore/net/TlsTrust.h"

namespace lumorra::core {

// Shared by the HTTP and WebSocket clients: one place for trust, addressing and time.
struct NetworkOptions {
    TlsTrust trust;
    // Host name (lowercase) -> address to connect to in place of resolving it. TLS still sends and
    // verifies the host name.
    std::map<std::string, std::string> hostAddresses;
    Clock* clock = nullptr;  // time-outs wait on this clock (null: defaultClock())
};

}  // namespace lumorra::core
