/*
 * Compares the key block cut out of a DER certificate with the key that was put in. One test uses
 * generated chains, the next shapes assembled element by element, and both read through a helper
 * that also checks that the result lies inside the input. The last test checks the element
 * reader's offsets by themselves.
 */
#include "LumorraMacKit/origin/LumorraOriginSPKI.h"

#include "LumorraCore/testing/CertificateMaker.h"
#include "tests/origin/DerBuilder.h"

#include <gtest/gtest.h>

using namespace lumorra::mackit;
namespace der = lumorra::testing::der;
using der::Bytes;

namespace {

std::optional<Bytes> spkiOf(const Bytes& certificate) {
    const auto spki = LumorraOriginSPKI::subjectPublicKeyInfo(certificate);
    if (!spki) return std::nullopt;
    // A view into the certificate, never a copy.
    EXPECT_GE(spki->data(), certificate.data());
    EXPECT_LE(spki->data() + spki->size(), certificate.data() + certificate.size());
    return Bytes(spki->begin(), spki->end());
}

}  // namespace

TEST(LumorraOriginSPKI, CutsTheKeyOutOfRealCertificatesWhateverTheirIssuer) {
    const auto chain = lumorra::testing::makeCertificateChain("api.service.test");
    for (const auto* certificate : {&chain.root, &chain.intermediate, &chain.leaf}) {
        EXPECT_EQ(spkiOf(certificate->der), certificate->spkiDer);
    }
}

TEST(LumorraOriginSPKI, ReadsOnlyWellFormedCertificateShapes) {
    const Bytes key = der::key();
    Bytes truncated = der::certificate(der::tbs(true, key));
    // The outer length now promises one octet more than the buffer holds.
    truncated.pop_back();
    Bytes notASequence = der::tbs(true, key);
    // 0x31 is the DER tag for SET. Lengths and contents stay intact, so only the tag can cause the
    // refusal.
    notASequence[0] = 0x31;

    struct Case {
        const char* name;
        Bytes certificate;
        bool hasKey;
    };
    // The key is the sixth child of the to-be-signed part, or the seventh when the optional
    // version field comes first; both layouts must give the same bytes.
    const std::vector<Case> cases{
        {"version 3", der::certificate(der::tbs(true, key)), true},
        {"version 1, no version field", der::certificate(der::tbs(false, key)), true},
        {"four length octets", der::certificate(der::tbs(true, key, 4), 4), true},
        {"five length octets", der::certificate(der::tbs(true, key), 5), false},
        {"five length octets inside", der::certificate(der::tbs(true, key, 5)), false},
        {"indefinite length", der::cat({{0x30, 0x80}, der::tbs(true, key), {0x00, 0x00}}), false},
        {"truncated element", truncated, false},
        {"only an identifier octet", Bytes{0x30}, false},
        {"empty", Bytes{}, false},
        {"outer element not a sequence", der::tlv(0x31, der::tbs(true, key)), false},
        {"to-be-signed not a sequence", der::sequence(notASequence), false},
        {"sixth child not a sequence", der::certificate(der::tbs(true, der::tlv(0x03, {0x00}))), false},
        {"five children", der::certificate(der::tbs(false, Bytes{})), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto spki = spkiOf(c.certificate);
        if (c.hasKey) {
            EXPECT_EQ(spki, key);
        } else {
            EXPECT_EQ(spki, std::nullopt);
        }
    }
}

TEST(LumorraOriginSPKI, ElementReaderReportsPositions) {
    // The 0xff octet moves the element to offset 1. Its 300 content octets need the header 04 82
    // 01 2c, so the content runs from 1 + 4 = 5 to 305, which is also the buffer's size.
    const Bytes bytes = der::cat({{0xff}, der::tlv(0x04, Bytes(300, 0x55))});
    const auto element = LumorraOriginSPKI::element(bytes, 1);
    ASSERT_TRUE(element);
    EXPECT_EQ(*element, (LumorraOriginSPKI::Element{0x04, 1, 5, 305}));
    EXPECT_EQ(LumorraOriginSPKI::element(bytes, bytes.size()), std::nullopt);
    // Offset 304 is the last content octet, read here as a tag with no length after it.
    EXPECT_EQ(LumorraOriginSPKI::element(bytes, bytes.size() - 1), std::nullopt);
    // The length reads as 4294967295. In 32-bit arithmetic 6 + 4294967295 would wrap to 5 and seem
    // to fit the six octets.
    EXPECT_EQ(LumorraOriginSPKI::element(Bytes{0x04, 0x84, 0xff, 0xff, 0xff, 0xff}, 0), std::nullopt);
}
