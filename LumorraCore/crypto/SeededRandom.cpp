/*
 * Produces a repeatable random sequence from a 64-bit seed. splitMix64 spreads the seed over the
 * state, and xoshiro256** then advances it under a mutex shared by uint64() and fill().
 */
#include "LumorraCore/crypto/SeededRandom.h"

namespace lumorra::core {

namespace {

std::uint64_t splitMix64(std::uint64_t& x) {
    std::uint64_t z = (x += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

}  // namespace

SeededRandom::SeededRandom(std::uint64_t seed) {
    // Each call moves seed on and the mix is one-to-one, so the words differ and the state cannot
    // be all zero, where xoshiro would stay stuck.
    for (auto& word : state_) word = splitMix64(seed);
}

// The caller must hold mutex_.
std::uint64_t SeededRandom::nextLocked() {
    // xoshiro256**
    const std::uint64_t result = rotl(state_[1] * 5, 7) * 9;
    const std::uint64_t t = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= t;
    state_[3] = rotl(state_[3], 45);
    return result;
}

std::uint64_t SeededRandom::uint64() {
    std::scoped_lock lock(mutex_);
    return nextLocked();
}

void SeededRandom::fill(std::span<std::uint8_t> out) {
    std::scoped_lock lock(mutex_);
    // Words are laid out low byte first; 10 bytes take two words and discard the last six bytes.
    for (std::size_t i = 0; i < out.size(); i += 8) {
        std::uint64_t word = nextLocked();
        for (std::size_t j = i; j < out.size() && j < i + 8; ++j, word >>= 8) out[j] = static_cast<std::uint8_t>(word);
    }
}

}  // namespace lumorra::core
