#include "LumorraRemoteMac/control/HostControlRequestFields.h"

#include "LumorraCore/text/Utf8.h"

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

}  // namespace lumorra::host
