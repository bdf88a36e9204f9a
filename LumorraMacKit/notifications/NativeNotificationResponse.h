#pragma once

#include "LumorraMacKit/server/NativeJSON.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace lumorra::mackit {

// Which answers to notices the UI shell hears of, and what they carry.
struct NativeNotificationResponse {
    static std::optional<NativeJSON> event(std::string_view category, std::string_view action,
                                           const nlohmann::json& userInfo, std::string_view identifier);
};

}  // namespace lumorra::mackit
