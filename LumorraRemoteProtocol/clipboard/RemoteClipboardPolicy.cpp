/*
 * Holds the size rules for clipboard transfers: the limit for each supported type and the number
 * of chunks.
 */
#include "LumorraRemoteProtocol/clipboard/RemoteClipboardPolicy.h"

#include <cstdlib>
#include <limits>

namespace lumorra::protocol {

std::optional<std::int64_t> RemoteClipboardPolicy::limit(std::string_view uniformType) noexcept {
    if (uniformType == textType) return maxTextBytes;
    if (uniformType == pngType) return maxImageBytes;
    return std::nullopt;
}

std::int64_t RemoteClipboardPolicy::chunkCount(std::int64_t byteCount) noexcept {
    // The rounding below adds chunkBytes - 1, which must not overflow a signed integer.
    if (byteCount > std::numeric_limits<std::int64_t>::max() - (chunkBytes - 1)) std::abort();
    // Rounds up: 0 bytes give 0 chunks, 1 byte gives 1.
    return (byteCount + chunkBytes - 1) / chunkBytes;
}

}  // namespace lumorra::protocol
