#pragma once

#include "LumorraCore/crypto/Uuid.h"

#include <string>

namespace lumorra::host {

// The owner account that was active when a piece of work began: its hash (64 lower-case hex digits) and
// a generation that is fresh for every activation. Work carrying any other context is refused.
struct HostIdentityAccountContext {
    std::string ownerAccountHash;
    core::Uuid generation;
    bool operator==(const HostIdentityAccountContext&) const = default;
};

}  // namespace lumorra::host
