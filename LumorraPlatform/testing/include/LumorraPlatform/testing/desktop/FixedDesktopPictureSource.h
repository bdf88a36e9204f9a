#pragma once

#include "LumorraPlatform/desktop/DesktopPictureSource.h"

namespace lumorra::testing {

// Names the picture the test sets (none by default) and counts the reads.
class FixedDesktopPictureSource final : public platform::DesktopPictureSource {
public:
    std::optional<std::filesystem::path> picture;
    std::optional<std::filesystem::path> builtIn;  // the default picture, none by default
    int reads = 0;

    core::asio::awaitable<std::optional<std::filesystem::path>> currentPicture() override;
    std::optional<std::filesystem::path> defaultPicture() const override { return builtIn; }
};

}  // namespace lumorra::testing
