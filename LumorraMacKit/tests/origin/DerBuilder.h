#pragma once

// Hand-made DER for the certificate-reader tests: just enough structure to place elements where a
// certificate has them, with any length form.

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace lumorra::testing::der {

using Bytes = std::vector<std::uint8_t>;

// A length in the shortest form, or with `octets` length octets (0x80 | octets, big-endian).
inline Bytes length(std::size_t n, int octets = 0) {
    if (octets == 0 && n < 0x80) return {static_cast<std::uint8_t>(n)};
    if (octets == 0) {
        for (std::size_t v = n; v != 0; v >>= 8) ++octets;
    }
    Bytes out{static_cast<std::uint8_t>(0x80 | octets)};
    for (int i = octets - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(i >= 8 ? 0 : (n >> (8 * i)) & 0xff));
    return out;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes tlv(std::uint8_t tag, const Bytes& content, int lengthOctets = 0) {
    return cat({{tag}, length(content.size(), lengthOctets), content});
}

inline Bytes sequence(const Bytes& content, int lengthOctets = 0) { return tlv(0x30, content, lengthOctets); }

// A key element that stands in for a SubjectPublicKeyInfo.
inline Bytes key() { return sequence(cat({sequence({0x06, 0x01, 0x2a}), tlv(0x03, {0x00, 0x04, 0x01, 0x02})})); }

// version (optional), serial, signature algorithm, issuer, validity, subject, then `spki`.
inline Bytes tbs(bool withVersion, const Bytes& spki, int lengthOctets = 0) {
    Bytes content = cat({withVersion ? tlv(0xA0, {0x02, 0x01, 0x02}) : Bytes{}, tlv(0x02, {0x01}), sequence({}),
                         sequence({}), sequence({}), sequence({}), spki});
    return sequence(content, lengthOctets);
}

inline Bytes certificate(const Bytes& tbsElement, int lengthOctets = 0) {
    return sequence(cat({tbsElement, sequence({}), tlv(0x03, {0x00})}), lengthOctets);
}

}  // namespace lumorra::testing::der
