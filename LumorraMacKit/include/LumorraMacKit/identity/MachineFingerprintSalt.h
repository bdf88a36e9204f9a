#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumorra::mackit {

// The stored salt item: the hardware id it belongs to, the salt and the fingerprint made of them.
struct MachineFingerprintSalt {
    std::string hardware;
    std::string salt;
    std::optional<std::string> fingerprint;

    bool operator==(const MachineFingerprintSalt&) const = default;

    // Compact JSON with sorted keys; "fingerprint" left out when absent.
    std::vector<std::uint8_t> encode() const;
    // Needs "hardware" and "salt" as texts and "fingerprint", when present, as a text; other members are
    // ignored. Nothing for anything else.
    static std::optional<MachineFingerprintSalt> decode(std::span<const std::uint8_t> bytes);
};

}  // namespace lumorra::mackit
