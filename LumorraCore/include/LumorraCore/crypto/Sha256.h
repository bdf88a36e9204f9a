#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace lumorra::core {

// SHA-256, one-shot or streaming. A digest is 32 bytes.
class Sha256 {
public:
    static constexpr std::size_t digestSize = 32;

    static std::vector<std::uint8_t> hash(std::span<const std::uint8_t> data);

    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void update(std::span<const std::uint8_t> data);
    // Returns the digest of everything fed so far and starts over, so the object can be reused.
    std::vector<std::uint8_t> finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumorra::core
