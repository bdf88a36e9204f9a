#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace lumorra::protocol {

// The constants of the clipboard channel, shared by both roles.
struct RemoteClipboardPolicy {
    RemoteClipboardPolicy() = delete;

    static constexpr std::string_view channelLabel = "clipboard";
    // The claim scope that enables clipboard sync.
    static constexpr std::string_view scope = "clipboard";
    static constexpr std::int64_t protocolVersion = 1;
    static constexpr std::string_view textType = "public.utf8-plain-text";
    static constexpr std::string_view pngType = "public.png";
    static constexpr std::int64_t maxTextBytes = 1'048'576;
    static constexpr std::int64_t maxImageBytes = 4'194'304;
    // Payload bytes per chunk; only the last chunk may be shorter.
    static constexpr std::int64_t chunkBytes = 16'384;
    // The largest encoded frame, both directions.
    static constexpr std::size_t maxFrameBytes = 32'768;
    // How long a sender waits for the peer's result.
    static constexpr double resultTimeoutSeconds = 20.0;

    // The protocol's limit for the exact text or PNG type; none for any other type.
    static std::optional<std::int64_t> limit(std::string_view uniformType) noexcept;
    // (byteCount + 16383) / 16384, so 0 for 0. A byteCount within 16383 of the int64 maximum is a
    // caller bug and ends the process (payloads are bounded far below it).
    static std::int64_t chunkCount(std::int64_t byteCount) noexcept;
};

}  // namespace lumorra::protocol
