#pragma once

#include "LumorraCore/text/Base64.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <span>
#include <string>

namespace lumorra::mackit::testing {

// A bridge token of `type` carrying `claims`, its signature a placeholder (nothing here checks it).
inline std::string bridgeToken(const nlohmann::json& claims, const std::string& type = "lpt") {
    const std::string text = claims.dump();
    return type + "." +
           core::base64UrlEncode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) +
           ".signature";
}

}  // namespace lumorra::mackit::testing
