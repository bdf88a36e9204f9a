#pragma once

#include <cstdint>

namespace lumorra::host {

// The size rule of the host trace log.
struct HostDiagLogPolicy {
    static constexpr std::int64_t maxBytes = 1'048'576;

    // A file of exactly maxBytes is still appended to.
    static constexpr bool shouldRotate(std::int64_t byteCount) noexcept { return byteCount > maxBytes; }
};

}  // namespace lumorra::host
