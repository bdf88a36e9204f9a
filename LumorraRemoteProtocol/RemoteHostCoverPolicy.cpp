/*
 * Accepts a cover image by its size and leading bytes alone, without decoding the picture.
 */
#include "LumorraRemoteProtocol/RemoteHostCoverPolicy.h"

#include <algorithm>

namespace lumorra::protocol {

bool RemoteHostCoverPolicy::isAcceptableJpeg(std::span<const std::uint8_t> bytes) noexcept {
    // The lower bound must be tested before std::equal, which reads as many bytes as the magic
    // has.
    return bytes.size() >= jpegMagic.size() && bytes.size() <= maxBytes &&
           std::equal(jpegMagic.begin(), jpegMagic.end(), bytes.begin());
}

}  // namespace lumorra::protocol
