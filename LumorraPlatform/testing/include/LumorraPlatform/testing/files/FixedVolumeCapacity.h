#pragma once

#include "LumorraPlatform/files/VolumeCapacity.h"

#include <vector>

namespace lumorra::testing {

// Answers the same two readings for every path and records the paths it was asked about.
class FixedVolumeCapacity final : public platform::VolumeCapacity {
public:
    FixedVolumeCapacity(std::optional<std::int64_t> importantUsage, std::optional<std::int64_t> available)
        : importantUsage_(importantUsage), available_(available) {}

    std::optional<std::int64_t> importantUsage(const std::filesystem::path& path) const override {
        asked.push_back(path);
        return importantUsage_;
    }
    std::optional<std::int64_t> available(const std::filesystem::path& path) const override {
        asked.push_back(path);
        return available_;
    }

    mutable std::vector<std::filesystem::path> asked;

private:
    std::optional<std::int64_t> importantUsage_;
    std::optional<std::int64_t> available_;
};

}  // namespace lumorra::testing
