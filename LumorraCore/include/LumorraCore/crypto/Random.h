#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace lumorra::core {

// The injectable source of random numbers for jitter and identifiers: systemRandom() in
// production, a SeededRandom in tests. Implementations are safe to share between threads.
// Secrets and keys never come from here: they use secureRandomBytes().
class Random {
public:
    virtual ~Random() = default;

    virtual std::uint64_t uint64() = 0;
    virtual void fill(std::span<std::uint8_t> out) = 0;

    double uniform();  // in [0, 1), 53 random bits
    std::vector<std::uint8_t> bytes(std::size_t count);
};

// Backed by OpenSSL's RAND_bytes.
Random& systemRandom();

// `count` bytes from OpenSSL's RAND_bytes; throws core::Error("secureRandomUnavailable") when the
// generator fails.
std::vector<std::uint8_t> secureRandomBytes(std::size_t count);
void secureRandomFill(std::span<std::uint8_t> out);

}  // namespace lumorra::core
