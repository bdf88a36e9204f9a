/*
 * Builds the byte strings that identity signatures cover, checks such signatures, and brings
 * certificate fingerprints into one text form. Each signed message starts with its own label, so a
 * signature made for enrolment doesn't verify as one for agent login or DTLS. The fingerprint read
 * from an SDP and the one computed from a certificate come out in the same format, so the two can
 * be compared as plain strings. Nothing here keeps state between calls.
 */
#include "LumorraNetwork/identity/NetworkIdentityProof.h"

#include "LumorraCore/crypto/CryptoError.h"
#include "LumorraCore/crypto/P256.h"
#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/text/Base64.h"

#include <algorithm>
#include <initializer_list>

namespace lumorra::network {

namespace {

// Joins the fields with a zero byte between them, so moving text across a border changes the
// result: {"a", "bc"} gives 61 00 62 63, while {"ab", "c"} gives 61 62 00 63. This holds as long
// as no field contains a zero byte itself. An empty field still gets its separator.
std::vector<std::uint8_t> statement(std::initializer_list<std::string_view> fields) {
    std::vector<std::uint8_t> out;
    bool first = true;
    for (std::string_view field : fields) {
        if (!first) out.push_back(0);
        first = false;
        out.insert(out.end(), field.begin(), field.end());
    }
    return out;
}

// The length of the line break at `text[i]`, 0 when there is none there: LF, CR, VT, FF, NEL
// (C2 85), LINE SEPARATOR (E2 80 A8) and PARAGRAPH SEPARATOR (E2 80 A9). CR LF counts as two breaks;
// the empty line between them is dropped anyway.
std::size_t breakAt(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    if (c == '\n' || c == '\r' || c == '\v' || c == '\f') return 1;
    if (c == 0xC2 && i + 1 < text.size() && byte(i + 1) == 0x85) return 2;
    if (c == 0xE2 && i + 2 < text.size() && byte(i + 1) == 0x80 && (byte(i + 2) == 0xA8 || byte(i + 2) == 0xA9)) {
        return 3;
    }
    return 0;
}

// Returns what follows the prefix on the first line that starts with it, as a view into sdp, so
// the result must not outlive that text. The prefix is matched with its case as written.
std::optional<std::string_view> firstFingerprintLine(std::string_view sdp) {
    constexpr std::string_view prefix = "a=fingerprint:";
    std::size_t start = 0;
    for (std::size_t i = 0; i <= sdp.size();) {
        // The end of the text counts as a break of width 1, which is why the loop runs to i ==
        // size: a last line without a line break is still tested.
        const std::size_t width = i < sdp.size() ? breakAt(sdp, i) : 1;
        if (width == 0) {
            ++i;
            continue;
        }
        const std::string_view line = sdp.substr(start, i - start);
        if (line.starts_with(prefix)) return line.substr(prefix.size());
        i += width;
        start = i;
    }
    return std::nullopt;
}

// Lower case is refused, so text must go through asciiUpper first.
bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::vector<std::uint8_t> NetworkIdentityProof::enrollMessage(std::string_view deviceId, std::string_view publicKey) {
    return statement({"lumorra-network-enroll-v1", deviceId, publicKey});
}

std::vector<std::uint8_t> NetworkIdentityProof::agentAuthMessage(std::string_view challengeId,
                                                                 std::string_view challenge, std::int64_t expiresAt) {
    // The expiry is signed as decimal text: 1700 goes in as the four characters "1700", not as a
    // binary integer.
    const std::string expiry = std::to_string(expiresAt);
    return statement({"lumorra-network-agent-auth-v1", challengeId, challenge, expiry});
}

std::vector<std::uint8_t> NetworkIdentityProof::dtlsMessage(std::string_view sessionId, NetworkRole role,
                                                            std::string_view fingerprint) {
    return statement({"lumorra-network-dtls-v1", sessionId, wireText(role), fingerprint});
}

// Hashes the decoded key bytes, not their text. The 32-byte digest makes 43 base64url characters,
// of which the first 22 (132 bits) are kept, so an id has 25 characters with its prefix. Text that
// doesn't decode is hashed as empty input and raises no error.
std::string NetworkIdentityProof::keyId(std::string_view publicKey) {
    const std::vector<std::uint8_t> key = core::base64UrlDecode(publicKey).value_or(std::vector<std::uint8_t>{});
    return "nk_" + core::base64UrlEncode(core::Sha256::hash(key)).substr(0, 22);
}

bool NetworkIdentityProof::verify(std::string_view publicKey, std::span<const std::uint8_t> message,
                                  std::string_view signature) {
    const std::optional<std::vector<std::uint8_t>> keyBytes = core::base64UrlDecode(publicKey);
    const std::optional<std::vector<std::uint8_t>> signatureBytes = core::base64UrlDecode(signature);
    if (!keyBytes || !signatureBytes) return false;
    // A CryptoError from reading the key or checking the signature becomes false, so a malformed
    // key looks to the caller just like a signature that doesn't match.
    try {
        return core::P256PublicKey::fromX963(*keyBytes).verify(message, *signatureBytes);
    } catch (const core::CryptoError&) {
        return false;
    }
}

// Turns "a=fingerprint:SHA-256 ab:cd:..." into "sha-256 AB:CD:...", or gives nothing if any part
// is malformed. Only the first fingerprint line is considered: if it names another algorithm,
// later lines aren't tried.
std::optional<std::string> NetworkIdentityProof::fingerprint(std::string_view sdp) {
    std::optional<std::string_view> rest = firstFingerprintLine(sdp);
    if (!rest) return std::nullopt;
    const std::size_t algorithmStart = rest->find_first_not_of(' ');
    if (algorithmStart == std::string_view::npos) return std::nullopt;
    rest->remove_prefix(algorithmStart);
    const std::size_t space = rest->find(' ');
    if (space == std::string_view::npos) return std::nullopt;

    std::string algorithm(rest->substr(0, space));
    std::transform(algorithm.begin(), algorithm.end(), algorithm.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (algorithm != "sha-256") return std::nullopt;

    std::string_view value = rest->substr(space + 1);
    const std::size_t first = value.find_first_not_of(" \t");
    if (first == std::string_view::npos) return std::nullopt;
    value = value.substr(first, value.find_last_not_of(" \t") - first + 1);

    // Only ASCII letters are raised: a character outside ASCII never makes a hex digit here.
    std::string pairs(value);
    std::transform(pairs.begin(), pairs.end(), pairs.begin(), asciiUpper);
    std::size_t groups = 0;
    // Each step reads two digits at `at` and a colon at `at + 2`. With "AB:CD" (size 5), at = 0
    // finds a pair and a colon, then at = 3 finds a pair and 3 + 2 == 5 ends the loop. A trailing
    // colon, as in "AB:", fails on the next step because no pair follows it.
    for (std::size_t at = 0;; at += 3) {
        if (at + 2 > pairs.size() || !isHexDigit(pairs[at]) || !isHexDigit(pairs[at + 1])) return std::nullopt;
        ++groups;
        if (at + 2 == pairs.size()) break;
        if (pairs[at + 2] != ':') return std::nullopt;
    }
    // A SHA-256 digest has 32 bytes, hence 32 pairs.
    if (groups != 32) return std::nullopt;
    return "sha-256 " + pairs;
}

std::string NetworkIdentityProof::certificateFingerprint(std::span<const std::uint8_t> derCertificate) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text = "sha-256 ";
    bool first = true;
    for (const std::uint8_t byte : core::Sha256::hash(derCertificate)) {
        if (!first) text.push_back(':');
        first = false;
        // The high half comes first, so byte 0x0A is written as "0A"; the digits are upper case to
        // match what fingerprint() returns.
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0F]);
    }
    return text;
}

}  // namespace lumorra::network
