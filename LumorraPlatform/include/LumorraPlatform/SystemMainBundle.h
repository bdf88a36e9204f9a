#pragma once

#include "LumorraPlatform/MainBundle.h"

namespace lumorra::platform {

// A Linux program is not inside an application bundle: it reads as a program without an information
// dictionary, so every key is absent.
class SystemMainBundle final : public MainBundle {
public:
    std::optional<std::string> infoString(std::string_view) const override { return std::nullopt; }
};

}  // namespace lumorra::platform
