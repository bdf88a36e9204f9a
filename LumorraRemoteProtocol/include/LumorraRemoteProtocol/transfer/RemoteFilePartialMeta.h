#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumorra::protocol {

// The sidecar beside a partially received file: which offer its bytes belong to. One compact JSON object
// {"createdMs","sha256","size"}; further members are ignored when read.
struct RemoteFilePartialMeta {
    std::uint64_t size = 0;    // the offered size
    std::string sha256;        // the offered digest
    std::int64_t createdMs = 0;  // when the sidecar was written, for information only

    std::vector<std::uint8_t> encoded() const;
    // None unless the bytes are strict JSON holding all three members with their exact types (integers
    // as JSON integers in range, the digest as a string).
    static std::optional<RemoteFilePartialMeta> decoded(std::span<const std::uint8_t> bytes) noexcept;

    bool operator==(const RemoteFilePartialMeta&) const = default;
};

}  // namespace lumorra::protocol
