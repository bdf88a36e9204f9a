#pragma once

#include "LumorraRemoteProtocol/quality/RemoteVideoCodec.h"

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace lumorra::protocol {

struct RemoteVideoCodecNegotiation {
    RemoteVideoCodecNegotiation() = delete;

    // H.265 only when the controller decodes it and reports feedback and the host encodes it.
    static RemoteVideoCodec select(bool controllerDecodesHEVC, bool controllerReportsFeedback,
                                   bool hostEncodesHEVC) noexcept;

    // Positions into `names` in offer order: the preferred codec, then H.264 when H.265 is preferred,
    // then names of neither codec, each group in input order. With H.264 preferred, H.265 entries are
    // left out: they must not be offered.
    static std::vector<std::size_t> orderedCodecNames(std::span<const std::string> names, RemoteVideoCodec preferred);
};

}  // namespace lumorra::protocol
