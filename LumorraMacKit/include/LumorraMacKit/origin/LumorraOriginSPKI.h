#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace lumorra::mackit {

// Cuts the SubjectPublicKeyInfo out of a certificate's DER by its position alone, whatever the key
// type, so the digest of a pin covers the whole element. A certificate that does not have the shape
// gives nothing; it is never an error.
class LumorraOriginSPKI {
public:
    // One DER element; every field is a byte position in the buffer it was read from.
    struct Element {
        std::uint8_t tag = 0;          // the identifier octet
        std::size_t start = 0;         // of the identifier octet
        std::size_t contentStart = 0;  // of the first content octet
        std::size_t end = 0;           // one past the last content octet

        bool operator==(const Element&) const = default;
    };

    // The element at `position`: short lengths, or 1 to 4 length octets (no indefinite form), with the
    // content inside the buffer.
    static std::optional<Element> element(std::span<const std::uint8_t> der, std::size_t position);

    // The SubjectPublicKeyInfo element, identifier and length octets included: the sixth child of the
    // to-be-signed certificate once the [0] version field is dropped, when it is a SEQUENCE. A view into
    // `der`.
    static std::optional<std::span<const std::uint8_t>> subjectPublicKeyInfo(std::span<const std::uint8_t> der);
};

}  // namespace lumorra::mackit
