#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace lumorra::platform {

// The hardware platform's own identifier in the form the system reports it: an upper-case UUID,
// "8-4-4-4-12". On Linux it is the systemd machine identifier (/etc/machine-id, else
// /var/lib/dbus/machine-id): stable across restarts, set at installation, 32 hexadecimal digits that
// are written in that form. Nothing when neither file holds one.
std::optional<std::string> platformUUID();

// The first source whose first line is a machine identifier, in UUID form; the form the tests drive.
std::optional<std::string> platformUUID(std::initializer_list<std::filesystem::path> sources);

// Exactly 32 hexadecimal digits (either case) as the upper-case UUID text; nothing for any other line.
std::optional<std::string> platformUUIDOfMachineId(std::string_view line);

}  // namespace lumorra::platform
