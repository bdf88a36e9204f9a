#pragma once

#include "LumorraPlatform/system/ProcessThermalState.h"

#include <filesystem>

namespace lumorra::platform {

// The kernel's thermal zones: the hottest zone decides. A zone at or above one of its "critical" trip points
// is critical, at or above a "passive" one serious, otherwise nominal; no readable zone is nominal. Zones
// and trip points that cannot be read are skipped.
class SystemProcessThermalState final : public ProcessThermalState {
public:
    explicit SystemProcessThermalState(std::filesystem::path root = "/sys/class/thermal") : root_(std::move(root)) {}

    ThermalState thermalState() const override;

private:
    std::filesystem::path root_;
};

}  // namespace lumorra::platform
