#pragma once

#include "LumorraRemoteProtocol/quality/RemoteVideoFeedbackMessage.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace lumorra::protocol {

// One feedback frame per data-channel message: the magic "LVR1", then the envelope as compact JSON,
// 512 bytes in all.
struct RemoteVideoFeedbackCodec {
    RemoteVideoFeedbackCodec() = delete;

    static constexpr std::size_t maximumBytes = 512;

    // The bytes begin with the magic; nothing else is checked.
    static bool isFeedbackFrame(std::span<const std::uint8_t> data) noexcept;

    // A report is validated and `latestOnly` ignored; a request carries "latestOnly" only when it is
    // true. RemoteWireError: invalid_wire_value for an invalid report, wire_message_too_large above
    // the limit.
    static std::vector<std::uint8_t> encode(const RemoteVideoFeedbackMessage& message, bool latestOnly);

    // Size first (wire_message_too_large), then the magic (invalid_wire_value); a body that is not
    // JSON fails with the strict parser's error, an envelope of the wrong shape with the JSON reader's
    // error; a request with a report, a report without one, another type or an invalid report is
    // invalid_wire_value.
    static RemoteVideoFeedbackMessage decode(std::span<const std::uint8_t> data);

    // True only for a request frame whose "latestOnly" is true; never throws, ignores "feedback".
    static bool requestsLatestOnly(std::span<const std::uint8_t> data) noexcept;
};

}  // namespace lumorra::protocol
