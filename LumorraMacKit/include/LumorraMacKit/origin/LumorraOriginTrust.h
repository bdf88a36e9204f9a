#pragma once

#include "LumorraCore/net/TlsTrust.h"
#include "LumorraMacKit/origin/LumorraOriginPolicy.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::mackit {

class LumorraOriginEventSink;

// The trust of the service origin: the system verifies the chain first, then one certificate of the
// verified chain must carry a pinned key. Hosts outside the policy keep the system's verdict.
class LumorraOriginTrust {
public:
    enum class Rejection { pinMismatch, selfSigned, nameMismatch, untrustedChain };
    // "pin_mismatch", "self_signed", "name_mismatch", "untrusted_chain".
    static std::string_view rejectionName(Rejection rejection);

    struct Judgement {
        std::optional<Rejection> rejection;  // none: accepted
        // Rejections only: the leaf's organisation and the first 8 hex digits of the first digest.
        std::optional<std::string> leafOrg;
        std::optional<std::string> spkiPrefix;

        bool accepted() const { return !rejection; }
        bool operator==(const Judgement&) const = default;
    };

    // `chain` is the DER of each certificate, leaf first. Pins count only when `systemTrusted`;
    // otherwise the rejection is sorted from the verifier's reason. A certificate whose
    // SubjectPublicKeyInfo cannot be read only loses its digest.
    static Judgement judge(std::span<const std::vector<std::uint8_t>> chain, bool systemTrusted,
                           std::string_view systemError, const std::set<std::string>& pins);

    // The rejection that a verifier's reason ("self-signed certificate", "hostname mismatch", ...)
    // names; untrustedChain when it names neither.
    static Rejection classify(std::string_view systemError);

    // The first organisation (O) of the certificate's subject, cleaned as organisation() does; none
    // when the certificate does not parse or has none.
    static std::optional<std::string> leafOrganisation(std::span<const std::uint8_t> der);
    // Scalars below 32 and 127 removed, the first 64 characters kept, white space trimmed; none when
    // nothing remains.
    static std::optional<std::string> organisation(std::string_view raw);

    // White space and line breaks trimmed, lower-cased, dots trimmed at both ends.
    static std::string normalisedHost(std::string_view host);

    // The hook of a client that reaches the service origin. For a host of the policy it judges the
    // chain, notes the outcome in `events` and answers the verdict; every other host gets the system's
    // verdict and nothing is noted. Evaluations share no lock: handshakes on other threads never wait
    // for one another or for the sink.
    static core::TrustHook hook(LumorraOriginPolicy policy, std::shared_ptr<LumorraOriginEventSink> events);
};

}  // namespace lumorra::mackit
