#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>

namespace lumorra::platform {

// The hardware platform's own identifier as the system reports it. On Linux this is the systemd
// machine identifier (/etc/machine-id, else /var/lib/dbus/machine-id): stable across restarts, set at
// installation. Nothing when neither file holds one.
std::optional<std::string> platformUUID();

// The first line of the first readable, non-empty file; the form the tests drive.
std::optional<std::string> platformUUID(std::initializer_list<std::filesystem::path> sources);

}  // namespace lumorra::platform
