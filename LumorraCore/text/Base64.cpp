/*
 * Encodes and decodes base64 in two alphabets, the padded standard one and the unpadded URL one.
 * The public functions only choose an alphabet and an output container for the two templates, so
 * the secret variants write straight into SecretBytes without an intermediate string or vector.
 * Decoding is strict: foreign characters, wrong lengths and stray low bits give nullopt, so within
 * one alphabet each byte sequence has exactly one accepted text. The lookup tables are constants,
 * and no state is kept between calls.
 */
#include "LumorraCore/text/Base64.h"

#include <array>

namespace lumorra::core {

namespace {

struct Alphabet {
    const char* symbols;  // 64 characters
    // When set, encode fills up to a multiple of four with "=" and decode insists on that length.
    // When not, "=" is just a character outside the alphabet.
    bool padded;
    std::array<std::int8_t, 256> values;  // -1 for characters outside the alphabet
};

constexpr Alphabet makeAlphabet(const char* symbols, bool padded) {
    Alphabet a{symbols, padded, {}};
    // Zero is the value of "A", so unknown characters need a different mark, set before the loop
    // fills in the known ones.
    a.values.fill(-1);
    for (int i = 0; i < 64; ++i) a.values[static_cast<unsigned char>(symbols[i])] = static_cast<std::int8_t>(i);
    return a;
}

constexpr Alphabet kStandard = makeAlphabet("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", true);
constexpr Alphabet kUrl = makeAlphabet("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", false);

// Three bytes form a 24-bit group that is read out as four 6-bit indexes, highest first. A lone
// byte 0x4D becomes 0x4D0000, whose top indexes are 19 and 16: "TQ==" when padded, "TQ" when not.
template <class Out>
Out encode(std::span<const std::uint8_t> bytes, const Alphabet& alphabet) {
    Out out;
    // Exact for the padded alphabet, at most two characters too many for the other.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6) out.push_back(alphabet.symbols[(group >> shift) & 0x3F]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        if (rest == 2) group |= std::uint32_t{bytes[i + 1]} << 8;
        // One byte takes two characters, two bytes three.
        for (std::size_t k = 0; k <= rest; ++k) out.push_back(alphabet.symbols[(group >> (18 - 6 * k)) & 0x3F]);
        if (alphabet.padded) out.insert(out.end(), 3 - rest, '=');
    }
    return out;
}

template <class Out>
std::optional<Out> decode(std::string_view text, const Alphabet& alphabet) {
    if (alphabet.padded) {
        if (text.size() % 4 != 0) return std::nullopt;
        // At most two "=", and only at the end; what the length then asks for is checked below.
        for (int k = 0; k < 2 && !text.empty() && text.back() == '='; ++k) text.remove_suffix(1);
    }
    // A single left-over character holds six bits, too few for a byte.
    if (text.size() % 4 == 1) return std::nullopt;

    Out out;
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t group = 0;
    int filled = 0;
    for (char c : text) {
        // The cast keeps the index from going negative where char is signed.
        const int value = alphabet.values[static_cast<unsigned char>(c)];
        if (value < 0) return std::nullopt;
        group = group << 6 | static_cast<std::uint32_t>(value);
        if (++filled == 4) {
            out.push_back(static_cast<std::uint8_t>(group >> 16));
            out.push_back(static_cast<std::uint8_t>(group >> 8));
            out.push_back(static_cast<std::uint8_t>(group));
            group = 0;
            filled = 0;
        }
    }
    // Two characters hold 12 bits: one byte and four spare ones. "TQ" gives 0x4D0 and so 0x4D;
    // "TR" gives 0x4D1 and is refused.
    if (filled == 2) {
        if (group & 0x0F) return std::nullopt;  // unused bits must be zero
        out.push_back(static_cast<std::uint8_t>(group >> 4));
    } else if (filled == 3) {
        // Three characters hold 18 bits: two bytes and two spare ones.
        if (group & 0x03) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(group >> 10));
        out.push_back(static_cast<std::uint8_t>(group >> 2));
    }
    return out;
}

}  // namespace

using Bytes = std::vector<std::uint8_t>;

std::string base64Encode(std::span<const std::uint8_t> bytes) { return encode<std::string>(bytes, kStandard); }

std::optional<Bytes> base64Decode(std::string_view text) { return decode<Bytes>(text, kStandard); }

SecretBytes base64EncodeSecret(std::span<const std::uint8_t> bytes) { return encode<SecretBytes>(bytes, kStandard); }

std::optional<SecretBytes> base64DecodeSecret(std::span<const std::uint8_t> text) {
    return decode<SecretBytes>({reinterpret_cast<const char*>(text.data()), text.size()}, kStandard);
}

std::string base64UrlEncode(std::span<const std::uint8_t> bytes) { return encode<std::string>(bytes, kUrl); }

std::optional<Bytes> base64UrlDecode(std::string_view text) { return decode<Bytes>(text, kUrl); }

}  // namespace lumorra::core
