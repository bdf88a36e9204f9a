#include "LumorraRemoteMac/control/HostControlRequestFields.h"

#include "LumorraCore/text/Utf8.h"

#include <limits>

namespace lumorra::host {

const nlohmann::json* requestMember(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool isBoundedText(const nlohmann::json& value, std::size_t most) {
    if (!value.is_string()) return false;
    const std::size_t count = core::graphemeCount(value.get_ref<const std::string&>());
    return count >= 1 && count <= most;
}

std::optional<std::int64_t> requestInteger(const nlohmann::json* value) {
    if (!value || !value->is_number_integer()) return std::nullopt;
    if (value->is_number_unsigned()) {
        const auto u = value->get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(u);
    }
    return value->get<std::int64_t>();
}

std::optional<std::string> requestText(const nlohmann::json* value) {
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

}  // namespace lumorra::host
