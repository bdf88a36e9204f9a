/*
 * Pins down the exact bytes that get signed, the key id made from a public key, signature checks
 * and the reading of a fingerprint out of an SDP text. The expected values are written out as
 * literals, so a change to a separator, tag or encoding shows up here before two peers stop
 * agreeing. The signature test builds a message, signs it with a fresh P-256 key and then spoils
 * one input at a time. The fingerprint test is a table of descriptions run through one loop.
 */
#include "LumorraNetwork/identity/NetworkIdentityProof.h"

#include "LumorraCore/crypto/P256.h"
#include "LumorraNetwork/identity/SoftwareNetworkSigner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumorra::network {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies by the view's length, so zero bytes inside the text are kept and not taken for its end.
Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(NetworkIdentityProof, StatementsAreTheirFieldsJoinedBySingleZeroBytes) {
    using namespace std::string_literals;
    // The s suffix matters: a plain literal would be cut at its first zero byte when turned into a
    // string_view, leaving just the tag to compare.
    EXPECT_EQ(NetworkIdentityProof::enrollMessage("dev-1", "KEY"), bytesOf("lumorra-network-enroll-v1\0dev-1\0KEY"s));
    // The literal is split before the number because "\017" would be read as one octal escape,
    // swallowing the separator and the first two digits. The suffix still covers both halves once
    // they are joined.
    EXPECT_EQ(NetworkIdentityProof::agentAuthMessage("c1", "xyz", 1700000000000),
              bytesOf("lumorra-network-agent-auth-v1\0c1\0xyz\0"s "1700000000000"));
    // An empty field keeps its separators, so two zero bytes stand side by side, and a negative
    // time is written with its sign.
    EXPECT_EQ(NetworkIdentityProof::agentAuthMessage("c1", "", -5), bytesOf("lumorra-network-agent-auth-v1\0c1\0\0-5"s));
    EXPECT_EQ(NetworkIdentityProof::dtlsMessage("s", NetworkRole::target, "sha-256 AA"),
              bytesOf("lumorra-network-dtls-v1\0s\0target\0sha-256 AA"s));
}

TEST(NetworkIdentityProof, KeyIdHashesTheDecodedKeyAndNoBytesForTextThatIsNotBase64Url) {
    EXPECT_EQ(NetworkIdentityProof::keyId("not base64url!"), "nk_47DEQpj8HBSa-_TImW-5JC");
    EXPECT_EQ(NetworkIdentityProof::keyId("AAAA="), "nk_47DEQpj8HBSa-_TImW-5JC");
    EXPECT_EQ(NetworkIdentityProof::keyId(""), "nk_47DEQpj8HBSa-_TImW-5JC");
    // SHA-256 of the three zero bytes "AAAA" stands for.
    EXPECT_EQ(NetworkIdentityProof::keyId("AAAA"), "nk_cJ6AyISHokEeHuTfufIqhh");
}

TEST(NetworkIdentityProof, VerifyAcceptsTheSignersSignatureAndNothingElse) {
    const SoftwareNetworkSigner signer(core::P256PrivateKey::generate());
    const Bytes message = NetworkIdentityProof::dtlsMessage("session", NetworkRole::source, "sha-256 AB");
    // Signed once and reused: the accepted case below comes first, so each refusal after it can be
    // put down to the one argument that differs.
    const std::string signature = signer.sign(message);

    EXPECT_EQ(signer.keyId(), NetworkIdentityProof::keyId(signer.publicKey()));
    // Three characters of "nk_" and 22 of digest text make 25.
    EXPECT_EQ(signer.keyId().size(), 25u);
    EXPECT_TRUE(NetworkIdentityProof::verify(signer.publicKey(), message, signature));

    Bytes other = message;
    // Flips the lowest bit of the last byte: the closing "B" of "sha-256 AB" (0x42) becomes "C"
    // (0x43), with the length unchanged.
    other.back() ^= 1;
    EXPECT_FALSE(NetworkIdentityProof::verify(signer.publicKey(), other, signature));
    const SoftwareNetworkSigner stranger(core::P256PrivateKey::generate());
    EXPECT_FALSE(NetworkIdentityProof::verify(stranger.publicKey(), message, signature));
    // Padding or the standard alphabet makes the text no base64url, whatever it holds.
    EXPECT_FALSE(NetworkIdentityProof::verify(signer.publicKey() + "=", message, signature));
    EXPECT_FALSE(NetworkIdentityProof::verify(signer.publicKey(), message, signature + "="));
    // Four valid characters decode to three bytes, far too few for a P-256 public key. The text
    // passes as base64url, so the refusal has to come from the key itself, as a false result and
    // not an exception.
    EXPECT_FALSE(NetworkIdentityProof::verify("BAAA", message, signature));
    EXPECT_FALSE(NetworkIdentityProof::verify(signer.publicKey(), message, "MEUCIQ"));
    EXPECT_FALSE(NetworkIdentityProof::verify(signer.publicKey(), message, ""));
}

