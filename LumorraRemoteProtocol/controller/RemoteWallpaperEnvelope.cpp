#include "LumorraRemoteProtocol/controller/RemoteWallpaperEnvelope.h"

#include "LumorraRemoteProtocol/host/RemoteHostCoverPolicy.h"

#include "LumorraRemoteProtocol/text/TextCase.h"
#include "wire/Base64Json.h"

#include "LumorraCore/crypto/Aead.h"
#include "LumorraCore/crypto/CryptoError.h"
#include "LumorraCore/crypto/Hkdf.h"
#include "LumorraCore/text/Base64.h"
#include "LumorraCore/text/Utf8.h"


namespace lumorra::protocol {

static_assert(RemoteWallpaperEnvelope::contextLabel.size() == 21);
static_assert(RemoteWallpaperEnvelope::maxSealedBytes == RemoteHostCoverPolicy::maxBytes + core::Aead::overhead);

namespace {

using core::CryptoError;

// The ChaCha20-Poly1305 key shared by `own` and the holder of `otherPublic`.
core::Aead wallpaperCipher(const core::X25519PrivateKey& own, std::span<const std::uint8_t> otherPublic,
                           std::string_view hostID, std::string_view version) {
    // Key material stays in wiped memory.
    core::SecretBytes shared;
    try {
        shared = own.sharedSecret(otherPublic);
    } catch (const CryptoError& error) {
        // A small-order key gives an all-zero secret that anyone can compute: as unusable as a key of
        // the wrong size, and reported the same way.
        if (error.kind() == CryptoError::Kind::keyAgreementFailed) throw CryptoError(CryptoError::Kind::invalidKey, error.what());
        throw;
    }
    std::string info(RemoteWallpaperEnvelope::contextLabel);
    info += detail::lowercased(hostID);
    info += '|';
    info += version;
    const core::SecretBytes key = core::hkdfSha256(shared, {}, core::asBytes(info), core::Aead::keySize);
    return core::Aead(core::AeadCipher::chaCha20Poly1305, key);
}

}  // namespace

RemoteWallpaperEnvelopeError::RemoteWallpaperEnvelopeError()
    : core::Error("fileReadCorruptFile", "sealed wallpaper larger than any picture") {}

RemoteWallpaperEnvelope RemoteWallpaperEnvelope::seal(std::span<const std::uint8_t> jpeg,
                                                      std::span<const std::uint8_t> recipient, std::string_view hostID,
                                                      std::string_view version) {
    const core::X25519PrivateKey ephemeral = core::X25519PrivateKey::generate();
    const core::Aead cipher = wallpaperCipher(ephemeral, recipient, hostID, version);
    return {ephemeral.publicKey(), cipher.seal(jpeg)};
}

std::vector<std::uint8_t> RemoteWallpaperEnvelope::open(const core::X25519PrivateKey& key, std::string_view hostID,
                                                        std::string_view version) const {
    if (sealed.size() > maxSealedBytes) throw RemoteWallpaperEnvelopeError();
    const core::Aead cipher = wallpaperCipher(key, sender, hostID, version);
    if (sealed.size() < core::Aead::overhead)
        throw CryptoError(CryptoError::Kind::incorrectParameterSize, "sealed wallpaper shorter than nonce and tag");
    return cipher.open(sealed);
}

nlohmann::json RemoteWallpaperEnvelope::toJson() const {
    return {{"sender", core::base64Encode(sender)}, {"sealed", core::base64Encode(sealed)}};
}

RemoteWallpaperEnvelope RemoteWallpaperEnvelope::fromJson(const core::JsonReader& reader) {
    return {detail::requiredBase64(reader, "sender"), detail::requiredBase64(reader, "sealed")};
}

}  // namespace lumorra::protocol
