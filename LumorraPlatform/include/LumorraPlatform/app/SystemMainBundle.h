#pragma once

#include "LumorraPlatform/app/MainBundle.h"

namespace lumorra::platform {

// The bundle is found from the program's own path, as the platform does: a program at
// <Name>.app/Contents/MacOS/<program> belongs to <Name>.app; anywhere else it belongs to none. Linux
// bundles carry no information dictionary, so every key is absent.
class SystemMainBundle final : public MainBundle {
public:
    // The running program (/proc/self/exe).
    SystemMainBundle();
    explicit SystemMainBundle(const std::filesystem::path& executable);

    // The running program's own path (/proc/self/exe); empty when it cannot be read.
    static std::filesystem::path runningProgram();
    // The bundle of a program at `executable`.
    static std::optional<std::filesystem::path> bundleOf(const std::filesystem::path& executable);

    std::optional<std::filesystem::path> bundlePath() const override { return bundle_; }
    std::optional<std::string> infoString(std::string_view) const override { return std::nullopt; }

private:
    std::optional<std::filesystem::path> bundle_;
};

}  // namespace lumorra::platform
