#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace lumorra::host {

// One controllable target of a listing: its id (unique among the targets of that listing) and its public
// description ("pid" names its process). Backends derive their own targets from it.
class HostAppControlTarget {
public:
    HostAppControlTarget(std::string id, nlohmann::json metadata) : id(std::move(id)), metadata(std::move(metadata)) {}
    virtual ~HostAppControlTarget() = default;

    const std::string id;
    const nlohmann::json metadata;
};

}  // namespace lumorra::host
