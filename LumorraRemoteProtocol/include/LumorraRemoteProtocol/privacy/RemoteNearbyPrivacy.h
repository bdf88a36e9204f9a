#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The shared half of the nearby-phone proof: a phone beside the Mac writes a fresh nonce over
// Bluetooth LE, the Mac signs `message(nonce)` with its Ed25519 key, and the phone checks the
// signature against the key the Mac publishes.
namespace lumorra::protocol::RemoteNearbyPrivacy {

// GATT identifiers, upper-case UUIDs.
inline constexpr std::string_view service = "AF294100-8A77-4D44-9B72-603D38391A11";
// Readable: the Mac's raw 32-byte Ed25519 public key.
inline constexpr std::string_view key = "AF294101-8A77-4D44-9B72-603D38391A11";
// Writable: the phone's 32-byte nonce.
inline constexpr std::string_view challenge = "AF294102-8A77-4D44-9B72-603D38391A11";
// Readable: the 64-byte signature of the last challenge.
inline constexpr std::string_view response = "AF294103-8A77-4D44-9B72-603D38391A11";

inline constexpr std::string_view featurePrefix = "nearby.v1.";
inline constexpr std::size_t nonceSize = 32;
inline constexpr std::size_t signatureSize = 64;

// Starts every signed message and ties the signature to this one use; the phone holds the same
// bytes. 25 printable ASCII characters and one zero byte.
inline constexpr std::string_view domainLabel{"lumorra.nearby-privacy.v1\0", 26};

// "nearby.v1." and the public key in URL-safe Base64 without padding.
std::string feature(std::span<const std::uint8_t> publicKey);
// The domain label followed by the nonce (of any length).
std::vector<std::uint8_t> message(std::span<const std::uint8_t> nonce);
// Whether `signature` is an Ed25519 signature of `message(nonce)` under the raw key. False for a
// nonce other than 32 bytes, a signature other than 64 bytes or an unreadable key. Never throws.
bool verifies(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
              std::span<const std::uint8_t> signature) noexcept;

}  // namespace lumorra::protocol::RemoteNearbyPrivacy
