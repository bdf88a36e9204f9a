#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "LumorraCore/crypto/Random.h"

namespace lumorra::core {

// A deterministic Random for tests: the same seed gives the same sequence on every platform
// (xoshiro256** seeded by splitmix64; no standard distributions, whose output is not portable).
class SeededRandom : public Random {
public:
    explicit SeededRandom(std::uint64_t seed);

    std::uint64_t uint64() override;
    void fill(std::span<std::uint8_t> out) override;

private:
    std::uint64_t nextLocked();

    std::mutex mutex_;
    std::array<std::uint64_t, 4> state_{};
};

}  // namespace lumorra::core
