#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace lumorra::mackit {

// The owner of the coordinator job that an install displaced.
struct ManagedServiceOwnerSnapshot {
    std::string label;

    bool operator==(const ManagedServiceOwnerSnapshot&) const = default;

    // {"label": ...}.
    nlohmann::json toJson() const;
    // An object with a text "label"; anything else fails with core::JsonReadError.
    static ManagedServiceOwnerSnapshot fromJson(const nlohmann::json& json);
};

}  // namespace lumorra::mackit
