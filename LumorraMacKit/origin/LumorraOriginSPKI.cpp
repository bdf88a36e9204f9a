/*
 * Walks the DER form of an X.509 certificate just far enough to find its SubjectPublicKeyInfo. The
 * result includes the tag and length bytes and is a view into the input, so the certificate bytes
 * must outlive it.
 */
#include "LumorraMacKit/origin/LumorraOriginSPKI.h"

#include <vector>

namespace lumorra::mackit {

namespace {

constexpr std::uint8_t kSequence = 0x30;
constexpr std::uint8_t kExplicitVersion = 0xA0;
constexpr std::size_t kMaxChildren = 8;

}  // namespace

std::optional<LumorraOriginSPKI::Element> LumorraOriginSPKI::element(std::span<const std::uint8_t> der,
                                                                       std::size_t position) {
    if (position >= der.size() || der.size() - position < 2) return std::nullopt;
    const std::uint8_t first = der[position + 1];
    std::size_t contentStart = position + 2;
    std::size_t length = first;
    // In the long form the low seven bits count the length octets: 82 01 0A means two octets and a
    // length of 266. A count of zero, the indefinite form, is refused.
    if (first >= 0x80) {
        const std::size_t octets = first & 0x7f;
        if (octets < 1 || octets > 4) return std::nullopt;
        if (der.size() - contentStart < octets) return std::nullopt;
        length = 0;
        for (std::size_t i = 0; i < octets; ++i) length = (length << 8) | der[contentStart + i];
        contentStart += octets;
    }
    // Comparing with the bytes left avoids an addition that could overflow.
    if (length > der.size() - contentStart) return std::nullopt;
    return Element{der[position], position, contentStart, contentStart + length};
}

std::optional<std::span<const std::uint8_t>> LumorraOriginSPKI::subjectPublicKeyInfo(
    std::span<const std::uint8_t> der) {
    const auto certificate = element(der, 0);
    if (!certificate || certificate->tag != kSequence) return std::nullopt;
    const auto tbs = element(der, certificate->contentStart);
    if (!tbs || tbs->tag != kSequence) return std::nullopt;

    std::vector<Element> children;
    std::size_t position = tbs->contentStart;
    while (children.size() < kMaxChildren) {
        const auto child = element(der, position);
        if (!child) break;
        children.push_back(*child);
        if (child->end >= tbs->end) break;
        position = child->end;
    }
    // The version is optional. Serial number, signature algorithm, issuer, validity and subject
    // follow it, so the key is child 6 with a version and child 5 without.
    std::size_t first = !children.empty() && children.front().tag == kExplicitVersion ? 1 : 0;
    if (children.size() < first + 6) return std::nullopt;
    const Element& spki = children[first + 5];
    if (spki.tag != kSequence) return std::nullopt;
    return der.subspan(spki.start, spki.end - spki.start);
}

}  // namespace lumorra::mackit
