#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumorra::core {

class Random;

// A 16-byte identifier; random() makes a version-4 (random) one.
class Uuid {
public:
    explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

    static Uuid random();                // from secureRandomBytes
    static Uuid random(Random& source);  // from an injectable source (deterministic in tests)
    // The hyphenated 8-4-4-4-12 form in either letter case (mixed too); nullopt for any other text.
    static std::optional<Uuid> fromText(std::string_view text) noexcept;

    const std::array<std::uint8_t, 16>& bytes() const noexcept { return bytes_; }
    std::string upperText() const;  // "E621E1F8-C36C-495A-93FC-0C247A3E6E5F": 36 characters
    std::string lowerText() const;  // the same in lower case

    bool operator==(const Uuid&) const = default;

private:
    std::array<std::uint8_t, 16> bytes_;
};

}  // namespace lumorra::core
