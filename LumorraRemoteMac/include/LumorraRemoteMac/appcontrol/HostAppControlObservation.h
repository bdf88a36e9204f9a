#pragma once

#include <nlohmann/json.hpp>

namespace lumorra::host {

// The public content of one observation. Backends return subclasses that carry private data besides.
class HostAppControlObservation {
public:
    explicit HostAppControlObservation(nlohmann::json fields) : fields(std::move(fields)) {}
    virtual ~HostAppControlObservation() = default;

    nlohmann::json fields;
};

}  // namespace lumorra::host
