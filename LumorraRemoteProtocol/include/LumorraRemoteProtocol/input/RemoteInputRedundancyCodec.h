#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace lumorra::protocol::RemoteInputRedundancyCodec {

inline constexpr std::string_view messageType = "inputRedundancy";

// The one message that switches redundancy on: exactly {"type":"inputRedundancy","version":1}.
std::vector<std::uint8_t> announcement();

// True for a JSON object of at most 256 bytes with "type" "inputRedundancy" and integer "version" 1
// (key order, white space and other keys do not matter). Anything else is false, never an error.
bool isAnnouncement(std::span<const std::uint8_t> data) noexcept;

}  // namespace lumorra::protocol::RemoteInputRedundancyCodec
