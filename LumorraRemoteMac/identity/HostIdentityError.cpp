#include "LumorraRemoteMac/identity/HostIdentityError.h"

namespace lumorra::host {

std::string_view HostIdentityError::codeOf(Case which) noexcept {
    switch (which) {
    case Case::invalidRecord: return "remote_host_identity_invalid_record";
    case Case::invalidChallenge: return "remote_host_identity_invalid_challenge";
    case Case::secureEnclaveUnavailable: return "remote_host_secure_enclave_unavailable";
    case Case::invalidOwnerAccountHash: return "remote_host_identity_invalid_owner_account_hash";
    case Case::accountChanged: return "remote_host_identity_account_changed";
    case Case::machineUnavailable: return "remote_host_identity_machine_unavailable";
    }
    return "remote_host_identity_invalid_record";
}

HostIdentityError::HostIdentityError(Case which) : Error(std::string(codeOf(which))), case_(which) {}

}  // namespace lumorra::host
