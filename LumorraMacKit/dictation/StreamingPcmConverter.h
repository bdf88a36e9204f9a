#pragma once

#include "LumorraPlatform/audio/AudioConverter.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace lumorra::mackit {

// Converts one captured buffer on its own: the converter sees the buffer once and is reset afterwards.
namespace StreamingPcmConverter {

// The first channel's samples as little-endian int16 bytes; none when no output buffer can be made,
// the conversion fails, the output is not int16 or holds no frame.
std::optional<std::vector<std::uint8_t>> convert(const platform::AudioInputBuffer& buffer,
                                                 platform::AudioConverter& converter);

}  // namespace StreamingPcmConverter

}  // namespace lumorra::mackit
