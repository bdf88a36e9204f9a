/*
 * Counts each awaited query in reads and returns the path preset in picture.
 */
#include "LumorraPlatform/testing/desktop/FixedDesktopPictureSource.h"

namespace lumorra::testing {

core::asio::awaitable<std::optional<std::filesystem::path>> FixedDesktopPictureSource::currentPicture() {
    ++reads;
    co_return picture;
}

}  // namespace lumorra::testing
