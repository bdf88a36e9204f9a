/*
 * Pairs clipboard bytes with their type and a SHA-256 hex digest, which other code uses to
 * recognise the same content again. The digest is either computed from the bytes or handed in by
 * the caller.
 */
#include "LumorraRemoteProtocol/clipboard/RemoteClipboardContent.h"

#include "LumorraRemoteProtocol/clipboard/RemoteClipboardPolicy.h"

#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/text/Hex.h"
#include "LumorraCore/text/Utf8.h"

namespace lumorra::protocol {

// digest reads the member data_, not the moved-from parameter, so data_ must be declared before
// sha256_ in the class.
RemoteClipboardContent::RemoteClipboardContent(std::string uniformType, Bytes data)
    : uniformType_(std::move(uniformType)), data_(std::move(data)), sha256_(digest(data_)) {}

// Stores the digest as given without hashing, so the caller must have matched it to the data.
RemoteClipboardContent::RemoteClipboardContent(std::string uniformType, Bytes data, std::string sha256)
    : uniformType_(std::move(uniformType)), data_(std::move(data)), sha256_(std::move(sha256)) {}

RemoteClipboardContent RemoteClipboardContent::text(std::string_view string) {
    const auto bytes = core::asBytes(string);
    return {std::string(RemoteClipboardPolicy::textType), Bytes(bytes.begin(), bytes.end())};
}

std::string RemoteClipboardContent::digest(std::span<const std::uint8_t> data) {
    return core::hexEncode(core::Sha256::hash(data));
}

bool RemoteClipboardContent::isText() const noexcept { return uniformType_ == RemoteClipboardPolicy::textType; }

// Gives nothing for a non-text type or for bytes that are not valid UTF-8; empty text is still a
// value.
std::optional<std::string> RemoteClipboardContent::text() const {
    if (!isText() || !core::isValidUtf8(data_)) return std::nullopt;
    return std::string(data_.begin(), data_.end());
}

}  // namespace lumorra::protocol
