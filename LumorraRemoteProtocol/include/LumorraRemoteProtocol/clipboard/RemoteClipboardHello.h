#pragma once

#include "LumorraRemoteProtocol/clipboard/RemoteClipboardPolicy.h"

#include <cstdint>

namespace lumorra::protocol {

// One side's announcement: its sync switch and the largest payloads it takes. This system always sends
// version 1 and the protocol maxima, the defaults here.
struct RemoteClipboardHello {
    std::int64_t version = RemoteClipboardPolicy::protocolVersion;
    bool enabled = false;
    std::int64_t maxTextBytes = RemoteClipboardPolicy::maxTextBytes;
    std::int64_t maxImageBytes = RemoteClipboardPolicy::maxImageBytes;

    explicit RemoteClipboardHello(bool enabled, std::int64_t version = RemoteClipboardPolicy::protocolVersion,
                                  std::int64_t maxTextBytes = RemoteClipboardPolicy::maxTextBytes,
                                  std::int64_t maxImageBytes = RemoteClipboardPolicy::maxImageBytes) noexcept
        : version(version), enabled(enabled), maxTextBytes(maxTextBytes), maxImageBytes(maxImageBytes) {}

    bool operator==(const RemoteClipboardHello&) const = default;
};

}  // namespace lumorra::protocol
