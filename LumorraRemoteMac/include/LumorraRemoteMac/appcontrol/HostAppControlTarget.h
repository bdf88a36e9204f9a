#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace lumorra::host {

// One controllable target of a listing: its id (unique among the targets of that listing) and its public
// description ("pid" names its process). Backends derive their own targets from it.
class HostAppControlTarget {
public:
    HostAppControlTarget(std::string id, nlohmann::json metadata) : id(std::move(id)), metadata(std::move(metadata)) {}
    virtual ~HostAppControlTarget() = default;

    // The "pid" of the metadata, when it is a 32-bit whole number.
    std::optional<std::int32_t> processIdentifier() const {
        const auto it = metadata.find("pid");
        if (it == metadata.end() || !it->is_number_integer()) return std::nullopt;
        if (it->is_number_unsigned()) {
            const auto u = it->get<std::uint64_t>();
            if (u > 2147483647u) return std::nullopt;
            return static_cast<std::int32_t>(u);
        }
        const auto v = it->get<std::int64_t>();
        if (v < -2147483648LL || v > 2147483647LL) return std::nullopt;
        return static_cast<std::int32_t>(v);
    }

    const std::string id;
    const nlohmann::json metadata;
};

}  // namespace lumorra::host
