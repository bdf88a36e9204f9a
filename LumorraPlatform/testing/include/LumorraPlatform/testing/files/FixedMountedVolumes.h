#pragma once

#include "LumorraPlatform/files/MountedVolumes.h"

namespace lumorra::testing {

// Answers the volumes the test gives it.
class FixedMountedVolumes final : public platform::MountedVolumes {
public:
    explicit FixedMountedVolumes(std::vector<platform::MountedVolume> volumes = {}) : volumes_(std::move(volumes)) {}
    std::vector<platform::MountedVolume> mountedVolumes() const override { return volumes_; }

private:
    std::vector<platform::MountedVolume> volumes_;
};

}  // namespace lumorra::testing
