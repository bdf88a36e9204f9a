#pragma once

#include "LumorraPlatform/desktop/DesktopPictureSource.h"

namespace lumorra::testing {

// Names the picture the test sets (none by default) and counts the reads.
class FixedDesktopPictureSource final : public platform::DesktopPictureSource {
public:
    std::optional<std::filesystem::path> picture;
    int reads = 0;

    core::asio::awaitable<std::optional<std::filesystem::path>> currentPicture() override;
};

}  // namespace lumorra::testing
