#pragma once

#include "LumorraCore/errors/Error.h"

#include <string>
#include <string_view>

namespace lumorra::host {

// The identity store's error: one code text, compared by it.
class HostIdentityError : public core::Error {
public:
    enum class Case {
        invalidRecord,            // "remote_host_identity_invalid_record"
        invalidChallenge,         // "remote_host_identity_invalid_challenge"
        secureEnclaveUnavailable, // "remote_host_secure_enclave_unavailable"
        invalidOwnerAccountHash,  // "remote_host_identity_invalid_owner_account_hash"
        accountChanged,           // "remote_host_identity_account_changed"
        machineUnavailable,       // "remote_host_identity_machine_unavailable"
    };

    explicit HostIdentityError(Case which);

    static std::string_view codeOf(Case which) noexcept;

    Case which() const noexcept { return case_; }
    std::string typeName() const override { return "HostIdentityError"; }
    // A record of one code, described as such ("Type(code: \"...\")"): a derived reply code names the
    // type, never the code text.
    std::string description() const override {
        std::string text = typeName();
        text.append("(code: \"").append(code()).append("\")");
        return text;
    }

    friend bool operator==(const HostIdentityError& a, const HostIdentityError& b) { return a.code() == b.code(); }

private:
    Case case_;
};

}  // namespace lumorra::host
