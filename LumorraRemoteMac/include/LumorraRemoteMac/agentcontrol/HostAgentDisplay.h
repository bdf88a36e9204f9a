#pragma once

#include <cstdint>
#include <string>

namespace lumorra::host {

// One display as a begin reply lists it.
struct HostAgentDisplay {
    std::string displayId;
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool main = false;
    bool operator==(const HostAgentDisplay&) const = default;
};

}  // namespace lumorra::host
