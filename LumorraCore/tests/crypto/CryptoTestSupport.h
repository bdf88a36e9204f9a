/*
 * Turns readable vector text into byte buffers and gives the crypto tests one shared check for
 * thrown CryptoErrors. Problems found by these helpers are reported as non-fatal GoogleTest
 * failures, so the running test goes on and a bad literal shows up beside the comparison it
 * spoils.
 */
#pragma once

// Helpers for the crypto tests: vectors are written in hex.

#include "LumorraCore/crypto/CryptoError.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::core::testing {

using Bytes = std::vector<std::uint8_t>;

// Wiped key material as plain bytes, to compare with a vector.
inline Bytes plain(std::span<const std::uint8_t> bytes) { return Bytes(bytes.begin(), bytes.end()); }

// Digits are paired high nibble first after spaces and newlines are dropped: "0a F1" gives 0x0a,
// 0xf1. A bad digit counts as zero and an odd last digit is left out, each with a failure.
inline Bytes hex(std::string_view text) {
    Bytes out;
    auto nibble = [](char c) -> std::uint8_t {
        if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
        if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
        if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
        ADD_FAILURE() << "not hex: " << c;
        return 0;
    };
    std::string digits;
    for (char c : text) {
        if (c != ' ' && c != '\n') digits += c;
    }
    if (digits.size() % 2 != 0) ADD_FAILURE() << "odd hex length";
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(nibble(digits[i]) << 4 | nibble(digits[i + 1])));
    }
    return out;
}

inline Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Works on its own copy, so the caller's buffer stays intact. The index must be below the size,
// since operator[] does not check it.
inline Bytes flipped(Bytes bytes, std::size_t index) {
    bytes[index] ^= 0x01;
    return bytes;
}

// Runs `f` and expects a CryptoError of `kind`.
template <typename F>
void expectCryptoError(CryptoError::Kind kind, F&& f) {
    // Exceptions of other types are not caught here and end the test through GoogleTest.
    try {
        f();
        ADD_FAILURE() << "no CryptoError thrown, expected " << toWireText(kind);
    } catch (const CryptoError& e) {
        EXPECT_EQ(e.kind(), kind) << e.what();
    }
}

}  // namespace lumorra::core::testing
