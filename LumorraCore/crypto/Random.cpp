/*
 * Fills buffers from OpenSSL's random generator and offers the same source as a shared Random
 * object. The base class builds uniform() on uint64() and bytes() on fill(), so a new source gets
 * both by supplying those two.
 */
#include "LumorraCore/crypto/Random.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "LumorraCore/errors/Error.h"

namespace lumorra::core {

// Keeps the top 53 bits, the precision of a double, so results run from 0 to 1 - 2^-53 and never
// reach 1.
double Random::uniform() { return static_cast<double>(uint64() >> 11) * 0x1.0p-53; }

std::vector<std::uint8_t> Random::bytes(std::size_t count) {
    std::vector<std::uint8_t> out(count);
    fill(out);
    return out;
}

void secureRandomFill(std::span<std::uint8_t> out) {
    while (!out.empty()) {
        // RAND_bytes takes an int count, so larger spans go in pieces; on a throw, earlier pieces
        // stay filled.
        std::size_t chunk = std::min<std::size_t>(out.size(), INT_MAX);
        if (RAND_bytes(out.data(), static_cast<int>(chunk)) != 1) {
            char text[256] = {};
            ERR_error_string_n(ERR_get_error(), text, sizeof text);
            throw Error("secureRandomUnavailable", text);
        }
        out = out.subspan(chunk);
    }
}

std::vector<std::uint8_t> secureRandomBytes(std::size_t count) {
    std::vector<std::uint8_t> out(count);
    secureRandomFill(out);
    return out;
}

namespace {

class SystemRandom final : public Random {
public:
    std::uint64_t uint64() override {
        std::uint8_t raw[8];
        secureRandomFill(raw);
        std::uint64_t value = 0;
        std::memcpy(&value, raw, sizeof value);
        return value;
    }
    void fill(std::span<std::uint8_t> out) override { secureRandomFill(out); }
};

}  // namespace

Random& systemRandom() {
    static SystemRandom random;
    return random;
}

}  // namespace lumorra::core
