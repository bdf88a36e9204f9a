#pragma once

#include "LumorraCore/crypto/X25519.h"
#include "LumorraCore/errors/Error.h"
#include "LumorraCore/json/JsonReader.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::protocol {

// An envelope whose box is larger than any wallpaper can make it. code() "fileReadCorruptFile".
class RemoteWallpaperEnvelopeError : public core::Error {
public:
    RemoteWallpaperEnvelopeError();

    std::string typeName() const override { return "RemoteWallpaperEnvelopeError"; }
};

// The host's wallpaper sealed to one controller's X25519 key: ephemeral-static X25519, HKDF-SHA256
// over the host id and version, ChaCha20-Poly1305. Reading checks only the JSON shape; sizes are
// checked when opening.
struct RemoteWallpaperEnvelope {
    std::vector<std::uint8_t> sender;  // "sender": raw public key of the host's one-time key pair, Base64
    std::vector<std::uint8_t> sealed;  // "sealed": nonce, ciphertext and tag (combined box), Base64

    // Starts the HKDF info of every wallpaper key; the controller app holds the same 21 bytes.
    static constexpr std::string_view contextLabel = "lumorra.wallpaper.v1|";
    // The largest picture and the 28 bytes of nonce and tag.
    static constexpr std::size_t maxSealedBytes = 96028;

    // Seals `jpeg` (not inspected) for the recipient's raw public key under a fresh key pair and nonce.
    // A recipient key that is not 32 bytes or of small order throws core::CryptoError invalidKey.
    static RemoteWallpaperEnvelope seal(std::span<const std::uint8_t> jpeg, std::span<const std::uint8_t> recipient,
                                        std::string_view hostID, std::string_view version);

    // The JPEG, for the same host id (in any letter case) and version it was sealed for. Throws, in
    // this order: RemoteWallpaperEnvelopeError for a box over `maxSealedBytes`; core::CryptoError
    // invalidKey for a `sender` that is not 32 bytes or of small order; incorrectParameterSize for a
    // box under 28 bytes; authenticationFailure for another key, host id, version or damaged bytes.
    std::vector<std::uint8_t> open(const core::X25519PrivateKey& key, std::string_view hostID,
                                   std::string_view version) const;

    nlohmann::json toJson() const;
    static RemoteWallpaperEnvelope fromJson(const core::JsonReader& reader);

    bool operator==(const RemoteWallpaperEnvelope&) const = default;
};

}  // namespace lumorra::protocol
