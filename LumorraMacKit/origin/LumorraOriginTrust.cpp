/*
 * Decides during a TLS handshake whether a presented chain is acceptable. For a host in the
 * policy, the hook has judge require both the system's trust and a pinned key in the chain, then
 * tells the event sink the outcome. Other hosts keep the system's verdict and are not noted. The
 * remaining functions turn error text and certificate fields into short values fit for those
 * events.
 */
#include "LumorraMacKit/origin/LumorraOriginTrust.h"

#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/text/Hex.h"
#include "LumorraCore/text/Text.h"
#include "LumorraCore/text/Utf8.h"
#include "LumorraMacKit/origin/LumorraOriginEventSink.h"
#include "LumorraMacKit/origin/LumorraOriginSPKI.h"

#include <openssl/crypto.h>
#include <openssl/objects.h>
#include <openssl/x509.h>


namespace lumorra::mackit {

namespace {

constexpr std::size_t kMaxOrganisationCharacters = 64;
constexpr std::size_t kPrefixDigits = 8;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

std::string_view LumorraOriginTrust::rejectionName(Rejection rejection) {
    switch (rejection) {
        case Rejection::pinMismatch: return "pin_mismatch";
        case Rejection::selfSigned: return "self_signed";
        case Rejection::nameMismatch: return "name_mismatch";
        case Rejection::untrustedChain: return "untrusted_chain";
    }
    return "untrusted_chain";
}

// Works on the wording of the error, so the order of the tests matters: a message that mentions
// both a self-signed certificate and a hostname counts as self-signed. Text that matches nothing,
// including empty text, becomes untrustedChain.
LumorraOriginTrust::Rejection LumorraOriginTrust::classify(std::string_view systemError) {
    const std::string reason = core::asciiLowercased(systemError);
    if (contains(reason, "self-signed") || contains(reason, "self signed")) return Rejection::selfSigned;
    if (contains(reason, "hostname") || contains(reason, "name mismatch") || contains(reason, "does not match")) {
        return Rejection::nameMismatch;
    }
    return Rejection::untrustedChain;
}

std::optional<std::string> LumorraOriginTrust::organisation(std::string_view raw) {
    std::string printable;
    printable.reserve(raw.size());
    // Each pass consumes a whole UTF-8 sequence or one ill-formed byte, so the loop always
    // advances. The bytes 41 FF 07 42 become "A", U+FFFD and "B", with the control character
    // dropped.
    for (std::size_t i = 0; i < raw.size();) {
        const std::size_t n = core::utf8SequenceLength(raw, i);
        if (n == 0) {
            printable += "\xEF\xBF\xBD";  // an ill-formed byte reads as U+FFFD
            ++i;
            continue;
        }
        const auto byte = static_cast<unsigned char>(raw[i]);
        if (!(n == 1 && (byte < 32 || byte == 127))) printable.append(raw.substr(i, n));
        i += n;
    }
    const auto clusters = core::graphemeClusters(printable);
    if (clusters.size() > kMaxOrganisationCharacters) {
        const std::string_view last = clusters[kMaxOrganisationCharacters - 1];
        printable.resize(static_cast<std::size_t>(last.data() + last.size() - printable.data()));
    }
    // Trimming follows the cut, so white space left at the cut goes too and the result can be
    // shorter than the limit. A name with nothing left counts as absent.
    const std::string_view trimmed = core::trimmedWhiteSpaceByCodePoint(printable);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::optional<std::string> LumorraOriginTrust::leafOrganisation(std::span<const std::uint8_t> der) {
    // d2i_X509 advances the pointer it is given, hence the separate variable.
    const unsigned char* p = der.data();
    X509* certificate = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (certificate == nullptr) return std::nullopt;
    std::optional<std::string> result;
    // The subject belongs to the certificate and must not be freed or used after X509_free. The
    // text from ASN1_STRING_to_UTF8 is a separate allocation, released with OPENSSL_free once
    // organisation has copied it. Starting at -1 finds the first organisation entry.
    X509_NAME* subject = X509_get_subject_name(certificate);
    const int index = subject ? X509_NAME_get_index_by_NID(subject, NID_organizationName, -1) : -1;
    if (index >= 0) {
        unsigned char* utf8 = nullptr;
        const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
        if (n >= 0) result = organisation(std::string_view(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(n)));
        OPENSSL_free(utf8);
    }
    X509_free(certificate);
    return result;
}

// A pin can match any certificate in the chain, not just the leaf, and cannot make up for missing
// system trust. With no pins, even a chain the system trusts ends as pinMismatch.
LumorraOriginTrust::Judgement LumorraOriginTrust::judge(std::span<const std::vector<std::uint8_t>> chain,
                                                        bool systemTrusted, std::string_view systemError,
                                                        const std::set<std::string>& pins) {
    std::vector<std::string> digests;
    digests.reserve(chain.size());
    for (const auto& der : chain) {
        if (const auto spki = LumorraOriginSPKI::subjectPublicKeyInfo(der)) {
            // Digests are compared with the pins as text, so both must use the same hex form. A
            // certificate whose key cannot be located adds no digest.
            digests.push_back(core::hexEncode(core::Sha256::hash(*spki)));
        }
    }

    Judgement judgement;
    if (systemTrusted) {
        for (const std::string& digest : digests) {
            // An unset rejection means acceptance, and the details of the leaf are left empty
            // because only rejections report them.
            if (pins.contains(digest)) return judgement;
        }
        judgement.rejection = Rejection::pinMismatch;
    } else {
        judgement.rejection = classify(systemError);
    }
    if (!chain.empty()) judgement.leafOrg = leafOrganisation(chain.front());
    if (!digests.empty()) judgement.spkiPrefix = digests.front().substr(0, kPrefixDigits);
    return judgement;
}

// " .API.Example. " becomes "api.example": outer white space and dots go, inner dots stay.
// LumorraOriginPolicy::hostOf uses this too, so hosts added by covering match at lookup. A host of
// dots alone gives an empty string.
std::string LumorraOriginTrust::normalisedHost(std::string_view host) {
    const std::string lowered = core::asciiLowercased(core::trimmedWhiteSpaceByCodePoint(host));
    const std::size_t first = lowered.find_first_not_of('.');
    if (first == std::string::npos) return {};
    return lowered.substr(first, lowered.find_last_not_of('.') - first + 1);
}

// The returned function owns its policy and shares ownership of the sink, so both last as long as
// the hook. The sink is used without a null check and must be set.
core::TrustHook LumorraOriginTrust::hook(LumorraOriginPolicy policy, std::shared_ptr<LumorraOriginEventSink> events) {
    return [policy = std::move(policy), book = std::move(events)](const core::PresentedChain& presented) {
        const std::string host = normalisedHost(presented.host);
        if (!policy.hosts.contains(host)) return presented.systemTrusted;

        // Judging is pure and the sink orders its own events, so nothing here is shared between
        // handshakes.
        const Judgement judgement =
            judge(presented.certificates, presented.systemTrusted, presented.systemError, policy.pins);
        if (judgement.rejection) {
            book->noteRejected(host, std::string(rejectionName(*judgement.rejection)), judgement.leafOrg,
                               judgement.spkiPrefix);
        } else {
            book->noteVerified(host);
        }
        return judgement.accepted();
    };
}

}  // namespace lumorra::mackit
