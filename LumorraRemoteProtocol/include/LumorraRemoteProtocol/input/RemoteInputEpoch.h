#pragma once

#include <cstdint>

namespace lumorra::protocol::RemoteInputEpoch {

// 2^53 - 1: the largest input epoch, order sequence, request id and sequence number that crosses the
// wire, so that it survives a JSON number read as a double.
inline constexpr std::uint64_t maximumSafeInteger = 9'007'199'254'740'991;

}  // namespace lumorra::protocol::RemoteInputEpoch
