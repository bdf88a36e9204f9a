#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::protocol {

class RemoteClipboardAssembler;

// One clipboard payload. Its digest always matches its data: it is computed here, or taken over by the
// assembler from the comparison it has just made.
class RemoteClipboardContent {
public:
    using Bytes = std::vector<std::uint8_t>;

    RemoteClipboardContent(std::string uniformType, Bytes data);

    // Text content: the text type and the string's UTF-8 bytes.
    static RemoteClipboardContent text(std::string_view string);
    // SHA-256 as 64 lower-case hexadecimal characters.
    static std::string digest(std::span<const std::uint8_t> data);

    const std::string& uniformType() const noexcept { return uniformType_; }
    const Bytes& data() const noexcept { return data_; }
    const std::string& sha256() const noexcept { return sha256_; }

    bool isText() const noexcept;
    // For text content whose data is valid UTF-8, that text; none otherwise.
    std::optional<std::string> text() const;

    bool operator==(const RemoteClipboardContent&) const = default;

private:
    friend class RemoteClipboardAssembler;
    RemoteClipboardContent(std::string uniformType, Bytes data, std::string sha256);

    std::string uniformType_;
    Bytes data_;
    std::string sha256_;
};

}  // namespace lumorra::protocol
