#pragma once

#include "LumorraRemoteProtocol/text/LumorraLocale.h"

#include <string_view>

namespace lumorra::mackit {

// Native method groups read and write the user's language through this key: one preference for the
// whole system.
struct NativeLocale {
    static constexpr std::string_view preferenceKey = protocol::LumorraLocale::preferenceKey;
};

}  // namespace lumorra::mackit