// Joins count groups with colons and puts none at either end: pairs(3) is "ab:ab:ab".
std::string pairs(int count, std::string_view pair = "ab") {
    std::string text;
    for (int i = 0; i < count; ++i) {
        if (i) text += ':';
        text += pair;
    }
    return text;
}

TEST(NetworkIdentityProof, FingerprintReadsOnlyTheFirstFingerprintLine) {
    // The form that accepted rows are reduced to: lower-case algorithm, one space, upper-case
    // pairs.
    const std::string upper = "sha-256 " + pairs(32, "AB");
    struct Row {
        const char* name;
        std::string sdp;
        std::optional<std::string> expected;
    };
    // Malformed rows keep the total at 32 groups where they can, so the group's shape is what gets
    // refused and not the count: 15 pairs, an empty group and 16 pairs make 32, as do 31 pairs and
    // "abc". The trailing colon adds an empty 33rd group.
    const std::vector<Row> rows = {
        {"plain LF lines", "v=0\na=fingerprint:sha-256 " + pairs(32, "AB") + "\n", upper},
        {"CRLF lines", "v=0\r\na=fingerprint:sha-256 " + pairs(32, "AB") + "\r\nm=application\r\n", upper},
        {"upper-case algorithm, lower-case pairs, trailing tab",
         "v=0\na=fingerprint:SHA-256 " + pairs(32, "ab") + "\t\n", upper},
        {"spaces before the algorithm and around the pairs", "a=fingerprint:  sha-256   " + pairs(32) + "  ", upper},
        {"a sha-1 first line hides a later sha-256 line",
         "a=fingerprint:sha-1 " + pairs(20) + "\na=fingerprint:sha-256 " + pairs(32) + "\n", std::nullopt},
        {"31 groups", "a=fingerprint:sha-256 " + pairs(31), std::nullopt},
        {"33 groups", "a=fingerprint:sha-256 " + pairs(33), std::nullopt},
        {"an empty group", "a=fingerprint:sha-256 " + pairs(15) + "::" + pairs(16), std::nullopt},
        {"a group of three", "a=fingerprint:sha-256 " + pairs(31) + ":abc", std::nullopt},
        {"a group of one", "a=fingerprint:sha-256 a:" + pairs(31), std::nullopt},
        {"a non-hex digit", "a=fingerprint:sha-256 " + pairs(31) + ":ag", std::nullopt},
        {"a trailing colon", "a=fingerprint:sha-256 " + pairs(32) + ":", std::nullopt},
        {"no value after the algorithm", "a=fingerprint:sha-256", std::nullopt},
        {"a tab in place of the space", "a=fingerprint:sha-256\t" + pairs(32), std::nullopt},
        {"the prefix in another case", "A=fingerprint:sha-256 " + pairs(32), std::nullopt},
        {"no fingerprint line", "v=0\r\ns=-\r\n", std::nullopt},
        {"the empty description", "", std::nullopt},
        // A vertical tab, form feed, NEL, LINE or PARAGRAPH SEPARATOR ends a line too.
        {"VT before the line", "v=0\va=fingerprint:sha-256 " + pairs(32), upper},
        {"FF after the line", "a=fingerprint:sha-256 " + pairs(32) + "\fx", upper},
        {"NEL after the line", "a=fingerprint:sha-256 " + pairs(32) + "\xC2\x85" "x", upper},
        {"U+2028 before the line", "v=0\xE2\x80\xA8" "a=fingerprint:sha-256 " + pairs(32), upper},
        {"U+2029 after the line", "a=fingerprint:sha-256 " + pairs(32) + "\xE2\x80\xA9", upper},
    };
    for (const Row& row : rows) {
        // The loop carries on after a mismatch, so the name is what tells the failing row.
        EXPECT_EQ(NetworkIdentityProof::fingerprint(row.sdp), row.expected) << row.name;
    }
}

}  // namespace
}  // namespace lumorra::network
