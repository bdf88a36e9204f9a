#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumorra::mackit {

struct MacPlatformHardware {
    // The platform identifier, read once per process and kept only in UUID form (case as read).
    static const std::optional<std::string>& platformUUID();
    // `value` when it is "8-4-4-4-12" hexadecimal digits of either case, else nothing.
    static std::optional<std::string> validated(std::optional<std::string> value);
};

}  // namespace lumorra::mackit
